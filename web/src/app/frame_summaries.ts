/**
 * Small read-outs the learning window's views share: how far each course has come (the progress
 * panel), how long ago something happened (recent lists) and the folder a path lies in.
 */
import { is_incomplete_lesson, lesson_message } from '../generation/engine';
import { DAY_MS, type Course } from '../model/workspace';

export type ModuleProgress = 'generating' | 'stalled' | 'passed' | 'written' | 'empty';

export interface CourseProgress {
  course: Course;
  modules: Array<{ number: number; state: ModuleProgress }>;
  counts: Record<ModuleProgress, number>;
  total: number;
  /** passed ÷ total; 0 without modules. */
  completion: number;
  /** The course's `updatedAt`; 0 when unknown. */
  lastTouched: number;
  abandoned: boolean;
  needsAttention: boolean;
}

export interface ProgressSummary {
  /** Needing attention first, then abandoned, unfinished and finished; the most recently touched first within each. */
  courses: CourseProgress[];
  totals: { modules: number; passed: number; generating: number; stalled: number; abandoned: number; finished: number };
}

/** A course untouched this long with modules still to pass counts as abandoned. */
export const ABANDONED_AFTER_MS = 14 * DAY_MS;

/** The key of a module being written now: the course id, ":" and the module number. */
export const module_key = (course_id: string, module_number: number): string => `${course_id}:${module_number}`;

function module_state(course: Course, number: number, writing: ReadonlySet<string>): ModuleProgress {
  if (writing.has(module_key(course.id, number))) return 'generating';
  const text = lesson_message(course.modules.find((m) => m.number === number))?.content ?? '';
  if (text.trim() === '') return 'empty';
  if (is_incomplete_lesson(text)) return 'stalled';
  const entry = course.plan?.modules.find((m) => m.moduleId === number);
  return entry?.status === 'passed' ? 'passed' : 'written';
}

const is_finished = (p: CourseProgress): boolean => p.total > 0 && p.completion === 1;

function group(p: CourseProgress): number {
  if (p.needsAttention) return 0;
  if (p.abandoned) return 1;
  return is_finished(p) ? 3 : 2;
}

/** Per course and in total, how far the modules have come; `writing` holds the keys of modules being written now. */
export function course_progress_summary(courses: readonly Course[], writing: ReadonlySet<string>, now: number = Date.now()): ProgressSummary {
  const rows = courses.map((course): CourseProgress => {
    const numbers = course.plan ? course.plan.modules.map((m) => m.moduleId) : course.modules.map((m) => m.number);
    const modules = numbers.map((number) => ({ number, state: module_state(course, number, writing) }));
    const counts: Record<ModuleProgress, number> = { generating: 0, stalled: 0, passed: 0, written: 0, empty: 0 };
    for (const m of modules) counts[m.state] += 1;
    const total = modules.length;
    const lastTouched = Number.isFinite(course.updatedAt) ? course.updatedAt : 0;
    return {
      course,
      modules,
      counts,
      total,
      completion: total > 0 ? counts.passed / total : 0,
      lastTouched,
      abandoned: counts.passed < total && lastTouched > 0 && now - lastTouched > ABANDONED_AFTER_MS,
      needsAttention: counts.stalled > 0,
    };
  });
  const ordered = rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => group(a.row) - group(b.row) || b.row.lastTouched - a.row.lastTouched || a.index - b.index)
    .map(({ row }) => row);
  const sum = (pick: (p: CourseProgress) => number): number => rows.reduce((n, p) => n + pick(p), 0);
  return {
    courses: ordered,
    totals: {
      modules: sum((p) => p.total),
      passed: sum((p) => p.counts.passed),
      generating: sum((p) => p.counts.generating),
      stalled: sum((p) => p.counts.stalled),
      abandoned: rows.filter((p) => p.abandoned).length,
      finished: rows.filter(is_finished).length,
    },
  };
}

/** "just now", "5 min ago", "an hour ago", "yesterday", "3 days ago", "2 months ago". */
export function relative_time(then: number, now: number = Date.now()): string {
  const minutes = Math.round((now - then) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return hours === 1 ? 'an hour ago' : `${hours} hours ago`;
  const days = Math.round(minutes / 1440);
  if (days === 1) return 'yesterday';
  if (days < 30) return `${days} days ago`;
  const months = Math.round(minutes / (1440 * 30));
  return months === 1 ? 'a month ago' : `${months} months ago`;
}

/**
 * The folder a path lies in, with the path's own separator ("\" when it holds one); the path
 * itself when it names no folder. A leading separator ("/home", "\\server") is kept.
 */
export function parent_folder(path: string): string {
  const pieces = path.split(/[\\/]/).filter((piece) => piece !== '');
  pieces.pop();
  if (pieces.length === 0) return path;
  const lead = /^[\\/]*/.exec(path)?.[0] ?? '';
  return lead + pieces.join(path.includes('\\') ? '\\' : '/');
}
