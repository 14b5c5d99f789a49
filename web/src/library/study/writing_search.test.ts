import { describe, expect, it } from 'vitest';
import type { EmbeddingReply } from '../embeddings';
import {
  build_writing_index,
  document_passages,
  gather_writing,
  passages_text,
  rank_writing,
  search_writing,
  writing_disclosure,
  type WritingIndex,
  type WritingPassage,
} from './writing_search';

// Sentences of exactly 100 characters, the full stop at 98 and a space at 99.
const sentence = (mark = '.'): string => `${'a'.repeat(98)}${mark} `;
const sentences = (n: number, mark = '.'): string => sentence(mark).repeat(n).trim();
const words = (n: number): string => 'word '.repeat(n).slice(0, n);

describe('passages of a document', () => {
  it.each([
    ['short lines only', 'A heading\nA short line.\n\n\nAnother short one.', []],
    ['a paragraph of 60 characters, and one of 59', `${'b'.repeat(60)}\n${'c'.repeat(59)}`, [60]],
    ['paragraphs trimmed and split at runs of line breaks', `  ${'d'.repeat(70)}  \r\n\r\n\n${'e'.repeat(1200)}`, [70, 1200]],
    // 2,999 characters with a sentence end every 100: cut just after the full stop at 1,198.
    ['a long paragraph with sentence ends', sentences(30), [1199, 1199, 599]],
    ['question and exclamation marks end sentences too', `${sentences(12, '?')} ${sentences(12, '!')}`, [1199, 1199]],
    // The only sentence end lies before 480: the cut is at 1,200 itself.
    ['a long paragraph without a late sentence end', `${'f'.repeat(300)}. ${words(1498)}`, [1200, 600]],
    // The rest after the cut is 49 characters, too short to keep.
    ['a short rest after the last cut', `${sentences(12)} ${'g'.repeat(49)}`, [1199]],
  ])('%s', (_name, text, lengths) => {
    const passages = document_passages(text, 'Essay.tesdoc', 'Essay');
    expect(passages.map((p) => p.text.length)).toEqual(lengths);
    expect(passages.map((p) => p.position)).toEqual(lengths.map((_, i) => i + 1));
    for (const p of passages) expect(p).toMatchObject({ documentId: 'Essay.tesdoc', documentTitle: 'Essay' });
  });

  it('ends a cut passage at its sentence end', () => {
    const [first, second] = document_passages(sentences(30), 'a', 'A');
    expect(first.text.endsWith('a.')).toBe(true);
    expect(second.text.startsWith('a')).toBe(true);
  });
});

const passage = (documentId: string, position: number): WritingPassage => ({
  documentId,
  documentTitle: documentId,
  position,
  text: `${documentId} ${position}`,
});

/** A vector whose cosine with [1, 0] is `score`. */
const at = (score: number): number[] => [score, Math.sqrt(1 - score * score)];
const index_of = (entries: Array<[string, number, number[]]>): WritingIndex => ({
  model: 'ollama/nomic-embed-text',
  entries: entries.map(([doc, position, vector]) => ({ item: passage(doc, position), vector })),
  documents: 3,
  builtAt: 0,
});
const hits_of = (index: WritingIndex, query: number[] = [1, 0]) => rank_writing(index, query).map((h) => `${h.passage.documentId} ${h.passage.position}`);

