// The spaced-review schedule of checkpoint questions: one record per answered question,
// moved along a fixed ladder of intervals by right answers and sent back to the start by a
// wrong one. Pure; the study store keeps the records.

import { DAY_MS } from './workspace';
import { is_plain_object } from './settings_store';

export interface ReviewRecord {
  courseId: string;
  moduleNumber: number;
  questionIndex: number;
  /** Right answers in a row since the last miss. */
  streak: number;
  misses: number;
  /** 0: never answered. */
  lastSeen: number;
  /** 0: due at once. */
  dueAt: number;
}

export interface ReviewAnswer {
  courseId: string;
  moduleNumber: number;
  questionIndex: number;
  correct: boolean;
  now: number;
}

export interface ReviewSummary {
  due: number;
  tracked: number;
  shaky: number;
  nextDueAt: number | null;
}

/** Shared with the study cards' schedule. */
export const REVIEW_INTERVAL_DAYS = [1, 3, 7, 16, 35] as const;

export function review_interval_ms(streak: number): number {
  const last = REVIEW_INTERVAL_DAYS.length - 1;
  const index = Math.min(last, Math.max(0, Math.floor(Number.isFinite(streak) ? streak : 0)));
  return REVIEW_INTERVAL_DAYS[index] * DAY_MS;
}

export function review_key(courseId: string, moduleNumber: number, questionIndex: number): string {
  return `${courseId}:${moduleNumber}:${questionIndex}`;
}

export const key_of = (r: Pick<ReviewRecord, 'courseId' | 'moduleNumber' | 'questionIndex'>): string =>
  review_key(r.courseId, r.moduleNumber, r.questionIndex);

export function apply_review_answer(existing: ReviewRecord | null | undefined, answer: ReviewAnswer): ReviewRecord {
  const start: ReviewRecord = existing ?? {
    courseId: answer.courseId,
    moduleNumber: answer.moduleNumber,
    questionIndex: answer.questionIndex,
    streak: 0,
    misses: 0,
    lastSeen: 0,
    dueAt: 0,
  };
  const streak = answer.correct ? start.streak + 1 : 0;
  return {
    ...start,
    streak,
    misses: answer.correct ? start.misses : start.misses + 1,
    lastSeen: answer.now,
    dueAt: answer.now + review_interval_ms(streak),
  };
}

/** Due now, most missed first, then the longest overdue; ties keep their stored order. */
export function due_reviews(records: readonly ReviewRecord[], now: number): ReviewRecord[] {
  return records.filter((r) => r.dueAt <= now).sort((a, b) => b.misses - a.misses || a.dueAt - b.dueAt);
}

export function summarise_reviews(records: readonly ReviewRecord[], now: number): ReviewSummary {
  let nextDueAt: number | null = null;
  for (const r of records) if (r.dueAt > now && (nextDueAt === null || r.dueAt < nextDueAt)) nextDueAt = r.dueAt;
  return {
    due: due_reviews(records, now).length,
    tracked: records.length,
    shaky: records.filter((r) => r.streak === 0).length,
    nextDueAt,
  };
}

/** When a record comes back: "now", "tomorrow", "in 3 days", "in a week", "in 2 weeks". */
export function due_label(dueAt: number, now: number): string {
  if (dueAt <= now) return 'now';
  const days = Math.ceil((dueAt - now) / DAY_MS);
  if (days <= 1) return 'tomorrow';
  if (days < 7) return `in ${days} days`;
  const weeks = Math.round(days / 7);
  return weeks === 1 ? 'in a week' : `in ${weeks} weeks`;
}

/** Numbers and numeric text convert; anything else is NaN. */
function as_number(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

function count(value: unknown): number {
  const n = as_number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function normalise_review_records(value: unknown): ReviewRecord[] {
  if (!Array.isArray(value)) return [];
  const out: ReviewRecord[] = [];
  const seen = new Set<string>();
  for (const item of value) {
    if (!is_plain_object(item)) continue;
    const { courseId } = item;
    const moduleNumber = as_number(item.moduleNumber);
    const questionIndex = as_number(item.questionIndex);
    if (typeof courseId !== 'string' || courseId === '') continue;
    if (!Number.isInteger(moduleNumber) || !Number.isInteger(questionIndex)) continue;
    const key = review_key(courseId, moduleNumber, questionIndex);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({
      courseId,
      moduleNumber,
      questionIndex,
      streak: count(item.streak),
      misses: count(item.misses),
      lastSeen: count(item.lastSeen),
      dueAt: count(item.dueAt),
    });
  }
  return out;
}
