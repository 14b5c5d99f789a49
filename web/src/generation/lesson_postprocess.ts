// What a finished lesson leaves behind besides its text: its study terms, its checkpoint quiz
// (topped up when the model padded it with generic questions) and the sources it cited.

import type {
  ChatAttachment,
  Course,
  CoursePlan,
  PlanModule,
  QuizQuestion,
  ResearchSource,
  StudyTerm,
} from '../model/workspace';
import { module_quiz, lesson_sources, module_terms } from '../text/study_block';
import { count_real_questions, quiz_needs_top_up } from '../model/study_records';
import { pass_module, set_module_quiz } from '../model/plan_progress';
import { build_checkpoint_quiz_prompt, course_presets, merge_sources, type TutorPersona } from './prompts';

export interface TopUpDeps {
  request_module_content(prompt: string, model: string): Promise<string>;
  offline_only(): boolean;
  persona: TutorPersona;
}

/**
 * Asks once more for a quiz when the lesson's own was padded with generic questions; the new one
 * is kept only when it has more real questions. Never fails.
 */
export async function top_up_checkpoint_quiz(
  lesson: string,
  topic: string,
  module_title: string,
  current: QuizQuestion[],
  model: string,
  deps: TopUpDeps,
): Promise<QuizQuestion[]> {
  if (!model || deps.offline_only()) return current;
  try {
    const prompt = build_checkpoint_quiz_prompt(lesson, topic, module_title, deps.persona);
    const reply = await deps.request_module_content(prompt, model);
    const quiz = module_quiz(reply, current, module_title);
    return count_real_questions(quiz) > count_real_questions(current) ? quiz : current;
  } catch {
    return current;
  }
}

export interface LessonOutcome {
  text: string;
  attachments: ChatAttachment[];
  studyTerms: StudyTerm[];
  citations: ResearchSource[];
  /** The checkpoint quiz, or null for a course without checkpoints or a module outside the plan. */
  quiz: QuizQuestion[] | null;
  /** Reading-pace and teacher courses pass a module as soon as it is written. */
  passNow: boolean;
}

/** Everything read from the lesson text; the quiz may still be topped up. */
export function read_lesson_outcome(
  course: Course,
  cleaned: string,
  lesson: string,
  plan_entry: PlanModule | null,
  sources_used: readonly ResearchSource[],
): LessonOutcome {
  const presets = course_presets(course);
  return {
    text: cleaned,
    attachments: [],
    studyTerms: module_terms(lesson),
    citations: merge_sources(sources_used, lesson_sources(lesson)),
    quiz:
      presets.pace !== 'reading' && plan_entry ? module_quiz(lesson, plan_entry.checkpointQuiz, plan_entry.title) : null,
    passNow: presets.pace === 'reading' || presets.audience === 'teacher',
  };
}

export function needs_quiz_top_up(outcome: LessonOutcome): boolean {
  return outcome.quiz !== null && quiz_needs_top_up(outcome.quiz);
}

/** The course with the outcome stored on its module, assistant message and plan entry. */
export function apply_lesson_outcome(
  course: Course,
  module_number: number,
  assistant_id: string,
  outcome: LessonOutcome,
): Course {
  let plan: CoursePlan | null = course.plan;
  if (plan && outcome.quiz) plan = set_module_quiz(plan, module_number, outcome.quiz);
  if (plan && outcome.passNow) plan = pass_module(plan, module_number);
  return {
    ...course,
    plan,
    modules: course.modules.map((m) => {
      if (m.number !== module_number) return m;
      return {
        ...m,
        studyTerms: outcome.studyTerms,
        citations: outcome.citations,
        messages: m.messages.map((msg) => {
          if (msg.id !== assistant_id) return msg;
          const next = { ...msg, content: outcome.text };
          if (outcome.attachments.length) next.attachments = [...(msg.attachments ?? []), ...outcome.attachments];
          return next;
        }),
      };
    }),
  };
}