describe('searching my writing', () => {
  it('takes at most two passages of one document even when its third outscores the rest', () => {
    const index = index_of([
      ['A', 1, at(0.9)],
      ['B', 1, at(0.5)],
      ['A', 2, at(0.95)],
      ['A', 3, at(0.8)],
      ['C', 1, at(0.3)],
    ]);
    expect(hits_of(index)).toEqual(['A 2', 'A 1', 'B 1', 'C 1']);
  });

  it('shows at most eight passages, best first', () => {
    const entries: Array<[string, number, number[]]> = [];
    for (let d = 0; d < 6; d++) for (let p = 1; p <= 2; p++) entries.push([`D${d}`, p, at(0.3 + d * 0.1 + p * 0.01)]);
    const hits = rank_writing(index_of(entries), [1, 0]);
    expect(hits.map((h) => h.passage.documentId)).toEqual(['D5', 'D5', 'D4', 'D4', 'D3', 'D3', 'D2', 'D2']);
  });

  it('keeps a passage scoring exactly 0.25 and drops one scoring 0.249', () => {
    // Sixteen ones against one axis: a cosine of exactly 1/4.
    const query = Array<number>(17).fill(1);
    query[16] = 0;
    const exact = [1, ...Array<number>(16).fill(0)];
    const t = Math.sqrt((1 / (4 * 0.249)) ** 2 - 1);
    const below = [1, ...Array<number>(15).fill(0), t];
    const index = index_of([
      ['In', 1, exact],
      ['Out', 1, below],
    ]);
    const hits = rank_writing(index, query);
    expect(hits.map((h) => [h.passage.documentId, h.score])).toEqual([['In', 0.25]]);
  });

  it('asks nothing for a blank question or an empty index', async () => {
    const asked: string[] = [];
    const embed_one = async (text: string): Promise<number[]> => {
      asked.push(text);
      return [1, 0];
    };
    const index = index_of([['A', 1, at(0.9)]]);
    expect(await search_writing(index, '   ', 'm', embed_one)).toEqual([]);
    expect(await search_writing({ ...index, entries: [] }, 'essays', 'm', embed_one)).toEqual([]);
    expect(asked).toEqual([]);
    expect((await search_writing(index, 'essays', 'm', embed_one)).map((h) => h.score)).toHaveLength(1);
    expect(asked).toEqual(['essays']);
  });
});

describe('building the index', () => {
  it('gathers every readable document and counts every listed one', async () => {
    const long = 'x'.repeat(80);
    const files = ['a.tesdoc', 'bad.tesdoc', 'c.tesdoc'].map((path) => ({ path, name: path.replace('.tesdoc', ''), words: 0, draftedWords: 0, updatedAt: 0, bytes: 0 }));
    const gathered = await gather_writing(
      async () => files,
      async (path) => {
        if (path === 'bad.tesdoc') throw new Error('unreadable');
        return path === 'a.tesdoc' ? `${long}\n${long}` : 'too short';
      },
    );
    expect(gathered.documents).toBe(3);
    expect(gathered.passages.map((p) => `${p.documentTitle} ${p.position}`)).toEqual(['a 1', 'a 2']);
  });

  it('embeds in batches of 64 in order, skipping an unusable batch and empty vectors', async () => {
    const passages = Array.from({ length: 130 }, (_, i) => passage('A', i + 1));
    const batches: number[] = [];
    const embed = async (texts: string[]): Promise<EmbeddingReply> => {
      batches.push(texts.length);
      if (batches.length === 2) return { model: 'openai/text-embedding-3-small', dims: 2, vectors: texts.map(() => []) };
      return { model: 'ollama/nomic-embed-text', dims: 2, vectors: texts.map(() => [1, 0]) };
    };
    const progress: Array<[number, number]> = [];
    const index = await build_writing_index({ passages, documents: 1 }, 'llama3', (d, t) => progress.push([d, t]), undefined, embed, () => 42);
    expect(batches).toEqual([64, 64, 2]);
    expect(progress).toEqual([
      [64, 130],
      [128, 130],
      [130, 130],
    ]);
    expect(index.entries.map((e) => e.item.position)).toEqual([...Array.from({ length: 64 }, (_, i) => i + 1), 129, 130]);
    expect(index).toMatchObject({ model: 'ollama/nomic-embed-text', documents: 1, builtAt: 42 });
  });
});

describe('what indexing tells the learner', () => {
  const local = { model: 'ollama/nomic-embed-text', provider: 'Ollama', local: true };
  const openai = { model: 'openai/text-embedding-3-small', provider: 'OpenAI', local: false };
  it.each([
    [1, 1, '', local, /^Waiting to see which model is selected\./],
    [1, 1, 'llama3', local, /^1 passage from 1 document will be read by the embedding model on this machine\. Nothing leaves the device\.$/],
    [
      12345,
      2,
      'anthropic/claude',
      openai,
      /^12,345 passages from 2 documents of your own writing will be sent to OpenAI to be indexed, and billed to that account\.$/,
    ],
  ])('%i passages from %i documents with %j', (n, d, model, destination, expected) => {
    expect(writing_disclosure(n, d, model, destination, 'en-US')).toMatch(expected);
  });

  it('counts in the locale', () => {
    expect(passages_text(0, 0, 'de-DE')).toBe('0 passages from 0 documents');
    expect(passages_text(1234, 1, 'de-DE')).toBe('1.234 passages from 1 document');
  });
});
