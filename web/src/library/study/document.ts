import { in_desktop_shell, invoke } from '../../host';

/** A node of the editor document as the editor writes it to JSON. */
export interface StudyNode {
  type: string;
  text?: string;
  marks?: { type: string; attrs?: Record<string, unknown> }[];
  attrs?: Record<string, unknown>;
  content?: StudyNode[];
}

export type CitationStyle = 'apa' | 'mla' | 'chicago';

export interface StudyComment {
  id: string;
  body: string;
  quote?: string;
  at?: number;
  grounding?: { course: string; module: string }[];
  resolved?: boolean;
  [key: string]: unknown;
}

export interface StudySource {
  id: string;
  title: string;
  [key: string]: unknown;
}

export interface StudyDocumentCard {
  id: string;
  front: string;
  back: string;
  [key: string]: unknown;
}

/** A document's side data: tutor comments, kept sources, citation style and cards made from it. */
export interface StudySidecar {
  comments: StudyComment[];
  sources: StudySource[];
  style: CitationStyle;
  cards: StudyDocumentCard[];
}

export interface StudyDocumentRead {
  doc: StudyNode;
  sidecar: StudySidecar;
  readable: boolean;
}

export interface StudyFileInfo {
  path: string;
  name: string;
  words: number;
  draftedWords: number;
  updatedAt: number;
  bytes: number;
}

export interface StudyVersion {
  id: number;
  at: number;
  words: number;
}

export const CITATION_STYLES: readonly CitationStyle[] = ['apa', 'mla', 'chicago'];

/** The document a new or unreadable file opens as. */
export function empty_study_document(): StudyNode {
  return { type: 'doc', content: [{ type: 'paragraph' }] };
}

export function default_sidecar(): StudySidecar {
  return { comments: [], sources: [], style: 'apa', cards: [] };
}

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function kept<T>(list: unknown, keys: readonly string[]): T[] {
  if (!Array.isArray(list)) return [];
  return list.filter((item) => is_record(item) && keys.every((key) => typeof item[key] === 'string')) as T[];
}

export function citation_style(value: unknown): CitationStyle {
  return CITATION_STYLES.find((style) => style === value) ?? 'apa';
}

/** Side data read leniently: whatever does not fit is dropped or falls back to its default. */
export function decode_sidecar(value: unknown): StudySidecar {
  if (Array.isArray(value)) return { ...default_sidecar(), comments: kept<StudyComment>(value, ['id', 'body']) };
  if (!is_record(value)) return default_sidecar();
  return {
    comments: kept<StudyComment>(value.comments, ['id', 'body']),
    sources: kept<StudySource>(value.sources, ['id', 'title']),
    style: citation_style(value.style),
    cards: kept<StudyDocumentCard>(value.cards, ['id', 'front', 'back']),
  };
}

/** A document file's text as the editor opens it; text that is not a document opens empty and unreadable. */
export function parse_study_file(text: string): StudyDocumentRead {
  let file: unknown;
  try {
    file = JSON.parse(text);
  } catch {
    return { doc: empty_study_document(), sidecar: default_sidecar(), readable: false };
  }
  const body = is_record(file) ? file.body : undefined;
  if (!is_record(body) || body.type !== 'doc' || !Array.isArray(body.content)) {
    return { doc: empty_study_document(), sidecar: default_sidecar(), readable: false };
  }
  return { doc: body as unknown as StudyNode, sidecar: decode_sidecar((file as Record<string, unknown>).sidecar), readable: true };
}

/** The document's plain text: every text node in order, a line break after every node with content. */
export function study_plain_text(doc: StudyNode): string {
  const parts: string[] = [];
  const walk = (node: StudyNode, top: boolean): void => {
    if (typeof node.text === 'string') parts.push(node.text);
    if (Array.isArray(node.content)) {
      for (const child of node.content) walk(child, false);
      if (!top) parts.push('\n');
    }
  };
  walk(doc, true);
  return parts.join('');
}

