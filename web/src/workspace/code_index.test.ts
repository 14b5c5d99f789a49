import { describe, expect, it, vi } from 'vitest';
import type { EmbeddingReply } from '../library/embeddings';
import type { CodeChunk } from './commands';
import { disclosure, embed_chunks, excerpt_count, left_out_summary, preview_of, rank_hits, type IndexEntry } from './code_index';

const chunk = (path: string, n: number, text = `text ${n}`, startLine = 1): CodeChunk => ({ path, startLine, endLine: startLine, text });

describe('building the index', () => {
  it('embeds 130 excerpts in calls of 64, 64 and 2, reporting 64, 128 and 130', async () => {
    const chunks = Array.from({ length: 130 }, (_, i) => chunk(`f${i}.ts`, i));
    const sizes: number[] = [];
    const embed = vi.fn(async (texts: string[]): Promise<EmbeddingReply> => {
      sizes.push(texts.length);
      return { model: 'nomic', dims: 2, vectors: texts.map(() => [1, 0]) };
    });
    const progress: [number, number][] = [];
    const built = await embed_chunks(chunks, 'llama3', (done, total) => progress.push([done, total]), () => false, embed);
    expect(sizes).toEqual([64, 64, 2]);
    expect(progress).toEqual([[64, 130], [128, 130], [130, 130]]);
    expect(built.entries).toHaveLength(130);
    expect(built.model).toBe('nomic');
  });

  it('skips a batch whose embedding is unusable and keeps the others', async () => {
    const chunks = Array.from({ length: 130 }, (_, i) => chunk(`f${i}.ts`, i));
    let call = 0;
    const embed = async (texts: string[]): Promise<EmbeddingReply> => {
      call += 1;
      if (call === 2) return { model: 'nomic', dims: 2, vectors: texts.map(() => [1]) };
      return { model: 'nomic', dims: 2, vectors: texts.map(() => [0, 1]) };
    };
    const built = await embed_chunks(chunks, 'llama3', () => {}, () => false, embed);
    expect(built.entries.map((e) => e.item.path)).toEqual([...chunks.slice(0, 64), ...chunks.slice(128)].map((c) => c.path));
  });

  it('stops before the next batch once aborted', async () => {
    const chunks = Array.from({ length: 200 }, (_, i) => chunk(`f${i}.ts`, i));
    let aborted = false;
    const embed = vi.fn(async (texts: string[]): Promise<EmbeddingReply> => {
      aborted = true;
      return { model: 'm', dims: 1, vectors: texts.map(() => [1]) };
    });
    await embed_chunks(chunks, 'm', () => {}, () => aborted, embed);
    expect(embed).toHaveBeenCalledTimes(1);
  });
});

describe('ranking hits', () => {
  const entry = (path: string, vector: number[], text = path): IndexEntry => ({ item: chunk(path, 0, text), vector });

  it('keeps one hit per file (the better one), drops scores below 0.25 and keeps 8', () => {
    const entries = [
      entry('a.ts', [1, 0.1]),
      entry('a.ts', [1, 0]),
      entry('low.ts', [0.2, 1]),
      ...Array.from({ length: 10 }, (_, i) => entry(`m${i}.ts`, [1, 0.5 + i * 0.1])),
    ];
    const hits = rank_hits(entries, [1, 0], 'query');
    expect(hits).toHaveLength(8);
    expect(hits[0].chunk.path).toBe('a.ts');
    expect(hits[0].score).toBeCloseTo(1);
    expect(hits.map((h) => h.chunk.path)).not.toContain('low.ts');
    expect(new Set(hits.map((h) => h.chunk.path)).size).toBe(8);
    expect(hits.map((h) => h.score)).toEqual([...hits.map((h) => h.score)].sort((x, y) => y - x));
  });

  it.each([
    ['an empty query vector', [], 'q'],
    ['a blank query', [1, 0], '  '],
  ])('gives nothing for %s', (_, vector, query) => {
    expect(rank_hits([entry('a.ts', [1, 0])], vector, query)).toEqual([]);
  });
});

describe('previews', () => {
  const lines = Array.from({ length: 50 }, (_, i) => `line ${i}`);
  it.each([
    ['the window with the most query words', { 20: 'const login = handler', 22: 'session token' }, 'login session', 17 + 10],
    ['the first window on a tie', { 3: 'login', 40: 'login' }, 'login', 0 + 10],
    ['the first window when nothing matches', {}, 'absent', 0 + 10],
    ['words shorter than 3 characters are ignored', { 30: 'id' }, 'id', 0 + 10],
  ])('%s', (_, changes: Record<number, string>, query, line) => {
    const text = lines.map((l, i) => changes[i] ?? l).join('\n');
    const preview = preview_of({ path: 'a.ts', startLine: 10, endLine: 59, text }, query);
    expect(preview.previewLine).toBe(line);
    expect(preview.preview.split('\n')).toEqual(text.split('\n').slice(line - 10, line - 10 + 6));
  });

  it('shows a short excerpt whole from its first line', () => {
    expect(preview_of({ path: 'a', startLine: 7, endLine: 9, text: 'a\nb\nc' }, 'b')).toEqual({ preview: 'a\nb\nc', previewLine: 7 });
  });
});

describe('texts before indexing', () => {
  it.each([
    [1, '1 excerpt'],
    [2, '2 excerpts'],
    [12345, '12,345 excerpts'],
  ])('%d reads %j', (n, text) => expect(excerpt_count(n, 'en-US')).toBe(text));

  it('says where the code goes', () => {
    const local = { model: 'ollama/nomic-embed-text', provider: 'Ollama', local: true };
    const gemini = { model: 'gemini/text-embedding-004', provider: 'Gemini', local: false };
    expect(disclosure('', 3, local)).toMatch(/^Waiting to see which model is selected/);
    expect(disclosure('llama3', 1, local)).toMatch(/^1 excerpt will be read by the embedding model running on this machine/);
    expect(disclosure('anthropic/claude', 2, gemini)).toMatch(/^2 excerpts of your code will be sent to Gemini to be indexed/);
  });

  it.each([
    [{ skippedSecret: 1, skippedLarge: 0, skippedBinary: 0, skippedGenerated: 0 }, 'Left out: 1 file that looks like credentials.'],
    [{ skippedSecret: 2, skippedLarge: 3, skippedBinary: 4, skippedGenerated: 5 }, 'Left out: 2 files that look like credentials, 3 too large, 4 not text, 5 generated or locked.'],
    [{ skippedSecret: 0, skippedLarge: 0, skippedBinary: 0, skippedGenerated: 0 }, ''],
  ])('left out %j', (counts, text) => {
    expect(left_out_summary({ files: 1, chunks: 1, truncated: false, ...counts })).toBe(text);
  });
});
