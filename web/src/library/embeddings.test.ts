import { afterEach, describe, expect, it } from 'vitest';

import { install_bridge, remove_bridge } from '../app/testing/fake_bridge';
import {
  EMPTY_EMBEDDING,
  chunkText,
  cosineSimilarity,
  embedOne,
  embedTexts,
  isUsableEmbedding,
  rankBySimilarity,
} from './embeddings';

afterEach(() => remove_bridge());

describe('embedTexts', () => {
  it('skips blank texts without calling the back end, and answers empty outside the desktop app', async () => {
    const bridge = install_bridge();
    expect(await embedTexts(['', '  '], 'openai/gpt-4o')).toBe(EMPTY_EMBEDDING);
    expect(bridge.calls).toEqual([]);
    remove_bridge();
    expect(await embedTexts(['pump'], 'openai/gpt-4o')).toBe(EMPTY_EMBEDDING);
  });

  it('sends the non-blank texts and the chat model, and turns every failure into the empty reply', async () => {
    const bridge = install_bridge();
    bridge.replies.set('embed_texts', (args) => {
      // The native reader refuses a call without the key, as the real one does.
      if (!args || !('chatModel' in JSON.parse(JSON.stringify(args)))) throw 'command embed_texts missing required key chatModel';
      return { model: 'ollama/nomic-embed-text', dims: 2, vectors: (args.texts as string[]).map(() => [1, 0]) };
    });
    const reply = await embedTexts(['pump', ' ', 'seal'], '');
    expect(bridge.calls[0]).toEqual(['embed_texts', { texts: ['pump', 'seal'], chatModel: '' }]);
    expect(reply.vectors).toHaveLength(2);
    expect(await embedTexts(['pump'], undefined as unknown as string)).toBe(EMPTY_EMBEDDING);
    expect(await embedOne('pump', 'x')).toEqual([1, 0]);
    bridge.replies.set('embed_texts', () => ({ model: 'm', dims: 0, vectors: [] }));
    expect(await embedTexts(['pump'], 'x')).toBe(EMPTY_EMBEDDING);
    expect(await embedOne('pump', 'x')).toEqual([]);
  });
});

describe('usable replies, cosine and ranking', () => {
  it.each([
    [{ model: 'x', dims: 3, vectors: [[1, 2, 3]] }, true],
    [{ model: 'x', dims: 3, vectors: [[1, 2, 3], []] }, false],
    [{ model: 'x', dims: 3, vectors: [[1, 2]] }, false],
    [{ model: 'x', dims: 0, vectors: [[]] }, false],
    [EMPTY_EMBEDDING, false],
  ])('isUsableEmbedding(%j) is %s', (reply, usable) => expect(isUsableEmbedding(reply)).toBe(usable));

  it.each([
    [[1, 0], [1, 0, 0], 0],
    [[0, 0], [1, 1], 0],
    [[1, 2], [2, 4], 1],
    [[], [], 0],
    [[1, 0], [0, 1], 0],
  ])('cosineSimilarity(%j, %j) = %d', (a, b, want) => expect(cosineSimilarity(a, b)).toBeCloseTo(want, 12));

  it('keeps only scores above the floor, best first, equal scores in input order, at most the limit', () => {
    const at = (score: number) => [score, Math.sqrt(1 - score * score)];
    const entries = [
      { item: 'exact', vector: at(0.35) },
      { item: 'a', vector: at(0.8) },
      { item: 'b', vector: at(0.9) },
      { item: 'c', vector: at(0.8) },
      { item: 'empty', vector: [] },
    ];
    const ranked = rankBySimilarity([1, 0], entries, { limit: 3, minScore: 0.35 });
    expect(ranked.map((r) => r.item)).toEqual(['b', 'a', 'c']);
    expect(rankBySimilarity([1, 0], entries, { minScore: 0.35 }).map((r) => r.item)).not.toContain('exact');
    expect(rankBySimilarity([1, 0], entries).map((r) => r.item)).toEqual(['b', 'a', 'c', 'exact']);
  });
});

describe('chunkText', () => {
  const words = (n: number) => 'abcd '.repeat(Math.ceil(n / 5)).slice(0, n).replace(/ $/, 'x');

  it('keeps a text of the size whole and splits one character more into two overlapping chunks', () => {
    const exact = words(1200);
    expect(chunkText(exact)).toEqual([exact]);
    const over = words(1201);
    const chunks = chunkText(over);
    expect(chunks).toHaveLength(2);
    expect(over.startsWith(chunks[0])).toBe(true);
    expect(chunks[0].length + chunks[1].length).toBeGreaterThan(1201);
  });

  it('cuts at the full size when the window has its only space in the first half', () => {
    const text = 'a'.repeat(100) + ' ' + 'b'.repeat(2000);
    const chunks = chunkText(text);
    expect(chunks[0]).toBe(text.slice(0, 1200));
    expect(chunks[1].startsWith('b'.repeat(150))).toBe(true);
  });

  it('prefers a paragraph break, then a sentence end, past half the size', () => {
    const text = 'x'.repeat(700) + '. ' + 'y'.repeat(200) + '\n\n' + 'z'.repeat(600);
    expect(chunkText(text)[0]).toBe('x'.repeat(700) + '. ' + 'y'.repeat(200));
    expect(chunkText('\r\n  \r\n')).toEqual([]);
    expect(chunkText('a\r\nb')).toEqual(['a\nb']);
  });
});
