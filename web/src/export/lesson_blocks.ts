// A lesson's Markdown as the typed blocks of an export document: headings, paragraphs,
// quotes, lists, tables, code and figures, with inline Markdown and mathematics flattened to
// plain text. Side blocks and study data never reach an export. Pure; nothing throws.

import { math_to_text } from '../text/latex_text';
import { looks_like_study_data, strip_study_block } from '../text/study_block';
import type { ExportBlock } from './document';

/** Text without inline Markdown, with mathematics as plain text. */
export function plain_inline_text(text: string): string {
  return math_to_text(text)
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/(?<!`)`([^`\n]+)`(?!`)/g, '$1')
    .replace(/\*\*(.+?)\*\*/g, '$1')
    .replace(/__(.+?)__/g, '$1')
    .replace(/(^|[\s(])\*([^*\n]+?)\*(?=[\s).,]|$)/g, '$1$2')
    .replace(/(^|[\s(])_([^_\n]+?)_(?=[\s).,]|$)/g, '$1$2')
    .replace(/^\s*[-*_](?:\s*[-*_]){2,}\s*$/, '')
    .replace(/`{3,}/g, '')
    .replace(/\s{2,}/g, ' ')
    .trim();
}

// ---- code pieces ----

const FENCED_PIECE = /```([^\n`]*)\n?([\s\S]*?)```/g;
const DROPPED_LANGUAGES = new Set(['study', 'json', 'memory', 'tool_call', 'tool', 'invoke']);
const FIGURE_LANGUAGES = new Set(['mermaid', 'svg', 'sd_image_prompt', 'image_prompt', 'sandbox']);
const FIGURE_START = /^(?:<svg|flowchart|graph |sequencediagram|classdiagram|statediagram|erdiagram|mindmap|timeline)/i;
export const FIGURE_CAPTION = 'Figure — open this module in Tessellon to view the diagram.';

function codeBlock(info: string, rawBody: string): ExportBlock | null {
  const language = (info.trim().split(/\s+/)[0] ?? '').toLowerCase();
  const body = rawBody.replace(/\r?\n$/, '');
  // A fence left empty (its study data already removed) shows nothing.
  if (DROPPED_LANGUAGES.has(language) || looks_like_study_data(body) || !body.trim()) return null;
  const start = body.trimStart();
  if (FIGURE_LANGUAGES.has(language) || FIGURE_START.test(start)) {
    const svg = language === 'svg' || /^<svg/i.test(start);
    return { type: 'image', caption: FIGURE_CAPTION, source: { kind: svg ? 'svg' : 'mermaid', key: body } };
  }
  return { type: 'code', language, source: body };
}

// ---- Markdown lines ----

const PICTURE_LINE = /^!\[([^\]]*)\]\(\s*(photo|picture)\s*:([^)\n]*)\)$/i;
// A bare run of marks is an empty heading, which is skipped.
const HEADING = /^(#{1,3})(?: (.*)|$)/;
const BULLET_OR_NUMBER = String.raw`(?:[-*+]|\d+[.)])`;
const BOLD_ITEM = new RegExp(String.raw`^\*\*(${BULLET_OR_NUMBER}) (.+?)\*\*:?$`);
const BOLD_LINE = /^\*\*((?:(?!\*\*).)+)\*\*:?$/;
const LIST_ITEM = new RegExp(String.raw`^(\s*)(${BULLET_OR_NUMBER})\s+(\S.*)$`);
const SEPARATOR_CELL = /^:?-{3,}:?$/;
const OPTION_LETTER = /^[A-Da-d][.)] /;

function pictureBlock(line: string): ExportBlock | null {
  const m = PICTURE_LINE.exec(line);
  const key = m?.[3].trim();
  if (!m || !key) return null;
  const kind = m[2].toLowerCase() === 'photo' ? 'photo' : 'picture';
  return { type: 'image', caption: plain_inline_text(m[1]), source: { kind, key } };
}

const headingText = (text: string): string => plain_inline_text(text).replace(/:$/, '');
const isBoldLine = (trimmed: string): boolean => BOLD_LINE.test(trimmed) && !BOLD_ITEM.test(trimmed);
const isTableLine = (trimmed: string): boolean => trimmed.startsWith('|') && trimmed.indexOf('|', 1) > 0;

function rawCells(trimmed: string): string[] {
  return trimmed
    .replace(/^\|/, '')
    .replace(/\|$/, '')
    .split('|')
    .map((cell) => cell.trim());
}

const isSeparatorRow = (line: string | undefined): boolean =>
  line !== undefined && isTableLine(line.trim()) && rawCells(line.trim()).every((c) => SEPARATOR_CELL.test(c.replace(/\s+/g, '')));

interface ListItemLine {
  indent: number;
  numbered: boolean;
  text: string;
  bold: boolean;
}

function listItem(line: string): ListItemLine | null {
  const plain = LIST_ITEM.exec(line);
  if (plain) return { indent: plain[1].length, numbered: /\d/.test(plain[2]), text: plain[3], bold: false };
  const bold = BOLD_ITEM.exec(line.trim());
  if (bold) return { indent: line.length - line.trimStart().length, numbered: true, text: bold[2], bold: true };
  return null;
}

const startsBlock = (line: string): boolean => {
  const t = line.trim();
  return (
    /^(?:#|>|```)/.test(t) || pictureBlock(t) !== null || isBoldLine(t) || isTableLine(t) || listItem(line) !== null
  );
};

