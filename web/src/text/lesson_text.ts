// The one clean-up of model-written text before it is shown: side blocks, reasoning
// and the study block go, code is masked so the prose repairs never touch it, loose
// options, labels, titles and pictures become Markdown, and LaTeX delimiters become
// dollars. It runs on every render of a streaming lesson, so every step is a linear
// pass and any prefix of a lesson goes through.

import { fence_inline_flowcharts } from './mermaid_repair';
import { strip_memory_blocks, strip_tool_calls } from './side_blocks';
import { strip_study_block } from './study_block';

const collapseBlankRuns = (text: string) => text.replace(/\n{3,}/g, '\n\n');

function stripClosedFence(text: string, tag: RegExp): string {
  if (!tag.test(text)) return text.trim();
  return collapseBlankRuns(text.replace(new RegExp(`${tag.source}\\s*\\n?[\\s\\S]*?\`\`\``, 'gi'), '\n')).trim();
}

/** A tutor answer without its manual-answer blocks, each left as one line break. */
export function strip_manual_answer(text: string): string {
  return stripClosedFence(text, /```manual-answer/i);
}

export function strip_think(text: string): string {
  if (!/<think/i.test(text)) return text.trim();
  return text
    .replace(/<think\b[^>]*>[\s\S]*?<\/think>/gi, '')
    .replace(/<think\b[^>]*>[\s\S]*$/i, '')
    .trim();
}

// ---- masking code ----

export interface MaskedText {
  text: string;
  restore: (masked: string) => string;
}

/**
 * A pair of private-use characters that the text does not hold, so a token can never
 * be mistaken for something the model wrote. A token has no white space and no ":",
 * is not a block start and does not begin with a capital or a digit, so the prose
 * repairs treat it as an ordinary word.
 */
function tokenDelimiters(text: string): [string, string] {
  for (let code = 0xe000; code < 0xf8ff; code += 2) {
    const open = String.fromCharCode(code);
    const close = String.fromCharCode(code + 1);
    if (!text.includes(open) && !text.includes(close)) return [open, close];
  }
  return ['\uE000', '\uE001'];
}

const FENCED = /```[\s\S]*?```/g;
const INLINE_CODE = /`[^`\n]*`/g;

export function mask_code(text: string): MaskedText {
  if (!text.includes('`')) return { text, restore: (masked) => masked };
  const [open, close] = tokenDelimiters(text);
  const codes: string[] = [];
  const token = (code: string) => `${open}${codes.push(code) - 1}${close}`;
  let masked = text.replace(FENCED, token);
  // a fence still being streamed is code to the end of the text
  const unclosed = masked.indexOf('```');
  if (unclosed >= 0) masked = masked.slice(0, unclosed) + token(masked.slice(unclosed));
  masked = masked.replace(INLINE_CODE, token);
  const tokenPattern = new RegExp(`${open}(\\d+)${close}`, 'g');
  // an inline span may hold a fenced token, so restored text is restored again
  const expand = (s: string): string =>
    s.includes(open) ? s.replace(tokenPattern, (_, n: string) => expand(codes[Number(n)] ?? '')) : s;
  return { text: masked, restore: expand };
}

// ---- prose repairs (run on masked text) ----

const BLOCK_START = /^(?:[-*+]\s|\d+[.)]\s|>|\||```|!\[|#{1,6}\s|\$\$)/;
const isBlockStart = (line: string) => BLOCK_START.test(line.trim());
const isBlank = (line: string | undefined) => line === undefined || line.trim() === '';

const SCAFFOLD_ITEMS = [
  '(?:MERMAID_DIAGRAM|DYNAMIC_SVG|SD_IMAGE_PROMPT|CODE_SANDBOX)\\b.*',
  'Visual for this module\\b.*',
  'Visual teaching \\(required\\)',
  'Study block \\((?:exactly one fenced block|required|optional)\\)',
  'Study-block rules',
  'Memory \\(optional\\)',
  'Memory-block rules',
  '(?:Educational |Illustrative )?image-prompt block\\b.*',
  '(?:Photograph|Photo|Picture) lines?\\b.*:',
].join('|');
const SCAFFOLD_LINES = new RegExp(
  `^[ \\t]*(?:#{1,6}[ \\t]*)?(?:\\*\\*)?(?:${SCAFFOLD_ITEMS})(?:\\*\\*)?[ \\t]*:?[ \\t]*$\\n?`,
  'gim',
);
const SCAFFOLD_HINT = /MERMAID_DIAGRAM|DYNAMIC_SVG|SD_IMAGE_PROMPT|CODE_SANDBOX|visual|study|memory|image-prompt|photo|picture/i;

/** Drops lines that echo the lesson prompt's own headings and labels. */
export function drop_scaffold_lines(text: string): string {
  if (!SCAFFOLD_HINT.test(text)) return text;
  const kept = text.replace(SCAFFOLD_LINES, '');
  // dropping the last line must not leave the line break before it behind
  return kept.endsWith('\n') && !text.endsWith('\n') ? kept.slice(0, -1) : kept;
}

const OPTIONS_HINT = /(?:^|\s)[AB][.)]\s/;
const LIST_MARKER = /^\s*(?:\d+[.)]|[-*+])\s+/;
const MAY_BE_MARKED = /^[\d*+-]/;
const OPTION_MARKER = /(?<=^|\s)([A-D])[.)]\s/g;
const OPTION_SOMEWHERE = /[A-D][.)]\s/;
const OPTION_LINE = /^([A-D])[.)]\s+\S/;
const nextLetter = (letter: string) => String.fromCharCode(letter.charCodeAt(0) + 1);

