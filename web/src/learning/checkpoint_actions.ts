// What the learning window does with a checkpoint: when it is shown, which quiz it asks,
// what a check records in the review schedule, passing the module, and the question the
// tutor is asked about missed answers.

import type { Course, CourseModule, QuizQuestion } from '../model/workspace';
import type { GradedAnswer, MissedQuestion } from './CheckpointQuiz';
import { extend_plan, pass_module, plan_module } from '../model/plan_progress';
import { module_quiz } from '../text/study_block';
import { record_review_answer, type ReviewAnswerInput } from '../model/study_store';
import { is_incomplete_lesson } from '../generation/engine';

const lesson_of = (mod: CourseModule | null | undefined): string =>
  mod?.messages.find((m) => m.role === 'assistant')?.content ?? '';

/**
 * A module whose lesson failed, stopped early or never arrived has nothing to be checked on: its
 * checkpoint would quiz the learner on filler questions and pass a module that was never taught.
 */
function lesson_complete(mod: CourseModule | null | undefined): boolean {
  const text = lesson_of(mod);
  return text.trim() !== '' && !is_incomplete_lesson(text);
}

/**
 * Reading and teacher courses have no checkpoints; nor do passed or locked modules, a module
 * without an answer yet, or one whose lesson is incomplete. While a module-chat answer is being
 * written (`answer_pending`) its tutor message starts blank: the checkpoint stays, or asking about
 * missed questions would take it away and bring it back with the learner's picks and marks gone.
 */
export function checkpoint_shown(course: Course | null | undefined, mod: CourseModule | null | undefined, answer_pending = false): boolean {
  if (!course || !mod || !lesson_complete(mod)) return false;
  if (course.presetPace === 'reading' || course.presetAudience === 'teacher') return false;
  const entry = plan_module(course, mod.number);
  if (!entry || entry.status === 'passed' || entry.status === 'locked') return false;
  if (answer_pending) return true;
  const last = [...mod.messages].reverse().find((m) => m.role === 'assistant');
  return !!last && last.content.trim() !== '';
}

export function checkpoint_quiz(course: Course, mod: CourseModule): QuizQuestion[] {
  const entry = plan_module(course, mod.number);
  return module_quiz(lesson_of(mod), entry?.checkpointQuiz, entry?.title ?? '');
}

/** A new key (another course, module or answer key) starts the quiz afresh. */
export function checkpoint_key(course_id: string, module_number: number, quiz: readonly QuizQuestion[]): string {
  return [course_id, module_number, quiz.map((q) => q.correctIndex).join('')].join('-');
}

/**
 * Records the answers graded by this check. A question right from an earlier check is
 * reported again by the quiz but not recorded again, or checking twice in one sitting would
 * move it up the review ladder as if it had been answered twice.
 */
export async function record_graded_answers(
  course_id: string | null | undefined,
  module_number: number | null | undefined,
  answers: readonly GradedAnswer[],
  record: (answer: ReviewAnswerInput) => Promise<void> = record_review_answer,
): Promise<void> {
  if (!course_id || module_number === null || module_number === undefined) return;
  await Promise.all(
    answers
      .filter((a) => !a.alreadyRight)
      .map((a) => record({ courseId: course_id, moduleNumber: module_number, questionIndex: a.questionIndex, correct: a.correct })),
  );
}

/**
 * The course with module n passed, the next one open and present in the plan; unchanged while
 * module n's lesson is incomplete (a quiz opened before its lesson failed cannot pass it).
 */
export function pass_and_extend(course: Course, module_number: number): Course {
  if (!course.plan || !lesson_complete(course.modules.find((m) => m.number === module_number))) return course;
  return { ...course, plan: extend_plan(pass_module(course.plan, module_number), module_number + 1, course.topic) };
}

export function missed_questions_message(missed: readonly MissedQuestion[]): string {
  const n = missed.length;
  const items = missed.map((m) => `Question: "${m.question}" I answered "${m.choice}".`).join(' ');
  return (
    `I missed ${n} checkpoint question${n === 1 ? '' : 's'}. ${items}` +
    ' If an answer matches what you taught in the lesson, say I am right. Do not invent a different numeric answer than the lesson. Explain simply, without writing a new quiz.'
  );
}