export function word_count(text: string): number {
  const trimmed = text.trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/).length;
}

/** The word counts of the text nodes the tutor drafted, summed (the cap to the total comes after). */
function drafted_word_sum(doc: StudyNode): number {
  let drafted = 0;
  const walk = (node: StudyNode): void => {
    if (typeof node.text === 'string' && node.marks?.some((mark) => mark.type === 'aiDraft')) {
      drafted += word_count(node.text);
    }
    node.content?.forEach(walk);
  };
  walk(doc);
  return drafted;
}

/** The total word count and how many of those words the tutor drafted (never more than the total). */
export function study_word_counts(doc: StudyNode): { words: number; draftedWords: number } {
  const words = word_count(study_plain_text(doc));
  return { words, draftedWords: Math.min(drafted_word_sum(doc), words) };
}

/** A block of the editor's own document: immutable, so its counts hold for as long as it lives. */
interface EditorBlock {
  toJSON(): unknown;
}

const block_counts = new WeakMap<EditorBlock, { words: number; drafted: number }>();

/**
 * The word counts of the editor's own document, as `study_word_counts` gives them for its JSON.
 * Every top-level block's plain text ends in a line break (or is empty), so the total is the sum
 * over the blocks; a block is counted once and its counts kept, so a key press recounts only the
 * block it changed.
 */
export function live_word_counts(doc: { forEach(visit: (block: EditorBlock) => void): void }): { words: number; draftedWords: number } {
  let words = 0;
  let drafted = 0;
  doc.forEach((block) => {
    let counts = block_counts.get(block);
    if (!counts) {
      const alone: StudyNode = { type: 'doc', content: [block.toJSON() as StudyNode] };
      counts = { words: word_count(study_plain_text(alone)), drafted: drafted_word_sum(alone) };
      block_counts.set(block, counts);
    }
    words += counts.words;
    drafted += counts.drafted;
  });
  return { words, draftedWords: Math.min(drafted, words) };
}

/** The file text of a document and its side data, compact, keys in the file's order. */
export function encode_study_document(doc: StudyNode, sidecar: StudySidecar): string {
  const { words, draftedWords } = study_word_counts(doc);
  return JSON.stringify({
    version: 1,
    words,
    draftedWords,
    body: doc,
    sidecar: { comments: sidecar.comments, sources: sidecar.sources, style: sidecar.style, cards: sidecar.cards },
  });
}

/** The document's title: the path after its last "/", without a final ".tesdoc" in any case. */
export function study_document_title(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1).replace(/\.tesdoc$/i, '');
}

// Wrappers of the study-folder commands. Outside the desktop program each answers its empty value.

export async function get_study_root(): Promise<string | null> {
  if (!in_desktop_shell()) return null;
  try {
    const root = await invoke<unknown>('get_study_root');
    return typeof root === 'string' ? root : null;
  } catch {
    return null;
  }
}

export async function set_study_root(path: string): Promise<string> {
  if (!in_desktop_shell()) return '';
  return invoke<string>('set_study_root', { path });
}

export async function migrate_documents_to_folder(): Promise<number> {
  if (!in_desktop_shell()) return 0;
  try {
    const moved = await invoke<unknown>('migrate_documents_to_folder');
    return typeof moved === 'number' ? moved : 0;
  } catch {
    return 0;
  }
}

export async function list_study_files(): Promise<StudyFileInfo[]> {
  if (!in_desktop_shell()) return [];
  try {
    const files = await invoke<unknown>('list_study_files');
    return Array.isArray(files) ? (files as StudyFileInfo[]) : [];
  } catch {
    return [];
  }
}

/** Reads a document file; a read error is passed on, text that is not a document opens empty. */
export async function read_study_document(path: string): Promise<StudyDocumentRead> {
  if (!in_desktop_shell()) return { doc: empty_study_document(), sidecar: default_sidecar(), readable: true };
  const text = await invoke<unknown>('read_study_file', { path });
  return parse_study_file(typeof text === 'string' ? text : '');
}

