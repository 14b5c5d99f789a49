/**
 * The tutor's margin comments: the prompt, the cleaning of its reply, and the request that
 * grounds it in the learner's own course text.
 */
import { in_desktop_shell, invoke } from '../../host';
import { clock_id } from '../../model/study_cards';
import type { StudyComment } from './document';

/** One passage of the learner's courses that matches the selected words. */
export interface CourseTextHit {
  course: string;
  module: string;
  text: string;
}

export type TutorAnswer = { ok: true; body: string; grounding: CourseTextHit[] } | { ok: false; message: string };

export const TUTOR_SYSTEM = "You are a tutor writing one short comment in the margin of a student's draft.";
export const NO_MODEL = 'No model is selected. Pick one in Settings before asking for feedback.';
export const PASSAGE_TOO_SHORT = 'Select a sentence or two to ask about.';
export const NOTHING_TO_ADD = 'The tutor had nothing to add about that passage.';
export const TUTOR_UNREACHABLE = 'Could not reach the tutor.';
export const SELECT_FIRST = 'Select the passage you want feedback on first.';

const COMMENT_LIMIT = 900;

export function margin_comment_prompt(passage: string, question: string, hits: readonly CourseTextHit[]): string {
  const lines = [
    "You are a tutor reading a student's draft and writing one short comment in the margin.",
    '',
    'What a margin comment is for:',
    '  · naming what is unclear, unsupported, or out of order, and why it matters',
    '  · asking the question a marker would ask',
    '  · pointing at what the student already knows that would fix it',
    '',
    'How to write it:',
    "  · two or three sentences, plain, addressed to the student as 'you'",
    '  · be specific about this passage — a comment that would fit any essay is no use',
    '  · if it is good, say what makes it work rather than inventing a fault',
    '',
    'Do not write replacement prose, a rewritten sentence, or an example paragraph for the',
    'student to copy. Your comment is read, not pasted. Suggesting *what* to do is your job;',
    'writing it for them is not, and any prose you produce will be shown as a comment and',
    'cannot be inserted into their document.',
  ];
  if (hits.length > 0) {
    lines.push('', "From this student's own course material — prefer pointing at these over general advice:");
    for (const hit of hits) lines.push(`  · ${hit.course} / ${hit.module}: ${hit.text.slice(0, 400)}`);
  }
  lines.push('', 'The passage they selected:', `"""${passage.slice(0, 4000)}"""`);
  if (question.trim() !== '') lines.push('', `They asked: ${question.trim()}`);
  lines.push('', 'Reply with the comment only. No preamble, no heading, no quotation marks.');
  return lines.join('\n');
}

/** The model's reply as a margin comment: no fence, no label, no wrapping quotes, at most 900 characters. */
export function clean_margin_comment(reply: string): string {
  let text = reply.trim();
  text = text.replace(/^```[A-Za-z]*\n?/, '').replace(/```$/, '').trim();
  text = text.replace(/^(?:comment|feedback|note)\s*:\s*/i, '');
  if (text.length > 1 && text.startsWith('"') && text.endsWith('"')) text = text.slice(1, -1).trim();
  if (text.length > COMMENT_LIMIT) text = `${text.slice(0, COMMENT_LIMIT).trimEnd()}…`;
  return text;
}

/** The selected passage as the margin shows it: one line, at most 90 characters. */
export function comment_quote(passage: string): string {
  const text = passage.replace(/\s+/g, ' ').trim();
  return text.length > 90 ? `${text.slice(0, 89)}…` : text;
}

/** Passages of the learner's courses that share words with the query; none when the search fails. */
export async function search_course_text(query: string, limit: number): Promise<CourseTextHit[]> {
  if (!in_desktop_shell()) return [];
  try {
    const hits = await invoke<unknown>('search_course_text', { query, limit });
    return Array.isArray(hits) ? (hits as CourseTextHit[]) : [];
  } catch {
    return [];
  }
}

/** The whole text sent for one margin comment: the tutor's part, then the request. */
export function tutor_request(passage: string, question: string, grounding: readonly CourseTextHit[]): string {
  return `${TUTOR_SYSTEM}\n\n${margin_comment_prompt(passage, question, grounding)}`;
}

export async function ask_tutor(passage: string, question: string, model: string): Promise<TutorAnswer> {
  if (model.trim() === '') return { ok: false, message: NO_MODEL };
  if (passage.trim().length < 12) return { ok: false, message: PASSAGE_TOO_SHORT };
  const grounding = await search_course_text(passage, 3);
  let reply: unknown;
  try {
    // Routed by the model id like every other model call of the window (any provider, an
    // "ollama/" prefix taken off), so the system text leads the prompt.
    reply = await invoke<unknown>('generate_module_content', { prompt: tutor_request(passage, question, grounding), model });
  } catch (reason) {
    return { ok: false, message: typeof reason === 'string' && reason !== '' ? reason : TUTOR_UNREACHABLE };
  }
  const body = clean_margin_comment(typeof reply === 'string' ? reply : '');
  if (body === '') return { ok: false, message: NOTHING_TO_ADD };
  return { ok: true, body, grounding };
}

/** A new unresolved comment on a passage, grounded in the course passages the tutor was shown. */
export function new_comment(body: string, passage: string, grounding: readonly CourseTextHit[], now = Date.now()): StudyComment {
  return {
    id: clock_id('c-', now),
    body,
    quote: comment_quote(passage),
    at: now,
    grounding: grounding.map((hit) => ({ course: hit.course, module: hit.module })),
    resolved: false,
  };
}
