import { describe, expect, it, vi } from 'vitest';
import type { Course, QuizQuestion } from '../model/workspace';
import { fallback_quiz } from '../model/study_records';
import { fallback_course_plan } from './prompts';
import {
  apply_lesson_outcome,
  needs_quiz_top_up,
  read_lesson_outcome,
  top_up_checkpoint_quiz,
} from './lesson_postprocess';

const real = (n: number): QuizQuestion => ({ question: `How high is tide ${n}?`, options: ['2 m', '9 m'], correctIndex: 0 });
const study = (questions: QuizQuestion[]) =>
  '```study\n' +
  JSON.stringify({
    terms: [{ term: 'Spring tide', needsPhoto: false }],
    sources: [{ title: 'Tide tables', url: 'https://example.org/tides' }],
    quiz: questions.map((x) => ({ question: x.question, options: x.options, correct_index: x.correctIndex })),
  }) +
  '\n```';
const LESSON = `Tides rise twice a day [1].\n\n${study([real(1), real(2), real(3)])}`;
const persona = { name: '', preferences: '', studentName: '' };

function course(extra: Partial<Course> = {}): Course {
  return {
    id: 'c1',
    topic: 'Tides',
    modules: [{ number: 1, title: 'Module 1', messages: [{ id: 'a1', role: 'assistant', content: '' }] }],
    plan: fallback_course_plan('Tides'),
    expanded: true,
    presetStyle: 'hands_on',
    presetDepth: 'from_scratch',
    updatedAt: 0,
    ...extra,
  };
}

describe('the checkpoint quiz', () => {
  it('fills a study block of three real questions with two generic ones, which asks for a top-up', () => {
    const c = course();
    const outcome = read_lesson_outcome(c, LESSON, LESSON, c.plan!.modules[0], []);
    expect(outcome.quiz?.map((x) => x.question)).toEqual([
      real(1).question,
      real(2).question,
      real(3).question,
      fallback_quiz('What Tides is')[0].question,
      fallback_quiz('What Tides is')[1].question,
    ]);
    expect(needs_quiz_top_up(outcome)).toBe(true);
  });

  const current = [real(1), real(2), real(3), ...fallback_quiz('Tides').slice(0, 2)];
  it.each([
    ['a reply with four real questions wins', study([real(4), real(5), real(6), real(7)]), [4, 5, 6, 7]],
    ['a reply with five real questions wins', study([4, 5, 6, 7, 8].map(real)), [4, 5, 6, 7, 8]],
    ['a reply with three real questions loses', study([real(4), real(5), real(6)]), [1, 2, 3]],
    ['a reply without a quiz loses', 'Sorry, I cannot.', [1, 2, 3]],
  ])('%s', async (_what, reply, expected) => {
    const request = vi.fn(async () => reply);
    const quiz = await top_up_checkpoint_quiz(LESSON, 'Tides', 'Tides', current, 'openai/x', {
      request_module_content: request,
      offline_only: () => false,
      persona,
    });
    expect(quiz.slice(0, expected.length).map((x) => x.question)).toEqual(expected.map((n) => real(n).question));
    expect(request).toHaveBeenCalledOnce();
  });

  it.each([
    ['no model', '', false, async () => study([4, 5, 6, 7, 8].map(real))],
    ['offline only', 'llama3.2', true, async () => study([4, 5, 6, 7, 8].map(real))],
    ['a failed request', 'openai/x', false, async () => Promise.reject('Could not reach the proxy.')],
  ])('keeps the current quiz with %s', async (_what, model, offline, answer) => {
    const request = vi.fn(answer);
    const quiz = await top_up_checkpoint_quiz(LESSON, 'Tides', 'Tides', current, model, {
      request_module_content: request,
      offline_only: () => offline,
      persona,
    });
    expect(quiz).toBe(current);
  });
});

describe('storing the outcome', () => {
  it('stores terms, sources used then cited ones, the quiz and the cleaned text', () => {
    const c = course();
    const used = [{ id: 1, title: 'NOAA', url: 'https://noaa.gov', extract: '', publisher: 'NOAA' }];
    const outcome = read_lesson_outcome(c, 'cleaned', LESSON, c.plan!.modules[0], used);
    const after = apply_lesson_outcome(c, 1, 'a1', outcome);
    expect(after.modules[0].messages[0].content).toBe('cleaned');
    expect(after.modules[0].studyTerms).toEqual([{ term: 'Spring tide', needsPhoto: false }]);
    expect(after.modules[0].citations?.map((s) => [s.id, s.title])).toEqual([
      [1, 'NOAA'],
      [2, 'Tide tables'],
    ]);
    expect(after.plan!.modules[0].checkpointQuiz[0].question).toBe(real(1).question);
    expect(after.plan!.modules.map((m) => m.status)).toEqual(['active', 'locked', 'locked']);
  });

  it.each([
    ['a reading-pace course gets no quiz and passes the module at once', { presetPace: 'reading' as const }, false],
    ['a teacher course keeps its quiz and passes the module at once', { presetAudience: 'teacher' as const }, true],
  ])('%s', (_what, presets, has_quiz) => {
    const c = course(presets);
    const outcome = read_lesson_outcome(c, LESSON, LESSON, c.plan!.modules[0], []);
    expect(outcome.quiz !== null).toBe(has_quiz);
    const after = apply_lesson_outcome(c, 1, 'a1', outcome);
    expect(after.plan!.modules.map((m) => m.status)).toEqual(['passed', 'active', 'locked']);
  });
});
