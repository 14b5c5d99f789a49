import { describe, expect, it } from 'vitest';
import {
  apply_review_answer,
  due_label,
  due_reviews,
  normalise_review_records,
  review_interval_ms,
  summarise_reviews,
  type ReviewRecord,
} from './review_records';

const DAY = 86_400_000;
const HOUR = 3_600_000;
const NOW = 1_700_000_000_000;

const rec = (questionIndex: number, fields: Partial<ReviewRecord> = {}): ReviewRecord => ({
  courseId: 'c1',
  moduleNumber: 1,
  questionIndex,
  streak: 0,
  misses: 0,
  lastSeen: 0,
  dueAt: 0,
  ...fields,
});

describe('the interval ladder', () => {
  it.each([
    [-3, 1],
    [0, 1],
    [1, 3],
    [2, 7],
    [3, 16],
    [4, 35],
    [9, 35],
  ])('streak %i comes back in %i days', (streak, days) => {
    expect(review_interval_ms(streak)).toBe(days * DAY);
  });

  it('right answers climb the ladder and a miss starts it over', () => {
    let r: ReviewRecord | null = null;
    const waits: number[] = [];
    for (const correct of [true, true, true, true, true, false, true]) {
      r = apply_review_answer(r, { courseId: 'c1', moduleNumber: 2, questionIndex: 4, correct, now: NOW });
      waits.push((r.dueAt - NOW) / DAY);
    }
    expect(waits).toEqual([3, 7, 16, 35, 35, 1, 3]);
    expect(r).toEqual({ courseId: 'c1', moduleNumber: 2, questionIndex: 4, streak: 1, misses: 1, lastSeen: NOW, dueAt: NOW + 3 * DAY });
  });

  it('a first wrong answer gives streak 0, one miss and one day; streak 6 right gives 7 and 35 days', () => {
    expect(apply_review_answer(null, { courseId: 'c', moduleNumber: 1, questionIndex: 0, correct: false, now: NOW })).toMatchObject({
      streak: 0,
      misses: 1,
      dueAt: NOW + DAY,
    });
    expect(apply_review_answer(rec(0, { streak: 6, misses: 2 }), { ...rec(0), correct: true, now: NOW })).toMatchObject({
      streak: 7,
      misses: 2,
      dueAt: NOW + 35 * DAY,
    });
  });
});

describe('due list and summary', () => {
  it('orders by misses, then by due time, keeping ties in stored order', () => {
    const records = [
      rec(0, { misses: 1, dueAt: NOW - 10 }),
      rec(1, { misses: 1, dueAt: NOW - 50 }),
      rec(2, { misses: 3, dueAt: NOW }),
      rec(3, { misses: 0, dueAt: NOW + 1, streak: 2 }),
      rec(4, { misses: 1, dueAt: NOW - 50 }),
      rec(5, { misses: 0, dueAt: NOW + 5 * DAY, streak: 1 }),
    ];
    expect(due_reviews(records, NOW).map((r) => r.questionIndex)).toEqual([2, 1, 4, 0]);
    expect(summarise_reviews(records, NOW)).toEqual({ due: 4, tracked: 6, shaky: 4, nextDueAt: NOW + 1 });
    expect(summarise_reviews([rec(0, { dueAt: NOW })], NOW).nextDueAt).toBeNull();
  });
});

describe('due_label', () => {
  it.each([
    [0, 'now'],
    [-5 * DAY, 'now'],
    [1, 'tomorrow'],
    [24 * HOUR, 'tomorrow'],
    [25 * HOUR, 'in 2 days'],
    [5.5 * DAY, 'in 6 days'],
    [6.5 * DAY, 'in a week'],
    [10 * DAY, 'in a week'],
    [11 * DAY, 'in 2 weeks'],
    [35 * DAY, 'in 5 weeks'],
  ])('%i ms ahead reads "%s"', (ahead, label) => {
    expect(due_label(NOW + ahead, NOW)).toBe(label);
  });
});

describe('normalise_review_records', () => {
  it('keeps the first record of a key, converts numeric text and clamps counts', () => {
    const stored = [
      { courseId: 'c1', moduleNumber: 1, questionIndex: 0, streak: 2, misses: 1, lastSeen: 5, dueAt: 9 },
      { courseId: 'c1', moduleNumber: '1', questionIndex: 0, streak: 4 },
      { courseId: 'c1', moduleNumber: '3', questionIndex: 2, streak: -2, misses: 'x', lastSeen: '7', dueAt: null },
      { courseId: '', moduleNumber: 1, questionIndex: 1 },
      { courseId: 'c1', moduleNumber: 1.5, questionIndex: 1 },
      { courseId: 'c1', moduleNumber: 1, questionIndex: '' },
      'c1:1:4',
      null,
    ];
    expect(normalise_review_records(stored)).toEqual([
      { courseId: 'c1', moduleNumber: 1, questionIndex: 0, streak: 2, misses: 1, lastSeen: 5, dueAt: 9 },
      { courseId: 'c1', moduleNumber: 3, questionIndex: 2, streak: 0, misses: 0, lastSeen: 7, dueAt: 0 },
    ]);
  });

  it.each([undefined, null, {}, 'text'])('a stored %j gives an empty list', (value) => {
    expect(normalise_review_records(value)).toEqual([]);
  });
});
