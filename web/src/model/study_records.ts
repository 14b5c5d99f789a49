// Readers for what models write about a module: its vocabulary, the sources a
// lesson cited and the five-question checkpoint. Models, stored plans and older
// workspaces spell these fields several ways and get counts wrong, so everything
// passes through here first. Nothing here throws or changes its input.

export interface QuizQuestion {
  question: string;
  options: string[];
  correctIndex: number;
}

export interface ResearchSource {
  id: number;
  title: string;
  url: string;
  extract: string;
  publisher: string;
  license?: string;
  /** The author line of a paper or book. */
  authors?: string;
  year?: number;
  /** "curated" (the trusted catalogue), "paper", "book", "web" (a pasted link). */
  kind?: string;
  note?: string;
}

export interface StudyTerm {
  term: string;
  needsPhoto: boolean;
}

export const QUIZ_LENGTH = 5;
const MAX_TERMS = 8;
const MAX_TERM_LENGTH = 48;
const MAX_SOURCES = 8;

export interface StudyBlock {
  terms: StudyTerm[];
  quiz: QuizQuestion[];
  sources: ResearchSource[];
}

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';

/** The first member that exists and is not null; a wrongly typed one still wins. */
function firstPresent(obj: Obj, ...keys: string[]): unknown {
  for (const key of keys) {
    const v = obj[key];
    if (v !== undefined && v !== null) return v;
  }
  return undefined;
}

const trimmedText = (v: unknown): string => (isText(v) ? v.trim() : '');

function quizIndex(v: unknown): number {
  if (typeof v === 'number') return v;
  if (isText(v) && /^\s*[+-]?(\d+\.?\d*|\.\d+)\s*$/.test(v)) return Number(v);
  return NaN;
}

export function normalize_quiz_question(value: unknown): QuizQuestion | null {
  if (!isObj(value)) return null;
  const options = Array.isArray(value.options)
    ? value.options
        .filter((o): o is string => isText(o) && o.trim() !== '')
        .map((o) => o.trim())
        .slice(0, 4)
    : [];
  const index = quizIndex(firstPresent(value, 'correct_index', 'correctIndex'));
  const question = trimmedText(value.question);
  if (!question || options.length < 2) return null;
  if (!Number.isInteger(index) || index < 0 || index >= options.length) return null;
  return { question, options, correctIndex: index };
}

export function normalize_quiz_list(value: unknown): QuizQuestion[] {
  let list: unknown[];
  if (Array.isArray(value)) list = value;
  else if (!isObj(value)) return [];
  else if (Array.isArray(value.questions)) list = value.questions;
  else list = [value];
  return list.map(normalize_quiz_question).filter((q): q is QuizQuestion => q !== null);
}

export function normalize_study_terms(value: unknown): StudyTerm[] {
  if (!Array.isArray(value)) return [];
  const out: StudyTerm[] = [];
  const seen = new Set<string>();
  for (const entry of value) {
    if (out.length >= MAX_TERMS) break;
    if (!isObj(entry)) continue;
    const term = trimmedText(firstPresent(entry, 'term', 'keyword', 'name'));
    if (!term || term.length > MAX_TERM_LENGTH) continue;
    const key = term.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    const needsPhoto = entry.needsPhoto === true || entry.needs_photo === true || entry.photo === true;
    out.push({ term, needsPhoto });
  }
  return out;
}

export function normalize_study_sources(value: unknown): ResearchSource[] {
  if (!Array.isArray(value)) return [];
  const out: ResearchSource[] = [];
  const seen = new Set<string>();
  for (const entry of value) {
    if (out.length >= MAX_SOURCES) break;
    if (!isObj(entry)) continue;
    const title = trimmedText(firstPresent(entry, 'title', 'name'));
    const url = trimmedText(firstPresent(entry, 'url', 'href'));
    if (!title || !url) continue;
    const key = url.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    const publisher = trimmedText(entry.publisher);
    const source: ResearchSource = {
      id: out.length + 1,
      title,
      url,
      extract: trimmedText(firstPresent(entry, 'extract', 'note', 'claim')),
      publisher: publisher || 'Wikipedia',
    };
    const note = trimmedText(firstPresent(entry, 'note', 'claim'));
    if (note) source.note = note;
    out.push(source);
  }
  return out;
}

export function study_block_fields(object: unknown): StudyBlock {
  if (!isObj(object)) return { terms: [], quiz: [], sources: [] };
  const wrapper = isObj(object.study) ? object.study : object;
  const terms = wrapper.terms ?? wrapper.keywords ?? object.terms;
  const quizHolder = wrapper.quiz ? wrapper : object;
  return {
    terms: normalize_study_terms(terms),
    quiz: normalize_quiz_list(firstPresent(quizHolder, 'quiz', 'questions', 'checkpoint_quiz', 'checkpointQuiz')),
    sources: normalize_study_sources(wrapper.sources ?? wrapper.citations ?? object.sources ?? object.citations),
  };
}

export function fallback_quiz(title: string): QuizQuestion[] {
  const t = trimmedText(title) || 'this module';
  const l = t.toLowerCase();
  const q = (question: string, ...options: string[]): QuizQuestion => ({ question, options, correctIndex: 0 });
  return [
    q(
      `What is the key idea of ${t}?`,
      `It is about ${l}.`,
      'It is unrelated filler content.',
      'It replaces the whole course in one step.',
    ),
    q(
      `After ${t}, what should you be able to do?`,
      `Explain and use what ${l} taught.`,
      'Skip the hands-on step.',
      'Treat this module as optional flavor text.',
    ),
    q(
      `Which statement matches ${t}?`,
      `This module trains a specific skill in ${l}.`,
      'This module is a recap of an unrelated field.',
      'This module is only a greeting.',
    ),
    q(
      `What belongs in the Do this now step for ${t}?`,
      'One real action you can perform from the lesson.',
      'A brand-new topic that was not taught.',
      'A quiz with no lesson behind it.',
    ),
    q(
      `How do you lock in ${t}?`,
      'Use the one-liner takeaway from the lesson.',
      'Memorize a random metaphor that was not taught.',
      'Ignore the diagrams.',
    ),
  ];
}

const PLACEHOLDER_PREFIXES = [
  'what is the key idea of ',
  'which statement matches ',
  'what belongs in the do this now step for ',
  'how do you lock in ',
];

export function is_placeholder_question(text: string): boolean {
  const t = trimmedText(text).toLowerCase();
  return (
    PLACEHOLDER_PREFIXES.some((p) => t.startsWith(p)) || /^after [\s\S]+, what should you be able to do\?$/.test(t)
  );
}

export function count_real_questions(list: readonly QuizQuestion[]): number {
  return Array.isArray(list) ? list.filter((q) => !is_placeholder_question(q?.question)).length : 0;
}

export function quiz_needs_top_up(list: readonly QuizQuestion[]): boolean {
  return Array.isArray(list) && list.length > 0 && list.some((q) => is_placeholder_question(q?.question));
}

export function complete_quiz(value: unknown, title: string): QuizQuestion[] {
  const out = normalize_quiz_list(value).slice(0, QUIZ_LENGTH);
  for (const f of fallback_quiz(title)) {
    if (out.length >= QUIZ_LENGTH) break;
    const text = f.question.toLowerCase();
    if (!out.some((q) => q.question.toLowerCase() === text)) out.push(f);
  }
  return out;
}
