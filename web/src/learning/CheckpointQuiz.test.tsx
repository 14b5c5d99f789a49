import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Course, CourseModule, PlanStatus, QuizQuestion } from '../model/workspace';
import { CheckpointQuiz, type GradedAnswer, type MissedQuestion } from './CheckpointQuiz';
import {
  checkpoint_key,
  checkpoint_shown,
  missed_questions_message,
  pass_and_extend,
  record_graded_answers,
} from './checkpoint_actions';
import { fallback_quiz } from '../model/study_records';
import { record_review_answer, study_store_snapshot } from '../model/study_store';

const quiz: QuizQuestion[] = [0, 1, 2, 3, 4].map((i) => ({
  question: `Q${i}?`,
  options: [`A${i}`, `B${i}`, `C${i}`],
  correctIndex: i % 3,
}));

// `hidden: true` skips the style walk up every element's ancestors, which makes role queries
// slow enough to overrun the time limit on a loaded machine; the quiz hides nothing by
// style (a collapsed quiz does not render its questions), so the same elements match.
const group = (q: number) => screen.getByRole('radiogroup', { name: `Question ${q + 1} answers`, hidden: true });
const option = (q: number, o: number) => within(group(q)).getAllByRole('radio', { hidden: true })[o] as HTMLInputElement;
const choose = (q: number, o: number) => fireEvent.click(option(q, o));
const check_button = () => screen.queryByRole('button', { name: 'Check answers', hidden: true }) as HTMLButtonElement | null;
const progress = () => document.querySelector('.checkpoint-quiz-progress')?.textContent;

afterEach(cleanup);

function mount(props: Partial<Parameters<typeof CheckpointQuiz>[0]> = {}) {
  const events: string[] = [];
  const graded: GradedAnswer[][] = [];
  const missed: MissedQuestion[][] = [];
  const view = render(
    <CheckpointQuiz
      quiz={quiz}
      onGraded={(a) => {
        graded.push(a);
        events.push('graded');
      }}
      onCorrect={() => events.push('correct')}
      onIncorrect={(m) => {
        missed.push(m);
        events.push('incorrect');
      }}
      {...props}
    />,
  );
  return { events, graded, missed, view };
}

const open = () => fireEvent.click(screen.getByRole('button', { name: 'I am ready to take the quiz' }));