/** Where the options A, B, C, D begin in a line, taking only letters in that order. */
function inlineOptionStarts(body: string): number[] {
  const starts: number[] = [];
  for (const m of body.matchAll(OPTION_MARKER)) {
    if (m[1].charCodeAt(0) === 65 + starts.length) starts.push(m.index);
  }
  return starts;
}

/** Turns multiple-choice options A to D into bullet items under their question. */
export function list_answer_options(text: string): string {
  if (!OPTIONS_HINT.test(text)) return text;
  const lines = text.split('\n');
  const out: string[] = [];
  let indent: string | null = null;
  let expected = 'A';
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const trimmed = line.trim();
    if (trimmed === '') {
      out.push(line);
      indent = null;
      continue;
    }
    const marker = MAY_BE_MARKED.test(trimmed) ? (LIST_MARKER.exec(line)?.[0] ?? '') : '';
    const body = marker ? line.slice(marker.length) : trimmed;

    const accepted = OPTION_SOMEWHERE.test(body) ? inlineOptionStarts(body) : [];
    if (accepted.length >= 2 && accepted[0] > 0) {
      const stem = body.slice(0, accepted[0]).trim();
      if (/[?:]$/.test(stem)) {
        const pad = ' '.repeat(marker.length);
        out.push(marker + stem);
        accepted.forEach((at, k) => out.push(`${pad}- ${body.slice(at, accepted[k + 1] ?? body.length).trim()}`));
        indent = pad;
        expected = String.fromCharCode(65 + accepted.length);
        continue;
      }
    }

    const option = OPTION_LINE.exec(trimmed);
    if (option) {
      if (indent !== null && option[1] === expected) {
        out.push(`${indent}- ${trimmed}`);
        expected = nextLetter(expected);
        continue;
      }
      if (option[1] === 'A' && /^B[.)]\s+\S/.test((lines[i + 1] ?? '').trim())) {
        out.push(`- ${trimmed}`);
        indent = '';
        expected = 'B';
        continue;
      }
    }

    out.push(line);
    if (marker) indent = ' '.repeat(marker.length);
    else indent = /[?:]$/.test(trimmed) && !isBlockStart(trimmed) ? '' : null;
    expected = 'A';
  }
  return out.join('\n');
}

const LABEL_CHARS = "[A-Za-z0-9 /&()'’:-]";
const STANDALONE_LABEL = new RegExp(`^[A-Z]${LABEL_CHARS}{0,40}:\\s*$`);
const LABEL_VALUE = new RegExp(`^([A-Z]${LABEL_CHARS}{0,30}):\\s+(\\S.*)$`);
const STARTS_CAPITAL = /^[A-Z]/;
const qualifies = (line: string) => line !== '' && !/^\s/.test(line) && !isBlockStart(line);