const LEADING_JSON = /^[{[]\s*"/;

/** Reads one Markdown piece into blocks. */
function markdownBlocks(piece: string): ExportBlock[] {
  const lines = piece.replace(/\r\n?/g, '\n').split('\n');
  const blocks: ExportBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const t = line.trim();
    if (!t || t.startsWith('```')) {
      i++;
      continue;
    }
    const picture = pictureBlock(t);
    if (picture) {
      blocks.push(picture);
      i++;
      continue;
    }
    const heading = HEADING.exec(t);
    if (heading) {
      const text = headingText(heading[2] ?? '');
      if (text) blocks.push({ type: 'heading', level: heading[1].length as 1 | 2 | 3, text });
      i++;
      continue;
    }
    if (isBoldLine(t)) {
      const text = headingText(t.replace(/:$/, '').slice(2, -2));
      if (text) blocks.push({ type: 'heading', level: 3, text });
      i++;
      continue;
    }
    if (isTableLine(t) && isSeparatorRow(lines[i + 1])) {
      const headers = rawCells(t).map(plain_inline_text);
      const rows: string[][] = [];
      for (i += 2; i < lines.length && isTableLine(lines[i].trim()); i++) rows.push(rawCells(lines[i].trim()).map(plain_inline_text));
      blocks.push({ type: 'table', headers, rows });
      continue;
    }
    const first = listItem(line);
    if (first) {
      i = readList(lines, i, first, blocks);
      continue;
    }
    if (t.startsWith('>')) {
      const parts: string[] = [];
      for (; i < lines.length && lines[i].trim().startsWith('>'); i++) parts.push(lines[i].trim().replace(/^> ?/, ''));
      const text = plain_inline_text(parts.join(' '));
      if (text) blocks.push({ type: 'quote', text });
      continue;
    }
    const parts = [t];
    for (i++; i < lines.length && lines[i].trim() && !startsBlock(lines[i]); i++) parts.push(lines[i].trim());
    const joined = parts.join(' ');
    if (looks_like_study_data(joined) || LEADING_JSON.test(joined)) continue;
    const text = plain_inline_text(joined);
    if (text) blocks.push({ type: 'paragraph', text });
  }
  return blocks;
}

/** Reads the list starting at line `start`; returns the index of the first line after it. */
function readList(lines: readonly string[], start: number, first: ListItemLine, blocks: ExportBlock[]): number {
  const items: string[] = [];
  let i = start;
  for (;;) {
    const item = i < lines.length ? listItem(lines[i]) : null;
    if (item) {
      const text = plain_inline_text(item.text);
      if (!item.bold && item.indent > first.indent && items.length) {
        const mark = OPTION_LETTER.test(text) ? '' : '– ';
        if (text) items[items.length - 1] += `\n    ${mark}${text}`;
      } else if (text) items.push(text);
      i++;
      continue;
    }
    // A loose list (blank lines between its items) stays one list, so its numbers run on; but
    // an item of the other kind after a blank line starts a list of its own, or bullets would
    // be numbered on and numbers lost.
    let next = i;
    while (next < lines.length && !lines[next].trim()) next++;
    const after = next > i && next < lines.length ? listItem(lines[next]) : null;
    if (after && (after.numbered === first.numbered || after.indent > first.indent)) {
      i = next;
      continue;
    }
    break;
  }
  if (items.length) blocks.push({ type: 'list', ordered: first.numbered, items });
  return i;
}

export function lesson_to_blocks(markdown: string): ExportBlock[] {
  const text = strip_study_block(markdown);
  const blocks: ExportBlock[] = [];
  let last = 0;
  for (const m of text.matchAll(FENCED_PIECE)) {
    blocks.push(...markdownBlocks(text.slice(last, m.index)));
    const code = codeBlock(m[1], m[2]);
    if (code) blocks.push(code);
    last = m.index + m[0].length;
  }
  blocks.push(...markdownBlocks(text.slice(last)));
  return blocks;
}
