/**
 * How far each course has come: the status of every module, the health of each course, the
 * overview of all of them in the order that needs the learner first, and the one-line note the
 * "Your study" dialog shows under a course. Pure; "now" and the set of modules being written
 * come from the caller.
 */
import { DAY_MS, type Course } from '../model/workspace';
import { lesson_unfinished, module_has_lesson } from './conversation_state';

export const MODULE_STATUSES = ['passed', 'written', 'generating', 'stalled', 'empty'] as const;
export type ModuleStatus = (typeof MODULE_STATUSES)[number];

export const MODULE_STATUS_LEGEND: Record<ModuleStatus, string> = {
  passed: 'Passed',
  written: 'Read, not tested',
  generating: 'Being written',
  stalled: 'Stopped partway',
  empty: 'Not started',
};

export interface CourseHealth {
  courseId: string;
  topic: string;
  course: Course;
  /** The course's module numbers with their status, in plan (or written) order. */
  modules: Array<{ number: number; status: ModuleStatus }>;
  total: number;
  counts: Record<ModuleStatus, number>;
  /** passed ÷ total; 0 without modules. */
  completion: number;
  /** The course's `updatedAt`; 0 when unknown. */
  lastTouched: number;
  abandoned: boolean;
  needsAttention: boolean;
}

export interface StudyOverview {
  /** Needing attention first, then abandoned, unfinished and finished; the most recently touched first within each. */
  courses: CourseHealth[];
  modulesTotal: number;
  modulesPassed: number;
  generating: number;
  stalled: number;
  abandoned: number;
  /** Courses with modules, every one passed. */
  finished: number;
}

/** A course untouched this long, not fully passed, counts as abandoned. */
export const ABANDONED_AFTER_MS = 14 * DAY_MS;

/** The key of a module being written now: the course id, ":" and the module number. */
export const module_key = (course_id: string, module_number: number): string => `${course_id}:${module_number}`;

export function module_health(course: Course, number: number, generating: ReadonlySet<string>): ModuleStatus {
  if (generating.has(module_key(course.id, number))) return 'generating';
  const mod = course.modules.find((m) => m.number === number);
  if (!module_has_lesson(mod)) return 'empty';
  if (lesson_unfinished(mod)) return 'stalled';
  const entry = course.plan?.modules.find((m) => m.moduleId === number);
  return entry?.status === 'passed' ? 'passed' : 'written';
}

const fully_passed = (h: Pick<CourseHealth, 'total' | 'counts'>): boolean => h.total > 0 && h.counts.passed === h.total;

export function course_health(course: Course, generating: ReadonlySet<string>, now: number = Date.now()): CourseHealth {
  const numbers = course.plan ? course.plan.modules.map((m) => m.moduleId) : course.modules.map((m) => m.number);
  const modules = numbers.map((number) => ({ number, status: module_health(course, number, generating) }));
  const counts: Record<ModuleStatus, number> = { passed: 0, written: 0, generating: 0, stalled: 0, empty: 0 };
  for (const m of modules) counts[m.status] += 1;
  const total = modules.length;
  const lastTouched = Number.isFinite(course.updatedAt) && course.updatedAt > 0 ? course.updatedAt : 0;
  return {
    courseId: course.id,
    topic: course.topic,
    course,
    modules,
    total,
    counts,
    completion: total > 0 ? counts.passed / total : 0,
    lastTouched,
    // A course without modules is never fully passed, so an old one counts as abandoned too.
    abandoned: !fully_passed({ total, counts }) && lastTouched > 0 && now - lastTouched > ABANDONED_AFTER_MS,
    needsAttention: counts.stalled > 0,
  };
}

function rank(h: CourseHealth): number {
  if (h.needsAttention) return 0;
  if (h.abandoned) return 1;
  return h.completion < 1 ? 2 : 3;
}

/** Every course's health in attention order, with the totals. */
export function study_overview(courses: readonly Course[], generating: ReadonlySet<string>, now: number = Date.now()): StudyOverview {
  const rows = courses.map((course) => course_health(course, generating, now));
  const ordered = rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => rank(a.row) - rank(b.row) || b.row.lastTouched - a.row.lastTouched || a.index - b.index)
    .map(({ row }) => row);
  const sum = (pick: (h: CourseHealth) => number): number => rows.reduce((n, h) => n + pick(h), 0);
  return {
    courses: ordered,
    modulesTotal: sum((h) => h.total),
    modulesPassed: sum((h) => h.counts.passed),
    generating: sum((h) => h.counts.generating),
    stalled: sum((h) => h.counts.stalled),
    abandoned: rows.filter((h) => h.abandoned).length,
    finished: rows.filter(fully_passed).length,
  };
}

export function course_health_note(h: CourseHealth): string {
  const { total, counts } = h;
  if (total === 0) return 'No modules planned yet.';
  if (h.needsAttention) return `${counts.stalled} of ${total} stopped partway and can be rebuilt.`;
  if (counts.generating > 0) return `${counts.generating} being written now, ${counts.passed} of ${total} passed.`;
  if (h.completion === 1) return `All ${total} modules passed.`;
  if (h.abandoned) return `${counts.passed} of ${total} passed, and nothing since. Worth picking back up.`;
  return `${counts.passed} of ${total} passed.`;
}