/** Turns loose labels into bold text, and runs of label-value lines into bullets. */
export function format_label_lines(text: string): string {
  if (!text.includes(':')) return text;
  const lines = text.split('\n');
  const out: string[] = [];
  const gap = () => {
    if (out.length && !isBlank(out[out.length - 1])) out.push('');
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (!STARTS_CAPITAL.test(line) || !line.includes(':') || !qualifies(line)) {
      out.push(line);
      continue;
    }
    if (STANDALONE_LABEL.test(line)) {
      gap();
      out.push(`**${line.trimEnd()}**`);
      if (!isBlank(lines[i + 1])) out.push('');
      continue;
    }
    let run = 0;
    while (i + run < lines.length && qualifies(lines[i + run]) && LABEL_VALUE.test(lines[i + run])) run++;
    if (run < 2) {
      out.push(line);
      continue;
    }
    gap();
    for (let k = 0; k < run; k++) {
      const [, label, value] = LABEL_VALUE.exec(lines[i + k])!;
      out.push(`- **${label}:** ${value}`);
    }
    i += run - 1;
    if (!isBlank(lines[i + 1])) out.push('');
  }
  return out.join('\n');
}

const HEADING = /^#{1,6}\s/;
const TITLE_END = /[.!?:;,…—–-]$/;
const TITLE_LAST_WORD =
  /\b(?:are|is|was|were|be|include|includes|of|to|and|or|the|a|an|with|for|by|in|on|at|that|which|as|but|so|then|if)$/i;
const TITLE_FIRST_WORDS =
  /^(?:Here|These|Those|This|There|For example|For instance|Such as|In other words|Namely|Consider|Recall|Remember|Notice|Note|Tip|Warning|Example|User|Assistant|Student|Teacher|Tutor|Q|A|Yes|No|Okay|OK|Sure|Dear)\b/i;
