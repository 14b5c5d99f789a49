// Meaning-based search on the page: texts to vectors through the native `embed_texts`,
// overlapping chunks of long texts, cosine similarity and ranking. Nothing here throws: every
// failure is an empty result, so callers fall back to keyword search.
import { in_desktop_shell, invoke } from '../host';

export interface EmbeddingReply {
  model: string;
  dims: number;
  vectors: number[][];
}

export const EMPTY_EMBEDDING: EmbeddingReply = Object.freeze({
  model: '',
  dims: 0,
  vectors: Object.freeze([]) as unknown as number[][],
}) as EmbeddingReply;

export async function embedTexts(texts: string[], chatModel: string): Promise<EmbeddingReply> {
  const kept = texts.filter((t) => t.trim() !== '');
  if (kept.length === 0 || !in_desktop_shell()) return EMPTY_EMBEDDING;
  try {
    const reply = await invoke<EmbeddingReply | null>('embed_texts', { texts: kept, chatModel });
    if (!reply || !Array.isArray(reply.vectors) || reply.vectors.length === 0) return EMPTY_EMBEDDING;
    return reply;
  } catch {
    return EMPTY_EMBEDDING;
  }
}

export async function embedOne(text: string, chatModel: string): Promise<number[]> {
  const reply = await embedTexts([text], chatModel);
  return reply.vectors[0] ?? [];
}

export function isUsableEmbedding(reply: EmbeddingReply | null | undefined): boolean {
  if (!reply || !Array.isArray(reply.vectors) || reply.vectors.length === 0 || !(reply.dims > 0)) return false;
  return reply.vectors.every((v) => Array.isArray(v) && v.length === reply.dims);
}

export function cosineSimilarity(a: readonly number[], b: readonly number[]): number {
  if (a.length === 0 || a.length !== b.length) return 0;
  let dot = 0;
  let na = 0;
  let nb = 0;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    dot += x * y;
    na += x * x;
    nb += y * y;
  }
  if (na === 0 || nb === 0) return 0;
  return dot / (Math.sqrt(na) * Math.sqrt(nb));
}

export function rankBySimilarity<T>(
  query: readonly number[],
  entries: ReadonlyArray<{ item: T; vector: readonly number[] }>,
  options: { limit?: number; minScore?: number } = {},
): Array<{ item: T; score: number }> {
  const limit = options.limit ?? 5;
  const minScore = options.minScore ?? 0;
  const scored: Array<{ item: T; score: number }> = [];
  for (const entry of entries) {
    const score = cosineSimilarity(query, entry.vector);
    if (score > minScore) scored.push({ item: entry.item, score });
  }
  // Array.prototype.sort is stable: equal scores keep their input order.
  scored.sort((a, b) => b.score - a.score);
  return scored.slice(0, Math.max(0, limit));
}

export function chunkText(text: string, options: { size?: number; overlap?: number } = {}): string[] {
  const size = options.size ?? 1200;
  const overlap = options.overlap ?? 150;
  const all = text.replace(/\r\n/g, '\n').trim();
  if (all === '') return [];
  if (all.length <= size) return [all];
  const chunks: string[] = [];
  let start = 0;
  for (;;) {
    let end = Math.min(start + size, all.length);
    if (end < all.length) {
      const window = all.slice(start, end);
      for (const mark of ['\n\n', '. ', ' ']) {
        const at = window.lastIndexOf(mark);
        if (at > size / 2) {
          end = start + at;
          break;
        }
      }
    }
    const chunk = all.slice(start, end).trim();
    if (chunk !== '') chunks.push(chunk);
    if (end >= all.length) break;
    start = Math.max(end - overlap, start + 1);
  }
  return chunks;
}
