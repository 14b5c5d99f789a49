import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DAY_MS, type Course } from '../model/workspace';
import type { ReviewRecord } from '../model/review_records';
import { study_store_snapshot } from '../model/study_store';
import { plan_module } from '../model/testing/courses';
import { StudyPanel, type StudyTab } from './StudyPanel';

const LONG = 'The moon pulls the sea into two bulges. '.repeat(20);
const QUESTION = { question: 'Which body pulls hardest on the sea?', options: ['Mars', 'The moon', 'Venus'], correctIndex: 1 };

const tides: Course = {
  id: 'tides',
  topic: 'Tides',
  expanded: false,
  presetStyle: '',
  presetDepth: '',
  updatedAt: Date.now(),
  plan: {
    topic: 'Tides',
    totalModules: 1,
    modules: [plan_module(1, 'active', { title: 'What moves the sea', checkpointQuiz: [QUESTION] })],
  },
  modules: [{ number: 1, title: 'What moves the sea', messages: [{ id: 'a', role: 'assistant', content: LONG }] }],
};

const record = (courseId: string, fields: Partial<ReviewRecord> = {}): ReviewRecord => ({
  courseId,
  moduleNumber: 1,
  questionIndex: 0,
  streak: 0,
  misses: 2,
  lastSeen: 1,
  dueAt: 1,
  ...fields,
});

function show(tab: StudyTab, review: ReviewRecord[], courses: Course[] = [tides]) {
  const calls = { open: vi.fn(), close: vi.fn(), tab: vi.fn() };
  render(
    <StudyPanel tab={tab} onTabChange={calls.tab} courses={courses} review={review} generating={new Set()} onOpenModule={calls.open} onClose={calls.close} />,
  );
  return calls;
}

const dialog = () => screen.getByRole('dialog', { name: 'Your study' });

beforeEach(() => window.localStorage.clear());
afterEach(cleanup);

describe('the review tab', () => {
  it.each<[string, ReviewRecord[], string, string]>([
    ['no record', [], 'Nothing to review yet — checkpoint answers build this list.', 'Review'],
    ['records, none due', [record('tides', { dueAt: Date.now() + 3 * DAY_MS })], 'Nothing due right now.Next one comes back in 3 days.', 'Review'],
    ['one due', [record('tides')], '1 question ready to revisit.', 'Review (1)'],
    ['two due', [record('tides'), record('tides', { questionIndex: 1 })], '2 questions ready to revisit.', 'Review (2)'],
  ])('with %s heads the list and labels the tab', (_name, review, headline, label) => {
    show('review', review);
    expect(dialog().querySelector('.study-headline')!.textContent! + (dialog().querySelector('.study-next')?.textContent ?? '')).toBe(headline);
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['Progress', label]);
  });

  it('lists a record whose course was deleted as "A checkpoint question" with only "Open the module"', () => {
    const calls = show('review', [record('gone')]);
    expect(dialog().querySelector('.study-review-question')!.textContent).toBe('A checkpoint question');
    expect(dialog().querySelector('.study-review-where')!.textContent).toBe(' · Module 1');
    expect([...dialog().querySelectorAll('.review-card button')].map((b) => b.textContent)).toEqual(['Open the module']);
    fireEvent.click(screen.getByRole('button', { name: 'Open the module' }));
    expect(calls.open).toHaveBeenCalledWith('gone', 1);
    expect(calls.close).toHaveBeenCalled();
  });

  it('marks a wrong answer and the right option, keeps the row with its verdict and moves the record a day ahead', async () => {
    const before = Date.now();
    show('review', [record('tides')]);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Mars' })));
    expect(screen.getByRole('button', { name: 'Mars' }).className).toContain('is-wrong');
    expect(screen.getByRole('button', { name: 'The moon' }).className).toContain('is-correct');
    expect(screen.getAllByRole('button', { name: /Mars|The moon|Venus/ }).every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(dialog().querySelector('.review-card-verdict')!.textContent).toBe('Not quite. Back tomorrow. Reread the module');
    const [saved] = study_store_snapshot().review;
    expect(saved).toMatchObject({ courseId: 'tides', misses: 1, streak: 0 });
    expect(saved!.dueAt).toBeGreaterThanOrEqual(before + DAY_MS);
  });
});

describe('the progress tab', () => {
  it('shows the headline, the warning and one row per course with its note', () => {
    const stalled: Course = { ...tides, id: 'short', topic: 'Short', modules: [{ number: 1, title: 'x', messages: [{ id: 'b', role: 'assistant', content: 'Cut.' }] }] };
    const old: Course = { ...tides, id: 'old', topic: 'Old', updatedAt: Date.now() - 20 * DAY_MS };
    show('progress', [], [tides, old, stalled]);
    expect(dialog().querySelector('.study-headline')!.textContent).toBe('0 of 3 modules passed.');
    expect(dialog().querySelector('.study-warning')!.textContent).toBe('1 module stopped partway. 1 course untouched for weeks.');
    expect([...dialog().querySelectorAll('.study-course-topic')].map((e) => e.textContent)).toEqual(['Short', 'Old', 'Tides']);
    expect(dialog().querySelector('.study-course-bar')!.getAttribute('aria-label')).toBe('1 of 1 stopped partway and can be rebuilt.');
  });

  it('says "No courses yet." without courses', () => {
    show('progress', [], []);
    expect(dialog().textContent).toContain('No courses yet.');
  });
});