const LIST_LIKE_START = /^(?:[-*+]\s|\d+[.)]\s|\||```)/;

function isTitleCandidate(t: string, prev: string, next: string): boolean {
  return (
    t.length >= 1 &&
    t.length <= 60 &&
    next !== '' &&
    (prev === '' || HEADING.test(prev)) &&
    /^[A-Z0-9]/.test(t) &&
    t.split(/\s+/).length <= 8 &&
    !TITLE_END.test(t) &&
    !isBlockStart(t) &&
    !/^[*_`]|[*_`]$/.test(t) &&
    !/https?:\/\//.test(t) &&
    !TITLE_LAST_WORD.test(t) &&
    !TITLE_FIRST_WORDS.test(t)
  );
}

/** Turns short stand-alone title lines before a list, table or long paragraph into headings. */
export function promote_title_lines(text: string): string {
  const lines = text.split('\n');
  const trimmed = lines.map((l) => l.trim());
  const hasHeading = lines.some((l) => HEADING.test(l));
  const marker = hasHeading ? '###' : '##';
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    const t = trimmed[i];
    const prev = i === 0 ? '' : trimmed[i - 1];
    const next = trimmed[i + 1] ?? '';
    const promote =
      isTitleCandidate(t, prev, next) &&
      (LIST_LIKE_START.test(next) || (!isBlockStart(next) && !hasHeading && next.length > 80));
    if (promote) out.push(`${marker} ${t}`, '');
    else out.push(lines[i]);
  }
  return out.join('\n');
}

const PHOTO_LINK = /!\[[^\]\n]*\]\(\s*(?:photo|picture):[^)\n]*\)/gi;

/** Puts photo and picture images on paragraphs of their own. */
export function isolate_photo_images(text: string): string {
  if (!/\((?:photo|picture):/i.test(text)) return text;
  const out: string[] = [];
  for (const line of text.split('\n')) {
    const links = line.includes('](') ? [...line.matchAll(PHOTO_LINK)] : [];
    if (!links.length) {
      out.push(line);
      continue;
    }
    let from = 0;
    for (const link of links) {
      const before = line.slice(from, link.index).trim();
      if (before) out.push(before, '');
      out.push(link[0], '');
      from = link.index + link[0].length;
    }
    const after = line.slice(from).trim();
    if (after) out.push(after);
    else out.pop();
  }
  return out.join('\n');
}

// ---- mathematics and tidying (run on restored text) ----

export function latex_delimiters_to_dollars(text: string): string {
  if (!text.includes('\\[') && !text.includes('\\(')) return text;
  const masked = mask_code(text);
  const converted = masked.text
    .replace(/\\\[([\s\S]+?)\\\]/g, (_, inner: string) => `\n\n$$\n${inner.trim()}\n$$\n\n`)
    .replace(/\\\(([\s\S]+?)\\\)/g, (_, inner: string) => ` $${inner.trim()}$ `);
  return masked.restore(converted);
}

// The tag must not run on into more letters: a ```text block is code, not TeX.
const MATH_TAG = '```(?:math|latex|tex)(?![a-z])';
const MATH_HINT = new RegExp(MATH_TAG, 'i');
const MATH_FENCE = new RegExp(`[ \\t\\n]*${MATH_TAG}[^\\n]*\\n?([\\s\\S]*?)\`\`\`[ \\t\\n]*`, 'gi');

export function math_fences_to_dollars(text: string): string {
  if (!MATH_HINT.test(text)) return text;
  return text.replace(MATH_FENCE, (_, inner: string) => {
    const body = inner.trim();
    if (!body) return ' ';
    if (!body.includes('\n') && body.length <= 48) return ` $${body}$ `;
    return `\n\n$$\n${body}\n$$\n\n`;
  });
}

/**
 * Removes pairs of delimiters that enclose only white space. Delimiters pair in the
 * order they occur, so the closer of one block and the opener of the next never
 * count as an empty block.
 */
function dropEmptyPairs(text: string, delimiter: string, innerOf: (between: string) => string): string {
  const at: number[] = [];
  for (let i = text.indexOf(delimiter); i >= 0; i = text.indexOf(delimiter, i + delimiter.length)) at.push(i);
  if (at.length < 2) return text;
  let out = '';
  let from = 0;
  for (let k = 0; k + 1 < at.length; k += 2) {
    const open = at[k];
    const close = at[k + 1];
    if (innerOf(text.slice(open + delimiter.length, close)).trim() !== '') continue;
    out += text.slice(from, open);
    from = close + delimiter.length;
  }
  return out + text.slice(from);
}

/** A fence's body starts after its opener line, unless the closer sits on that line. */
const fenceBody = (between: string) => {
  const lineEnd = between.indexOf('\n');
  return lineEnd < 0 ? between : between.slice(lineEnd + 1);
};

export function drop_empty_blocks(text: string): string {
  let t = text.includes('```') ? dropEmptyPairs(text, '```', fenceBody) : text;
  if (t.includes('$$')) {
    const masked = mask_code(t);
    t = masked.restore(dropEmptyPairs(masked.text, '$$', (between) => between));
  }
  return t;
}

export function tidy_whitespace(text: string): string {
  return collapseBlankRuns(text.replace(/[ \t]+$/gm, ''));
}

// ---- the pipeline ----

export function normalize_lesson_text(text: string): string {
  let t = strip_tool_calls(typeof text === 'string' ? text : '');
  t = stripClosedFence(t, /```grade/i);
  t = strip_manual_answer(t);
  t = strip_memory_blocks(t);
  t = strip_think(t);
  t = strip_study_block(t);

  const masked = mask_code(t);
  let prose = fence_inline_flowcharts(masked.text);
  prose = drop_scaffold_lines(prose);
  prose = list_answer_options(prose);
  prose = format_label_lines(prose);
  prose = promote_title_lines(prose);
  prose = isolate_photo_images(prose);
  t = masked.restore(prose);

  t = latex_delimiters_to_dollars(t);
  t = math_fences_to_dollars(t);
  t = drop_empty_blocks(t);
  return tidy_whitespace(t).trim();
}
