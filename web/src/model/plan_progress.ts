// The small decisions every view and the generation engine share about a course's
// plan: which modules are open or passed, passing one, storing its quiz, growing the
// plan past its end, and what the sidebar shows. Pure; callers store the results.

import {
  VISUAL_TYPES,
  type Course,
  type CoursePlan,
  type PlanModule,
  type PlanStatus,
  type QuizQuestion,
  type VisualType,
} from './workspace';
import { fallback_quiz } from './study_records';

export interface SidebarModule {
  number: number;
  title: string;
  status: PlanStatus;
  generated: boolean;
}

export interface PlanProgress {
  passed: number;
  total: number;
}

export type ModuleJobMark = 'Generating' | 'Waiting' | null;

/** The parts of a running generation job the sidebar's marks depend on. */
export interface ModuleJob {
  kind: string;
  courseId?: string | null;
  moduleNumber?: number | null;
}

export interface QueuedModule {
  courseId: string;
  moduleNumber: number;
}

export function is_visual_type(value: unknown): value is VisualType {
  return typeof value === 'string' && (VISUAL_TYPES as readonly string[]).includes(value);
}

export function plan_module(course: Course | null | undefined, moduleNumber: number): PlanModule | null {
  return course?.plan?.modules.find((m) => m.moduleId === moduleNumber) ?? null;
}

export function is_module_unlocked(course: Course | null | undefined, moduleNumber: number): boolean {
  if (!course?.plan) return true;
  const status = plan_module(course, moduleNumber)?.status;
  return status === 'active' || status === 'passed';
}

export function is_module_passed(course: Course | null | undefined, moduleNumber: number): boolean {
  if (!course?.plan) return true;
  return plan_module(course, moduleNumber)?.status === 'passed';
}

/** The next module stays shut until this one is passed, unless it is offered as a preview. */
export function next_module_blocked(hasPlan: boolean, currentPassed: boolean, isPreview: boolean): boolean {
  return hasPlan && !currentPassed && !isPreview;
}

export function pass_module(plan: CoursePlan, moduleNumber: number): CoursePlan {
  return {
    ...plan,
    modules: plan.modules.map((m) => {
      if (m.moduleId === moduleNumber) return { ...m, status: 'passed' };
      if (m.moduleId === moduleNumber + 1 && m.status === 'locked') return { ...m, status: 'active' };
      return m;
    }),
  };
}

export function set_module_quiz(plan: CoursePlan, moduleNumber: number, quiz: QuizQuestion[]): CoursePlan {
  return {
    ...plan,
    modules: plan.modules.map((m) => (m.moduleId === moduleNumber ? { ...m, checkpointQuiz: quiz } : m)),
  };
}

/** Makes sure the plan holds module n, appending that one module when it is missing. */
export function extend_plan(plan: CoursePlan, moduleNumber: number, topic: string): CoursePlan {
  if (plan.modules.some((m) => m.moduleId === moduleNumber)) {
    return { ...plan, totalModules: Math.max(plan.totalModules, plan.modules.length, moduleNumber) };
  }
  const previous = plan.modules.find((m) => m.moduleId === moduleNumber - 1);
  const title = `Continuing ${topic}`;
  const added: PlanModule = {
    moduleId: moduleNumber,
    title,
    learningObjective: `Go deeper on ${topic} without repeating ${previous?.title || 'earlier modules'}.`,
    requiresWebResearch: true,
    visualType: 'MERMAID_DIAGRAM',
    visualSpec: `Process diagram for the next slice of ${topic}`,
    checkpointQuiz: fallback_quiz(title),
    status: previous?.status === 'passed' ? 'active' : 'locked',
  };
  return {
    ...plan,
    totalModules: Math.max(plan.totalModules, moduleNumber),
    modules: [...plan.modules, added],
  };
}

export function plan_progress(course: Course | null | undefined): PlanProgress {
  if (!course) return { passed: 0, total: 0 };
  if (!course.plan) return { passed: course.modules.length, total: course.modules.length };
  return {
    passed: course.plan.modules.filter((m) => m.status === 'passed').length,
    total: course.plan.totalModules,
  };
}

export function sidebar_modules(course: Course): SidebarModule[] {
  const planned = course.plan?.modules ?? [];
  if (planned.length) {
    return planned.map((m) => {
      const written = course.modules.find((w) => w.number === m.moduleId);
      return {
        number: m.moduleId,
        title: written?.title ? written.title : m.title,
        status: m.status,
        generated: written !== undefined,
      };
    });
  }
  return course.modules.map((w) => ({ number: w.number, title: w.title, status: 'passed', generated: true }));
}

export function module_job_status(
  courseId: string,
  moduleNumber: number,
  hasLesson: boolean,
  runningJob: ModuleJob | null | undefined,
  queuedModules: readonly QueuedModule[] | null | undefined,
): ModuleJobMark {
  const counts =
    !!runningJob && (runningJob.kind === 'plan' || runningJob.kind === 'lesson') && runningJob.courseId === courseId;
  if (counts && runningJob.moduleNumber === moduleNumber) return 'Generating';
  if (!hasLesson) {
    const queued = (queuedModules ?? []).some((q) => q.courseId === courseId && q.moduleNumber === moduleNumber);
    if (queued || (counts && (runningJob.moduleNumber ?? 0) < moduleNumber)) return 'Waiting';
  }
  return null;
}
