// Finding the study block in a lesson (fenced as study or json, bare, or cut off
// mid-stream), removing it from what the learner reads, and reading the module's
// terms, quiz and cited sources from it. Pure; nothing throws.

import type { QuizQuestion, ResearchSource, StudyTerm } from '../model/workspace';
import { complete_quiz, normalize_quiz_list, study_block_fields, type StudyBlock } from '../model/study_records';

const NOT_FOUND = -1;

const STUDY_KEY = /"(?:terms|needsPhoto|needs_photo|correct_index|correctIndex|quiz|sources|checkpoint_quiz)"\s*:/;
const SOURCE_LIST_START = /^\s*\[\s*\{/;
const SOURCE_KEY = /"(?:url|title)"\s*:/;
const STUDY_OR_JSON_FENCE = /```(?:study|json)\b/i;

export function looks_like_study_data(text: string): boolean {
  return STUDY_KEY.test(text) || (SOURCE_LIST_START.test(text) && SOURCE_KEY.test(text));
}

/** Index just after the balanced JSON value opening at `start` ("{" or "["); -1 while it is still open. */
export function balanced_json_end(text: string, start: number): number {
  const opener = text.charCodeAt(start);
  const closer = opener === 123 /* { */ ? 125 /* } */ : opener === 91 /* [ */ ? 93 /* ] */ : -1;
  if (closer < 0) return NOT_FOUND;
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 92 /* \ */) i++;
      else if (c === 34 /* " */) inString = false;
    } else if (c === 34) inString = true;
    else if (c === opener) depth++;
    else if (c === closer && --depth === 0) return i + 1;
  }
  return NOT_FOUND;
}

/**
 * Index just after the balanced JSON value opening at `start` ("{" or "["). A value
 * that runs off the end counts as running to the end when it already reads like the
 * study block (it is still being streamed); otherwise -1.
 */
export function find_json_end(text: string, start: number): number {
  const end = balanced_json_end(text, start);
  if (end !== NOT_FOUND) return end;
  const opener = text[start];
  if (opener !== '{' && opener !== '[') return NOT_FOUND;
  const head = text.slice(start, start + 240);
  return looks_like_study_data(head) || STUDY_OR_JSON_FENCE.test(head) ? text.length : NOT_FOUND;
}

const OPEN_BRACE_QUOTE = /\{"/;
const BRACKET = /[{[]/g;

/** Drops bare study JSON (and one line break after it); other braces are copied. */
function dropBareStudyJson(text: string): string {
  let out = '';
  let copied = 0;
  BRACKET.lastIndex = 0;
  for (let m = BRACKET.exec(text); m; m = BRACKET.exec(text)) {
    const i = m.index;
    if (text[i] === '[' && !OPEN_BRACE_QUOTE.test(text.slice(i, i + 80))) continue;
    const end = find_json_end(text, i);
    if (end === NOT_FOUND || !looks_like_study_data(text.slice(i, end))) continue;
    out += text.slice(copied, i);
    copied = text[end] === '\n' ? end + 1 : end;
    BRACKET.lastIndex = copied;
  }
  return copied === 0 ? text : out + text.slice(copied);
}

export function strip_study_block(text: string): string {
  let t = text.replace(/\r\n/g, '\n');
  if (t.includes('```')) {
    t = t
      .replace(/```study\b[\s\S]*?(?:```|$)/gi, '\n')
      .replace(/```json\b[^\n]*\n?([\s\S]*?)(?:```|$)/gi, (whole, body: string) =>
        looks_like_study_data(body) ? '\n' : whole,
      );
  }
  if (t.includes('{')) t = dropBareStudyJson(t);
  if (t.includes('```')) t = t.replace(/```study\b[^\n]*/gi, '');
  return t.replace(/\n{3,}/g, '\n\n').trim();
}

const FENCED_CANDIDATE = /```(?:study|json)[^\n]*\n?([\s\S]*?)(?:```|$)/gi;
const LEADING_FENCE = /^```(?:study|json)\b[^\n{[]*/i;

function mergeCandidate(result: StudyBlock | null, candidate: string): StudyBlock | null {
  const body = candidate.trim().replace(LEADING_FENCE, '').trim();
  if (!looks_like_study_data(body)) return result;
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return result;
  }
  const block = study_block_fields(parsed);
  if (!result) return block;
  return {
    terms: result.terms.length ? result.terms : block.terms,
    quiz: result.quiz.length ? result.quiz : block.quiz,
    sources: result.sources.length ? result.sources : block.sources,
  };
}

/** Several blocks merge: each field comes from the first block where it is not empty. */
export function parse_study_block(text: string): StudyBlock | null {
  let result: StudyBlock | null = null;
  for (const m of text.matchAll(FENCED_CANDIDATE)) result = mergeCandidate(result, m[1]);
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c !== '{' && c !== '[') continue;
    const end = find_json_end(text, i);
    if (end > i + 1) {
      result = mergeCandidate(result, text.slice(i, end));
      i = end - 1;
    }
  }
  return result;
}

export function module_terms(lessonText: string, storedTerms?: readonly StudyTerm[] | null): StudyTerm[] {
  const terms = parse_study_block(lessonText)?.terms ?? [];
  return terms.length ? terms : [...(storedTerms ?? [])];
}

const RESULT_WORDS = 'headroom|activations|runtime|everything else|slack|safety margin|remaining';
const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const countMatches = (text: string, re: RegExp) => {
  let n = 0;
  for (const _ of text.matchAll(re)) n++;
  return n;
};

function answerKeyText(lessonText: string): string {
  return strip_study_block(lessonText)
    .replace(/```[\s\S]*?```/g, ' ')
    .replace(/<think\b[^>]*>[\s\S]*?(?:<\/think>|$)/gi, ' ');
}

function optionScore(text: string, option: string): number {
  if (!option.trim()) return 0;
  const o = escapeRegExp(option);
  const left = '(?<![A-Za-z0-9-])';
  const right = '(?![A-Za-z0-9])';
  const mentions = countMatches(text, new RegExp(`${left}${o}${right}`, 'gi'));
  const results =
    countMatches(text, new RegExp(`(?:${RESULT_WORDS}|left with|equal|equals)[^\\n]{0,48}${o}${right}`, 'gi')) +
    countMatches(text, new RegExp(`${left}${o}[^\\n]{0,48}(?:${RESULT_WORDS})`, 'gi')) +
    countMatches(text, new RegExp(`=\\s*${o}${right}`, 'gi'));
  return 5 * results + mentions;
}

function checkAnswerKeyIn(text: string, question: QuizQuestion): QuizQuestion {
  const scores = question.options.map((option) => optionScore(text, option));
  let best = 0;
  for (let i = 1; i < scores.length; i++) if (scores[i] > scores[best]) best = i;
  const keyed = scores[question.correctIndex] ?? 0;
  if (scores[best] > keyed && scores[best] >= 5) return { ...question, correctIndex: best };
  return question;
}

/**
 * Moves the answer key to the option the lesson states as a result (what remains,
 * what equals what) when the model keyed a different one.
 */
export function check_answer_key(lessonText: string, question: QuizQuestion): QuizQuestion {
  return checkAnswerKeyIn(answerKeyText(lessonText), question);
}

export function module_quiz(lessonText: string, storedQuiz: unknown, title: string): QuizQuestion[] {
  const fromBlock = parse_study_block(lessonText)?.quiz ?? [];
  const base = fromBlock.length ? fromBlock : normalize_quiz_list(storedQuiz);
  const text = base.length ? answerKeyText(lessonText) : '';
  const checked = base.map((q) => checkAnswerKeyIn(text, q));
  const name = (title ?? '').trim() ? title : (base[0]?.question ?? 'this module');
  return complete_quiz(checked, name);
}

const CITATION = /\[(\d{1,2}(?:\s*[,–-]\s*\d{1,2})*)\]/g;
const CITED_RANGE = /^(\d+)\s*[–-]\s*(\d+)$/;

export function cited_numbers(text: string): Set<number> {
  const cited = new Set<number>();
  if (!text.includes('[')) return cited;
  const prose = strip_study_block(text).replace(/```[\s\S]*?```/g, ' ');
  for (const m of prose.matchAll(CITATION)) {
    for (const piece of m[1].split(/\s*,\s*/)) {
      const range = CITED_RANGE.exec(piece);
      if (range) {
        const a = Number(range[1]);
        const b = Number(range[2]);
        if (b >= a && b - a < 12) for (let n = a; n <= b; n++) cited.add(n);
      } else if (/^\d+$/.test(piece)) cited.add(Number(piece));
    }
  }
  return cited;
}

const renumbered = (sources: readonly ResearchSource[]): ResearchSource[] =>
  sources.map((s, i) => ({ ...s, id: i + 1 }));

export function cited_sources(text: string, sources: readonly ResearchSource[]): ResearchSource[] {
  const cited = cited_numbers(text);
  return renumbered((sources ?? []).filter((s) => cited.has(s.id)));
}

export function lesson_sources(
  lessonText: string,
  storedCitations?: readonly ResearchSource[] | null,
): ResearchSource[] {
  const stored = storedCitations ?? [];
  const cited = cited_numbers(lessonText);
  const candidates = [
    ...stored.filter((s) => cited.has(s.id)),
    ...(parse_study_block(lessonText)?.sources ?? []),
  ];
  const taken = new Set<string>();
  const kept: ResearchSource[] = [];
  for (const s of candidates) {
    if (!(s.title ?? '').trim()) continue;
    const key = (s.url || s.title).toLowerCase().replace(/\/+$/, '');
    if (taken.has(key)) continue;
    taken.add(key);
    kept.push(s);
  }
  return kept.length ? renumbered(kept) : [...stored];
}