describe('CheckpointQuiz', () => {
  it('three right and two wrong, then fixed: graded twice, incorrect then correct', () => {
    const { events, graded, missed } = mount();
    expect(screen.getByRole('region', { name: 'Module checkpoint' }).className).toBe('checkpoint-quiz is-collapsed');
    open();
    // Right for 0, 1, 2; wrong for 3 and 4.
    [0, 1, 2].forEach((q) => choose(q, q % 3));
    choose(3, 1);
    expect(check_button()!.disabled).toBe(true);
    choose(4, 0);
    fireEvent.click(check_button()!);

    expect(graded[0].map((a) => [a.correct, a.alreadyRight])).toEqual([
      [true, false], [true, false], [true, false], [false, false], [false, false],
    ]);
    expect(missed[0]).toEqual([
      { question: 'Q3?', choice: 'B3' },
      { question: 'Q4?', choice: 'A4' },
    ]);
    expect(progress()).toBe('Answer all 5 questions. 3 of 5 correct.');
    expect(screen.getByText('Not quite. Check the lesson, fix the ones in red, then try again.')).toBeTruthy();
    expect([0, 1, 2, 3].map((q) => option(q, 0).disabled)).toEqual([true, true, true, false]);
    expect(option(3, 1).closest('label')!.className).toBe('checkpoint-quiz-option is-picked is-wrong');
    expect(option(1, 1).closest('label')!.className).toBe('checkpoint-quiz-option is-picked is-right');

    // A right question cannot change; picking the same wrong option again clears its mark.
    choose(0, 2);
    expect(option(0, 0).checked).toBe(true);
    choose(4, 0);
    expect(option(4, 0).closest('label')!.className).toBe('checkpoint-quiz-option is-picked');
    choose(3, 0);
    choose(4, 1);
    fireEvent.click(check_button()!);

    expect(graded[1].map((a) => [a.correct, a.alreadyRight])).toEqual([
      [true, true], [true, true], [true, true], [true, false], [true, false],
    ]);
    expect(events).toEqual(['graded', 'incorrect', 'graded', 'correct']);
    expect(progress()).toBe('All 5 correct. The next module is unlocked.');
    expect(screen.getByText('You got all five. The next module is unlocked.')).toBeTruthy();
    expect(check_button()).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Checkpoint' }));
    expect(screen.getByRole('button', { name: 'Show checkpoint' })).toBeTruthy();
    expect(progress()).toBe('All 5 correct. The next module is unlocked.');
  });

  it('while disabled, picks and checks are refused but the quiz opens and collapses', () => {
    const { events, view } = mount();
    open();
    quiz.forEach((q, i) => choose(i, q.correctIndex));
    view.rerender(
      <CheckpointQuiz quiz={quiz} disabled onCorrect={() => events.push('correct')} onIncorrect={() => events.push('incorrect')} />,
    );
    expect(check_button()!.disabled).toBe(true);
    fireEvent.click(check_button()!);
    expect(option(0, 0).disabled).toBe(true);
    choose(0, 1);
    expect(option(0, 0).checked).toBe(true);
    expect(events).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Checkpoint' }));
    expect(screen.getByRole('button', { name: 'Continue the quiz' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Continue the quiz' }));
    expect(screen.getByRole('button', { name: 'Checkpoint' }).getAttribute('aria-expanded')).toBe('true');
  });

  it('keeps pointer presses inside', () => {
    const outside = vi.fn();
    const view = render(
      <div onPointerDown={outside} onMouseDown={outside}>
        <CheckpointQuiz quiz={quiz} onCorrect={() => {}} onIncorrect={() => {}} />
      </div>,
    );
    fireEvent.pointerDown(view.getByText('Checkpoint'));
    fireEvent.mouseDown(view.getByText('Checkpoint'));
    expect(outside).not.toHaveBeenCalled();
  });
});

describe('the window wiring', () => {
  it.each<[number, string]>([
    [1, 'I missed 1 checkpoint question. Question: "Q3?" I answered "B3".'],
    [2, 'I missed 2 checkpoint questions. Question: "Q3?" I answered "B3". Question: "Q4?" I answered "A4".'],
  ])('the tutor message for %i missed', (n, opening) => {
    const missed = [{ question: 'Q3?', choice: 'B3' }, { question: 'Q4?', choice: 'A4' }].slice(0, n);
    expect(missed_questions_message(missed)).toBe(
      `${opening} If an answer matches what you taught in the lesson, say I am right. Do not invent a different numeric answer than the lesson. Explain simply, without writing a new quiz.`,
    );
  });

  // The file's own study store: no other case here records answers, so it starts empty.
  describe('review records from checks', () => {
    beforeEach(() => {
      window.localStorage.clear();
    });

    it('three checks in a row leave an already-right question at streak 1', async () => {
      const pending: Promise<void>[] = [];
      render(
        <CheckpointQuiz
          quiz={quiz}
          onGraded={(a) => pending.push(record_graded_answers('c1', 2, a, record_review_answer))}
          onCorrect={() => {}}
          onIncorrect={() => {}}
        />,
      );
      open();
      quiz.forEach((q, i) => choose(i, i === 4 ? (q.correctIndex + 1) % 3 : q.correctIndex));
      for (let run = 0; run < 3; run++) {
        if (run > 0) choose(4, (quiz[4].correctIndex + 1) % 3);
        fireEvent.click(check_button()!);
      }
      await act(() => Promise.all(pending));
      const review = study_store_snapshot().review;
      expect(review.find((r) => r.questionIndex === 0)).toMatchObject({ moduleNumber: 2, streak: 1, misses: 0 });
      expect(review.find((r) => r.questionIndex === 4)).toMatchObject({ streak: 0, misses: 3 });
      expect(review).toHaveLength(5);
    });

    it('records nothing without a course or module', async () => {
      const record = vi.fn(async () => {});
      await record_graded_answers(null, 1, [{ questionIndex: 0, correct: true, alreadyRight: false }], record);
      await record_graded_answers('c1', null, [{ questionIndex: 0, correct: true, alreadyRight: false }], record);
      expect(record).not.toHaveBeenCalled();
    });
  });

  const LESSON = `${'The moon pulls the sea into two bulges. '.repeat(12)}That is the whole story.`;
  const mod = (content: string, lesson = LESSON): CourseModule => ({
    number: 2,
    title: 'Two',
    messages: [
      { id: 'l', role: 'assistant', content: lesson },
      { id: 'u', role: 'user', content: 'Why?' },
      { id: 'a', role: 'assistant', content },
    ],
  });
  const course = (status: PlanStatus, fields: Partial<Course> = {}): Course => ({
    id: 'c1',
    topic: 'Tides',
    modules: [],
    plan: {
      topic: 'Tides',
      totalModules: 2,
      modules: [1, 2].map((n) => ({
        moduleId: n,
        title: `M${n}`,
        learningObjective: '',
        requiresWebResearch: false,
        visualType: 'MERMAID_DIAGRAM' as const,
        visualSpec: '',
        checkpointQuiz: fallback_quiz(`M${n}`),
        status: n === 2 ? status : 'passed',
      })),
    },
    expanded: true,
    presetStyle: 'hands_on',
    presetDepth: 'from_scratch',
    updatedAt: 0,
    ...fields,
  });

  it.each<[string, Course, string, boolean, string?]>([
    ['an active module with an answer', course('active'), 'Answer', true],
    // a lesson that failed shows its error text in its place
    ['a lesson that is an error text', course('active'), 'Answer', false, 'Could not reach Ollama at http://127.0.0.1:9: Failed to connect'],
    ['a lesson that stopped after one sentence', course('active'), 'Answer', false, 'Tides are the rise and fall of the sea.'],
    ['a lesson that never arrived', course('active'), 'Answer', false, ''],
    ['a reading course', course('active', { presetPace: 'reading' }), 'Answer', false],
    ['a teacher course', course('active', { presetAudience: 'teacher' }), 'Answer', false],
    ['a passed module', course('passed'), 'Answer', false],
    ['a locked module', course('locked'), 'Answer', false],
    ['a blank last answer', course('active'), '  ', false],
    ['a course without a plan', course('active', { plan: null }), 'Answer', false],
  ])('the checkpoint for %s: %s', (_name, c, last, shown, lesson) => {
    expect(checkpoint_shown(c, mod(last, lesson))).toBe(shown);
  });

  it('a module-chat answer being written keeps the checkpoint while its tutor message is blank', () => {
    expect(checkpoint_shown(course('active'), mod('  '), true)).toBe(true);
    // still never for a module that has no checkpoint
    expect(checkpoint_shown(course('passed'), mod('  '), true)).toBe(false);
    expect(checkpoint_shown(course('active'), mod('  ', ''), true)).toBe(false);
  });

  it('a module whose lesson failed cannot be passed, even by a quiz opened before it failed', () => {
    const failed = { ...course('active'), modules: [mod('Answer', 'Failed to generate this lesson.')] };
    expect(pass_and_extend(failed, 2)).toBe(failed);
  });

  it('passing module 2 of 2 opens a third and keys change with the answer key', () => {
    const passed = pass_and_extend({ ...course('active'), modules: [mod('Answer')] }, 2);
    expect(passed.plan!.modules.map((m) => [m.moduleId, m.status])).toEqual([[1, 'passed'], [2, 'passed'], [3, 'active']]);
    expect(passed.plan!.totalModules).toBe(3);
    expect(checkpoint_key('c1', 2, quiz)).toBe('c1-2-01201');
  });
});
