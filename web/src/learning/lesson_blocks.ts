// Cutting a cleaned lesson into the column of blocks that the lesson view draws:
// Markdown between fences and picture directives, diagrams, figures, sandboxes,
// pictures, photos and code; and, while a lesson streams, the half-written fence.

import { isPictureDescriptionBlock, isSandboxBlock, isSvgBlock } from '../pictures/svg_figure';

export type LessonBlock =
  | { type: 'markdown'; text: string }
  | { type: 'mermaid'; source: string }
  | { type: 'svg'; source: string }
  | { type: 'image-prompt'; source: string; caption?: string }
  | { type: 'photo'; term: string; caption: string }
  | { type: 'sandbox'; source: string }
  | { type: 'code'; language: string; source: string };

/** A directive line: nothing but an image whose target is "photo:" or "picture:". */
export const IMAGE_DIRECTIVE = /^[ \t]*!\[([^\]]*)\]\(\s*(photo|picture)\s*:\s*([^)\n]*?)\s*\)[ \t]*$/i;

export function splitPhotoDirectives(text: string): LessonBlock[] {
  const blocks: LessonBlock[] = [];
  let gathered: string[] = [];
  const close = () => {
    if (gathered.length) blocks.push({ type: 'markdown', text: gathered.join('\n') });
    gathered = [];
  };
  for (const line of text.split('\n')) {
    const m = IMAGE_DIRECTIVE.exec(line);
    if (!m) {
      gathered.push(line);
      continue;
    }
    close();
    const caption = m[1].trim();
    const target = m[3].trim();
    if (m[2].toLowerCase() === 'photo') blocks.push({ type: 'photo', term: target, caption });
    else blocks.push({ type: 'image-prompt', source: target, caption });
  }
  close();
  return blocks;
}

// The words the model copies from the prompt's example instead of naming the thing.
const PLACEHOLDER =
  /^(?:(?:the |a |its |short |proper |encyclopedia |library |search )*(?:name|term|subject|thing|title|caption|query)(?: here| of the thing)?|\.\.\.|…|name of the thing|thing's name)$/i;

const squash = (text: string) => text.replace(/\s+/g, ' ').trim();

export function photoSearchTerm(term: string, caption: string): string {
  const t = squash(term ?? '');
  if (t.length >= 2 && !PLACEHOLDER.test(t)) return t;
  return squash(caption ?? '');
}

const keyText = (text: string) => text.toLowerCase().replace(/\s+/g, ' ');

export function pictureKeyOf(block: LessonBlock): string | null {
  if (block.type === 'photo') return `photo:${keyText(photoSearchTerm(block.term, block.caption))}`;
  if (block.type === 'image-prompt') return `picture:${keyText(block.source).trim()}`;
  return null;
}

export function dedupePictures(blocks: LessonBlock[], omit?: ReadonlySet<string> | null): LessonBlock[] {
  const met = new Set<string>();
  return blocks.filter((block) => {
    const key = pictureKeyOf(block);
    if (key === null) return true;
    if (met.has(key) || omit?.has(key)) return false;
    met.add(key);
    return true;
  });
}

export function photoTermsIn(text: string): string[] {
  return splitPhotoDirectives(text ?? '').flatMap((b) => (b.type === 'photo' ? [photoSearchTerm(b.term, b.caption)] : []));
}

export function photoKeysIn(text: string): string[] {
  return photoTermsIn(text).map((term) => `photo:${keyText(term)}`);
}

// ---- fences ----

const FENCE = /```([^\n]*)\n([\s\S]*?)```/g;
const DIAGRAM_START =
  /^(?:flowchart|graph|sequenceDiagram|classDiagram|stateDiagram|erDiagram|mindmap|timeline)\b/;
const HIDDEN_TAGS = new Set(['tool_call', 'tool', 'invoke', 'document', 'handout', 'worksheet', 'file_body']);

function fenceBlock(info: string, rawBody: string): LessonBlock | null {
  const tag = (info.trim().split(/\s+/)[0] ?? '').toLowerCase();
  const body = rawBody.endsWith('\n') ? rawBody.slice(0, -1) : rawBody;
  if (tag === 'mermaid' || DIAGRAM_START.test(body.trim())) return { type: 'mermaid', source: body };
  if (isSvgBlock(tag, body)) return { type: 'svg', source: body };
  if (isPictureDescriptionBlock(tag)) return { type: 'image-prompt', source: body };
  if (isSandboxBlock(tag)) return { type: 'sandbox', source: body };
  if (HIDDEN_TAGS.has(tag)) return null;
  return { type: 'code', language: tag, source: body };
}

export function split_lesson_blocks(text: string): LessonBlock[] {
  const blocks: LessonBlock[] = [];
  const prose = (stretch: string) => {
    if (stretch.trim()) blocks.push(...splitPhotoDirectives(stretch));
  };
  let from = 0;
  for (const m of text.matchAll(FENCE)) {
    prose(text.slice(from, m.index));
    const block = fenceBlock(m[1], m[2]);
    if (block) blocks.push(block);
    from = m.index + m[0].length;
  }
  prose(text.slice(from));
  return blocks;
}

export type PendingFence =
  | { kind: 'figure' }
  | { kind: 'code'; text: string };

export interface UnfinishedSplit {
  /** The part of the text before the fence still being written. */
  finished: string;
  /** What to show for that fence; none for a hidden or empty one, or when every fence is closed. */
  pending: PendingFence | null;
  open: boolean;
}

const PENDING_HIDDEN = new Set(['study', 'json', ...HIDDEN_TAGS]);
const PENDING_FIGURE = new Set(['mermaid', 'svg', 'image-prompt', 'sd-prompt', 'sd', 'flux', 'prompt', 'image']);

export function split_unfinished_fence(text: string): UnfinishedSplit {
  let count = 0;
  let last = -1;
  for (let i = text.indexOf('```'); i >= 0; i = text.indexOf('```', i + 3)) {
    count++;
    last = i;
  }
  if (count % 2 === 0) return { finished: text, pending: null, open: false };
  const finished = text.slice(0, last);
  const rest = text.slice(last + 3);
  const tagLine = /^([A-Za-z0-9_-]+)\n/.exec(rest);
  const tag = tagLine ? tagLine[1].toLowerCase() : '';
  if (rest === '' || PENDING_HIDDEN.has(tag)) return { finished, pending: null, open: true };
  if (PENDING_FIGURE.has(tag)) return { finished, pending: { kind: 'figure' }, open: true };
  return { finished, pending: { kind: 'code', text: tagLine ? rest.slice(tagLine[0].length) : rest }, open: true };
}

/** The page's short text hash: 31 × h + unit over UTF-16 units, 32-bit, |h| in base 36. */
export function hash_text(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return Math.abs(h).toString(36);
}
