/**
 * The code index behind the workspace's search by meaning: excerpts embedded in batches, kept
 * in memory, and searched with a query vector; one hit per file with a short preview.
 */
import type { EmbeddingDestination } from '../library/embedding_destination';
import { embed_in_batches, type EmbedBatch } from '../library/embedding_batches';
import { cosineSimilarity, embedTexts } from '../library/embeddings';
import type { CodeChunk, ScanReport } from './commands';

export const PREVIEW_LINES = 6;
export const MAX_HITS = 8;
export const MIN_SCORE = 0.25;

export interface IndexEntry {
  item: CodeChunk;
  vector: number[];
}

export interface CodeIndex {
  model: string;
  entries: IndexEntry[];
  report: ScanReport;
  builtAt: number;
}

export interface SearchHit {
  chunk: CodeChunk;
  score: number;
  preview: string;
  previewLine: number;
}

/**
 * Embeds the excerpts 64 at a time in scan order; an unusable batch is skipped. `progress`
 * hears the count handled after every batch; a true `aborted()` stops before the next batch.
 */
export function embed_chunks(
  chunks: readonly CodeChunk[],
  chat_model: string,
  progress: (done: number, total: number) => void,
  aborted: () => boolean,
  embed: EmbedBatch = embedTexts,
): Promise<{ model: string; entries: IndexEntry[] }> {
  return embed_in_batches(chunks, (chunk) => chunk.text, chat_model, progress, aborted, embed);
}

/** The query's words for the preview: lower-cased runs of a-z, 0-9 and "_" of 3 or more. */
export function query_words(query: string): string[] {
  return [...new Set(query.toLowerCase().split(/[^a-z0-9_]+/).filter((word) => word.length >= 3))];
}

/** The 6-line window of an excerpt holding the most query words; the first on a tie. */
export function preview_of(chunk: CodeChunk, query: string): { preview: string; previewLine: number } {
  const lines = chunk.text.split('\n');
  if (lines.length <= PREVIEW_LINES) return { preview: chunk.text, previewLine: chunk.startLine };
  const words = query_words(query);
  let best = 0;
  let best_count = -1;
  for (let offset = 0; offset + PREVIEW_LINES <= lines.length; offset += 1) {
    const window_text = lines
      .slice(offset, offset + PREVIEW_LINES)
      .join('\n')
      .toLowerCase();
    const count = words.filter((word) => window_text.includes(word)).length;
    if (count > best_count) {
      best = offset;
      best_count = count;
    }
  }
  return { preview: lines.slice(best, best + PREVIEW_LINES).join('\n'), previewLine: chunk.startLine + best };
}

/** The best excerpt of each file at or above 0.25, highest first, at most 8, with previews. */
export function rank_hits(entries: readonly IndexEntry[], query_vector: readonly number[], query: string): SearchHit[] {
  if (entries.length === 0 || query.trim() === '' || query_vector.length === 0) return [];
  const best = new Map<string, { entry: IndexEntry; score: number }>();
  for (const entry of entries) {
    const score = cosineSimilarity(query_vector, entry.vector);
    if (!(score >= MIN_SCORE)) continue;
    const held = best.get(entry.item.path);
    if (!held || score > held.score) best.set(entry.item.path, { entry, score });
  }
  return [...best.values()]
    .sort((a, b) => b.score - a.score)
    .slice(0, MAX_HITS)
    .map(({ entry, score }) => ({ chunk: entry.item, score, ...preview_of(entry.item, query) }));
}

/** "1 excerpt", "12,345 excerpts": the count with the locale's digit grouping. */
export function excerpt_count(n: number, locale?: string): string {
  return `${n.toLocaleString(locale)} ${n === 1 ? 'excerpt' : 'excerpts'}`;
}

/** "Left out: …." for the report's skipped counts; "" when nothing was left out. */
export function left_out_summary(report: ScanReport): string {
  const parts: string[] = [];
  if (report.skippedSecret > 0)
    parts.push(`${report.skippedSecret} ${report.skippedSecret === 1 ? 'file that looks' : 'files that look'} like credentials`);
  if (report.skippedLarge > 0) parts.push(`${report.skippedLarge} too large`);
  if (report.skippedBinary > 0) parts.push(`${report.skippedBinary} not text`);
  if (report.skippedGenerated > 0) parts.push(`${report.skippedGenerated} generated or locked`);
  return parts.length === 0 ? '' : `Left out: ${parts.join(', ')}.`;
}

/** What indexing would send where, before it starts; `destination` is where the embeddings are made. */
export function disclosure(model: string, excerpts: number, destination: EmbeddingDestination): string {
  if (model === '')
    return 'Waiting to see which model is selected. Indexing sends your code to whichever provider that model belongs to, so this will say which one before offering to start.';
  const count = excerpt_count(excerpts);
  if (destination.local) return `${count} will be read by the embedding model running on this machine. Nothing leaves the device.`;
  return `${count} of your code will be sent to ${destination.provider} to be indexed, and billed to that account. Files that look like credentials are never included.`;
}
