// Models stop early: they run out of output tokens, a local model stalls, a connection drops.
// These decide whether a text stopped mid-thought, ask for the rest, and glue the rest on
// without repeating what was already written.

import {
  quoted_block,
  teacher_preferences,
  tutor_name,
  tutor_opening,
  type TutorPersona,
} from './prompts';

export type ContinuationKind = 'lesson' | 'module-chat' | 'general';

/** Continuation requests per lesson; a model that keeps repeating itself costs no more. */
export const CONTINUATION_PASSES = 2;
const TAIL_CHARS = 4500;
const LAST_CHARS = 280;
const MAX_OVERLAP = 240;
const MIN_OVERLAP = 8;

const STOP_WORDS = new Set(
  'a an the and or but if as at by for from in into of onto to with about like than because is are was were be been being can could should would will may might'.split(
    ' ',
  ),
);

const NOT_A_LESSON = /^(?:failed to |could not reach |select a local )/i;
const FENCE_LINE = /^`{3,}\S*$/;
const TABLE_SEPARATOR = /^\|[\s:|-]*\|$/;
const CLOSERS = `["'”’)\\]]*`;
const ENDS_SENTENCE = new RegExp(`[.!?]${CLOSERS}$`);
const ENDS_CLAUSE = new RegExp(`[.!?:;]${CLOSERS}$`);
const TRAILING_CITATIONS = /(?:\s*\[\d+\])+$/;
const TRAILING_ADDRESS = /\s*(?:https?:\/\/|www\.)\S*$/i;
const LAST_WORD = /([\p{L}']+)[^\p{L}'\s]*$/u;

function count(text: string, pattern: RegExp): number {
  return text.match(pattern)?.length ?? 0;
}

/** One round of removing what decorates a Markdown line: heading, bullet, number, emphasis, code, quotes. */
function undecorate(line: string): string {
  let out = line.replace(/^#{1,6}\s*/, '').trim();
  out = out.replace(/^[-*+]\s+/, '').trim();
  out = out.replace(/^\d+[.)]\s*/, '').trim();
  const emphasis = /^([*_]{1,3})([\s\S]*?)\1$/.exec(out);
  if (emphasis && emphasis[2] !== '') out = emphasis[2].trim();
  const code = /^`([\s\S]*)`$/.exec(out);
  if (code) out = code[1].trim();
  const quoted = /^(["'])([\s\S]*)\1$/.exec(out);
  if (quoted) out = quoted[2].trim();
  return out;
}

/** Whether a lesson or answer stopped mid-thought. */
export function looks_cut_off(text: string): boolean {
  const trimmed = (text ?? '').trim();
  if (trimmed.length < 24 || NOT_A_LESSON.test(trimmed)) return false;
  if (count(trimmed, /```/g) % 2 === 1) return true;

  const lines = trimmed.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== '');
  const last = lines[lines.length - 1];
  if (last === undefined || FENCE_LINE.test(last)) return false;
  if (TABLE_SEPARATOR.test(last)) return true;

  let line = last;
  for (let i = 0; i < 4; i++) {
    const next = undecorate(line);
    if (next === line) break;
    line = next;
  }
  if (line === '') return false;
  if (/[,;([{]$/.test(line)) return true;
  if (ENDS_SENTENCE.test(line)) return false;

  let bare = line;
  for (let before = ''; before !== bare; ) {
    before = bare;
    bare = bare.replace(TRAILING_CITATIONS, '').replace(TRAILING_ADDRESS, '').trim();
  }
  const removed = bare !== line;
  if (bare === '' || ENDS_SENTENCE.test(bare)) return false;

  const word = LAST_WORD.exec(bare)?.[1]?.toLowerCase();
  if (word !== undefined && STOP_WORDS.has(word)) return true;
  if (count(line, /`/g) % 2 === 1) return true;
  if (removed) return false;
  return bare.split(/\s+/).length >= 4 && !/^[|>#\-*+]/.test(bare) && !ENDS_CLAUSE.test(bare);
}

const PREAMBLE =
  /^\s*(?:sure[,.]?\s*)?(?:continuing(?:\s+from\s+where\s+(?:we|i|you)\s+left\s+off)?|here(?:'s|’s|\s+is)\s+(?:the\s+rest|the\s+continuation))[:.\s-]*/i;

/**
 * Whether a continuation that starts with the existing text's last word begins a new word
 * rather than repeating or finishing that one. The word said again in full is a repeat; one that
 * goes on into more letters finishes a word the stream cut ("oce" + "ocean"), unless the last
 * word is a whole stop word, which the next word merely begins with ("in the" + "theory").
 */
function starts_new_word(word: string, rest: string): boolean {
  return /^[\p{L}\p{N}']/u.test(rest.slice(word.length)) && STOP_WORDS.has(word.toLowerCase());
}

/** The existing text with the continuation glued on: no preamble, no repeated overlap or word. */
export function merge_continuation(existing: string, continuation: string): string {
  let rest = continuation.replace(/^\uFEFF/, '').replace(PREAMBLE, '');
  for (let len = Math.min(MAX_OVERLAP, existing.length, rest.length); len >= MIN_OVERLAP; len--) {
    if (rest.startsWith(existing.slice(-len))) {
      rest = rest.slice(len);
      break;
    }
  }
  const word = /\S+$/.exec(existing)?.[0];
  if (word && rest.toLowerCase().startsWith(word.toLowerCase())) {
    if (!starts_new_word(word, rest)) rest = rest.slice(word.length);
    else return `${existing} ${rest}`;
  }
  return existing + rest;
}

const as_sentence = (line: string): string => (line.endsWith('.') ? line : `${line}.`);

const HARD_RULES = [
  'Hard rules:',
  '- Output ONLY the continuation that should be glued onto the end of the existing text.',
  '- Do not repeat any words already written.',
  '- Do not mention the interruption. Do not write a preamble, title, or "continuing from".',
  '- Match the same voice, tense, markdown, and structure.',
  '- If a mermaid, code, or tool_call fence is unclosed, finish that fence first, then keep going.',
  '- Do not start a new tool_call unless you were already writing one.',
].join('\n');

/** Asks the model for only the rest of a text that stopped mid-thought. */
export function build_continuation_prompt(
  kind: ContinuationKind,
  existing: string,
  persona: TutorPersona,
  topic: string,
  module_number: number,
  module_title = '',
): string {
  const title = module_title.trim() || `Module ${module_number}`;
  const situation =
    kind === 'lesson'
      ? `You were writing Module ${module_number} (${title}) of a course on "${topic}".`
      : kind === 'module-chat'
        ? `You were answering a follow-up in Module ${module_number} of a course on "${topic}".`
        : 'You were answering in a general learning chat.';
  return [
    `${as_sentence(tutor_opening(persona))} ${situation}`,
    teacher_preferences(persona),
    'Your previous output was interrupted mid-thought. Continue that exact thought from the next word.',
    HARD_RULES,
    `Existing text (it stops where you were cut off):\n${quoted_block(existing.slice(-TAIL_CHARS))}`,
    `The last characters were:\n${quoted_block(existing.slice(-LAST_CHARS))}`,
    `${tutor_name(persona)} continuation:`,
  ]
    .filter((part) => part.trim() !== '')
    .join('\n\n');
}
