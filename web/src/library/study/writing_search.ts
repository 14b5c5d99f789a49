// "My writing": the learner's study documents cut into passages, embedded on request and searched
// by meaning. The index lives only as long as the open tab; nothing of it is stored.
import type { EmbeddingDestination } from '../embedding_destination';
import { embed_in_batches, type EmbedBatch } from '../embedding_batches';
import { cosineSimilarity, embedOne, embedTexts } from '../embeddings';
import { list_study_files, read_study_document, study_plain_text, type StudyFileInfo } from './document';

export const PASSAGE_MIN = 60;
export const PASSAGE_MAX = 1200;
/** A cut at a sentence end is taken only beyond this share of the longest passage. */
const SENTENCE_CUT_FROM = 0.4 * PASSAGE_MAX;
export const WRITING_MIN_SCORE = 0.25;
export const WRITING_MAX_HITS = 8;
export const WRITING_HITS_PER_DOCUMENT = 2;
export const HIT_PREVIEW_LENGTH = 260;

export interface WritingPassage {
  /** The document path. */
  documentId: string;
  documentTitle: string;
  /** 1, 2, … within its document. */
  position: number;
  text: string;
}

export interface WritingIndex {
  model: string;
  entries: Array<{ item: WritingPassage; vector: number[] }>;
  /** How many documents were listed. */
  documents: number;
  builtAt: number;
}

export interface WritingHit {
  passage: WritingPassage;
  score: number;
}

/** Where a long paragraph is cut: just after the last sentence end beyond 480, else at 1,200. */
function cut_point(text: string): number {
  const window = text.slice(0, PASSAGE_MAX);
  const end = Math.max(window.lastIndexOf('. '), window.lastIndexOf('? '), window.lastIndexOf('! '));
  return end > SENTENCE_CUT_FROM ? end + 1 : PASSAGE_MAX;
}

/** A document's plain text as passages: paragraphs of 60 or more, long ones cut near 1,200 at a sentence end. */
export function document_passages(text: string, documentId: string, documentTitle: string): WritingPassage[] {
  const pieces: string[] = [];
  for (const line of text.split(/[\r\n]+/)) {
    let rest = line.trim();
    if (rest.length < PASSAGE_MIN) continue;
    while (rest.length > PASSAGE_MAX) {
      const cut = cut_point(rest);
      pieces.push(rest.slice(0, cut).trim());
      rest = rest.slice(cut).trim();
    }
    if (rest.length >= PASSAGE_MIN) pieces.push(rest);
  }
  return pieces.map((piece, i) => ({ documentId, documentTitle, position: i + 1, text: piece }));
}

export interface GatheredWriting {
  passages: WritingPassage[];
  documents: number;
}

/** Every listed document's passages; a document that cannot be read is left out. */
export async function gather_writing(
  list: () => Promise<StudyFileInfo[]> = list_study_files,
  read: (path: string) => Promise<string> = async (path) => study_plain_text((await read_study_document(path)).doc),
): Promise<GatheredWriting> {
  const files = await list();
  const passages: WritingPassage[] = [];
  for (const file of files) {
    let text: string;
    try {
      text = await read(file.path);
    } catch {
      continue;
    }
    passages.push(...document_passages(text, file.path, file.name));
  }
  return { passages, documents: files.length };
}

/** Embeds the passages in batches of 64 with the window's tutor model. */
export async function build_writing_index(
  gathered: GatheredWriting,
  chat_model: string,
  progress: (done: number, total: number) => void,
  aborted: () => boolean = () => false,
  embed: EmbedBatch = embedTexts,
  now: () => number = Date.now,
): Promise<WritingIndex> {
  const built = await embed_in_batches(gathered.passages, (p) => p.text, chat_model, progress, aborted, embed);
  return { model: built.model, entries: built.entries, documents: gathered.documents, builtAt: now() };
}

/** Passages scoring 0.25 or more, best first, at most two from one document and eight in all. */
export function rank_writing(index: WritingIndex, query_vector: readonly number[]): WritingHit[] {
  const scored: WritingHit[] = [];
  for (const entry of index.entries) {
    const score = cosineSimilarity(query_vector, entry.vector);
    if (score >= WRITING_MIN_SCORE) scored.push({ passage: entry.item, score });
  }
  scored.sort((a, b) => b.score - a.score);
  const per_document = new Map<string, number>();
  const hits: WritingHit[] = [];
  for (const hit of scored) {
    if (hits.length === WRITING_MAX_HITS) break;
    const taken = per_document.get(hit.passage.documentId) ?? 0;
    if (taken === WRITING_HITS_PER_DOCUMENT) continue;
    per_document.set(hit.passage.documentId, taken + 1);
    hits.push(hit);
  }
  return hits;
}

/** The hits for a question; nothing for a blank question or an empty index. */
export async function search_writing(
  index: WritingIndex,
  query: string,
  chat_model: string,
  embed_one: typeof embedOne = embedOne,
): Promise<WritingHit[]> {
  if (query.trim() === '' || index.entries.length === 0) return [];
  return rank_writing(index, await embed_one(query, chat_model));
}

/** "1 passage from 1 document", "1,200 passages from 3 documents". */
export function passages_text(passages: number, documents: number, locale?: string): string {
  const n = passages.toLocaleString(locale);
  const d = documents.toLocaleString(locale);
  return `${n} ${passages === 1 ? 'passage' : 'passages'} from ${d} ${documents === 1 ? 'document' : 'documents'}`;
}

/** What indexing would send where, before it starts. */
export function writing_disclosure(
  passages: number,
  documents: number,
  chat_model: string,
  destination: EmbeddingDestination,
  locale?: string,
): string {
  if (chat_model.trim() === '')
    return 'Waiting to see which model is selected. Indexing sends your writing to whichever provider that model belongs to, so this will say which one before offering to start.';
  const s = passages_text(passages, documents, locale);
  if (destination.local) return `${s} will be read by the embedding model on this machine. Nothing leaves the device.`;
  return `${s} of your own writing will be sent to ${destination.provider} to be indexed, and billed to that account.`;
}