export async function create_study_document(name: string): Promise<string> {
  if (!in_desktop_shell()) return '';
  return invoke<string>('create_study_file', {
    name,
    contents: encode_study_document(empty_study_document(), default_sidecar()),
  });
}

export interface SaveOptions {
  comments?: StudyComment[];
  sources?: StudySource[];
  style?: CitationStyle;
  cards?: StudyDocumentCard[];
  snapshot?: boolean;
}

/**
 * The answer of a save: its time, and whether another program had changed the file since this
 * window read or wrote it (that version was kept in History before the save).
 */
export interface StudySaved {
  at: number;
  changed_outside: boolean;
}

export function read_study_saved(reply: unknown): StudySaved {
  if (typeof reply === 'number') return { at: reply, changed_outside: false };
  if (typeof reply === 'object' && reply !== null) {
    const { at, changedOutside } = reply as { at?: unknown; changedOutside?: unknown };
    return { at: typeof at === 'number' ? at : Date.now(), changed_outside: changedOutside === true };
  }
  return { at: Date.now(), changed_outside: false };
}

/** Writes a document with its side data. */
export async function save_study_document(path: string, doc: StudyNode, options: SaveOptions = {}): Promise<StudySaved> {
  if (!in_desktop_shell()) return { at: 0, changed_outside: false };
  const contents = encode_study_document(doc, {
    comments: options.comments ?? [],
    sources: options.sources ?? [],
    style: options.style ?? 'apa',
    cards: options.cards ?? [],
  });
  return read_study_saved(await invoke<unknown>('write_study_file', { path, contents, snapshot: options.snapshot ?? false }));
}

export async function rename_study_document(path: string, name: string): Promise<string> {
  if (!in_desktop_shell()) return path;
  return invoke<string>('rename_study_file', { path, name });
}

export async function delete_study_document(path: string): Promise<void> {
  if (!in_desktop_shell()) return;
  await invoke('delete_study_file', { path });
}

export async function list_study_versions(path: string): Promise<StudyVersion[]> {
  if (!in_desktop_shell()) return [];
  const versions = await invoke<unknown>('list_study_versions', { id: path });
  return Array.isArray(versions) ? (versions as StudyVersion[]) : [];
}

/** A version's document; its side data is not restored. */
export async function read_study_version(versionId: number): Promise<StudyNode> {
  if (!in_desktop_shell()) return empty_study_document();
  const text = await invoke<unknown>('read_study_version', { versionId });
  return parse_study_file(typeof text === 'string' ? text : '').doc;
}

/**
 * The document path for a document named when the window was started: a path relative to the
 * root as it is, or an absolute path inside the root made relative to it. Null when an absolute
 * path lies outside the root (or no root is known).
 */
export function start_document_path(doc: string, root: string | null): string | null {
  const named = doc.trim().replace(/\\/g, '/');
  const absolute = named.startsWith('/') || /^[A-Za-z]:\//.test(named) || named.startsWith('//');
  if (!absolute) return named;
  if (root === null) return null;
  // The stored root is in the extended-length form (\\?\C:\… or \\?\UNC\server\share\…); a
  // path given on the command line usually is not.
  const ordinary = (path: string): string => path.replace(/^\/\/\?\/UNC\//i, '//').replace(/^\/\/\?\//, '');
  const base = ordinary(root.replace(/\\/g, '/')).replace(/\/+$/, '');
  const plain = ordinary(named);
  const windows = /^[A-Za-z]:\//.test(base) || base.startsWith('//');
  const inside = windows ? plain.toLowerCase().startsWith(`${base.toLowerCase()}/`) : plain.startsWith(`${base}/`);
  return inside ? plain.slice(base.length + 1) : null;
}
