// Building an index by meaning: items embedded 64 at a time, in order, through `embedTexts`.
import { embedTexts, isUsableEmbedding } from './embeddings';

export const EMBED_BATCH_SIZE = 64;

export type EmbedBatch = typeof embedTexts;

/**
 * Embeds the items' texts in batches of 64 in order; a batch whose reply is unusable (or does not
 * answer every text) adds nothing. `progress` hears the count handled after every batch; a true
 * `aborted()` stops before the next batch. The model is that of the last usable reply.
 */
export async function embed_in_batches<T>(
  items: readonly T[],
  text_of: (item: T) => string,
  chat_model: string,
  progress: (done: number, total: number) => void,
  aborted: () => boolean = () => false,
  embed: EmbedBatch = embedTexts,
): Promise<{ model: string; entries: Array<{ item: T; vector: number[] }> }> {
  let model = '';
  const entries: Array<{ item: T; vector: number[] }> = [];
  for (let start = 0; start < items.length && !aborted(); start += EMBED_BATCH_SIZE) {
    const batch = items.slice(start, start + EMBED_BATCH_SIZE);
    const reply = await embed(batch.map(text_of), chat_model);
    if (aborted()) break;
    if (isUsableEmbedding(reply) && reply.vectors.length === batch.length) {
      model = reply.model;
      batch.forEach((item, i) => {
        const vector = reply.vectors[i];
        if (vector && vector.length > 0) entries.push({ item, vector });
      });
    }
    progress(Math.min(start + EMBED_BATCH_SIZE, items.length), items.length);
  }
  return { model, entries };
}
