import { describe, expect, it } from 'vitest';
import type { Course, CoursePlan, PlanModule, PlanStatus } from './workspace';
import {
  extend_plan,
  is_module_passed,
  is_module_unlocked,
  is_visual_type,
  module_job_status,
  next_module_blocked,
  type ModuleJob,
  type QueuedModule,
  pass_module,
  plan_progress,
  set_module_quiz,
  sidebar_modules,
} from './plan_progress';
import { fallback_quiz } from './study_records';

const planned = (moduleId: number, status: PlanStatus, title = `Plan ${moduleId}`): PlanModule => ({
  moduleId,
  title,
  learningObjective: '',
  requiresWebResearch: false,
  visualType: 'MERMAID_DIAGRAM',
  visualSpec: '',
  checkpointQuiz: fallback_quiz(title),
  status,
});
const plan = (...statuses: PlanStatus[]): CoursePlan => ({
  topic: 'Bread',
  totalModules: statuses.length,
  modules: statuses.map((s, i) => planned(i + 1, s)),
});
const course = (p: CoursePlan | null, written: [number, string][] = []): Course => ({
  id: 'c1',
  topic: 'Bread',
  modules: written.map(([number, title]) => ({ number, title, messages: [] })),
  plan: p,
  expanded: true,
  presetStyle: 'hands_on',
  presetDepth: 'from_scratch',
  updatedAt: 0,
});
const statuses = (p: CoursePlan) => p.modules.map((m) => m.status);

describe('module status', () => {
  it('a course without a plan has every module open and passed', () => {
    const c = course(null, [[1, 'One'], [2, 'Two']]);
    expect([is_module_unlocked(c, 7), is_module_passed(c, 7)]).toEqual([true, true]);
    expect(sidebar_modules(c)).toEqual([
      { number: 1, title: 'One', status: 'passed', generated: true },
      { number: 2, title: 'Two', status: 'passed', generated: true },
    ]);
    expect(plan_progress(c)).toEqual({ passed: 2, total: 2 });
  });

  it.each<[number, boolean, boolean]>([
    [1, true, true],
    [2, true, false],
    [3, false, false],
    [4, false, false],
  ])('module %i: unlocked %s, passed %s', (n, unlocked, passed) => {
    const c = course(plan('passed', 'active', 'locked'));
    expect(is_module_unlocked(c, n)).toBe(unlocked);
    expect(is_module_passed(c, n)).toBe(passed);
  });

  it.each<[boolean, boolean, boolean, boolean]>([
    [true, false, false, true],
    [true, true, false, false],
    [true, false, true, false],
    [false, false, false, false],
  ])('next_module_blocked(plan %s, passed %s, preview %s) is %s', (hasPlan, passed, preview, blocked) => {
    expect(next_module_blocked(hasPlan, passed, preview)).toBe(blocked);
  });

  it('is_visual_type accepts only the four types', () => {
    expect(['DYNAMIC_SVG', 'CODE_SANDBOX', 'mermaid_diagram', 'SVG', 3].map(is_visual_type)).toEqual([true, true, false, false, false]);
  });
});

describe('pass_module', () => {
  it.each<[string, PlanStatus[], number, PlanStatus[]]>([
    ['opens the next locked module', ['active', 'locked', 'locked'], 1, ['passed', 'active', 'locked']],
    ['leaves a next module that is already passed', ['active', 'passed'], 1, ['passed', 'passed']],
    ['the last module changes only itself', ['passed', 'active'], 2, ['passed', 'passed']],
    ['a number the plan does not hold changes nothing', ['active', 'locked'], 5, ['active', 'locked']],
  ])('%s', (_name, before, n, after) => {
    const p = plan(...before);
    expect(statuses(pass_module(p, n))).toEqual(after);
    expect(statuses(p)).toEqual(before);
  });

  it('set_module_quiz replaces only that module’s quiz', () => {
    const quiz = fallback_quiz('New');
    const p = set_module_quiz(plan('active', 'locked'), 2, quiz);
    expect(p.modules[1].checkpointQuiz).toBe(quiz);
    expect(p.modules[0].checkpointQuiz).toEqual(fallback_quiz('Plan 1'));
  });
});

describe('extend_plan', () => {
  it('appends module 5 to a plan of 3, locked, naming earlier modules', () => {
    const p = extend_plan(plan('passed', 'passed', 'active'), 5, 'Bread');
    expect(p.totalModules).toBe(5);
    expect(p.modules.map((m) => m.moduleId)).toEqual([1, 2, 3, 5]);
    expect(p.modules[3]).toEqual({
      moduleId: 5,
      title: 'Continuing Bread',
      learningObjective: 'Go deeper on Bread without repeating earlier modules.',
      requiresWebResearch: true,
      visualType: 'MERMAID_DIAGRAM',
      visualSpec: 'Process diagram for the next slice of Bread',
      checkpointQuiz: fallback_quiz('Continuing Bread'),
      status: 'locked',
    });
  });

  it.each<[PlanStatus, PlanStatus, boolean]>([
    ['passed', 'active', true],
    ['active', 'locked', false],
  ])('after a %s module the added one is %s', (previous, added, unlocked) => {
    const p = extend_plan(plan('passed', previous), 3, 'Bread');
    expect(p.modules[2].status).toBe(added);
    expect(p.modules[2].learningObjective).toBe('Go deeper on Bread without repeating Plan 2.');
    expect(is_module_unlocked(course(p), 3)).toBe(unlocked);
  });

  it.each<[string, number, number, number]>([
    ['keeps a larger total', 7, 2, 7],
    ['raises the total to the module count', 1, 2, 3],
    ['raises the total to the number', 1, 3, 3],
  ])('for a module it already holds %s', (_name, total, n, expected) => {
    const p = { ...plan('active', 'locked', 'locked'), totalModules: total };
    const out = extend_plan(p, n, 'Bread');
    expect(out.totalModules).toBe(expected);
    expect(out.modules).toEqual(p.modules);
  });

  it('passing a checkpoint then extending opens the new module', () => {
    const p = extend_plan(pass_module(plan('passed', 'active'), 2), 3, 'Bread');
    expect(statuses(p)).toEqual(['passed', 'passed', 'active']);
  });
});

describe('progress and the sidebar', () => {
  it('counts passed plan modules against the planned total', () => {
    expect(plan_progress(course({ ...plan('passed', 'active'), totalModules: 6 }))).toEqual({ passed: 1, total: 6 });
    expect(plan_progress(null)).toEqual({ passed: 0, total: 0 });
  });

  it('lists plan modules with written titles where they exist', () => {
    const c = course(plan('passed', 'active', 'locked'), [[1, 'Written one'], [2, '']]);
    expect(sidebar_modules(c)).toEqual([
      { number: 1, title: 'Written one', status: 'passed', generated: true },
      { number: 2, title: 'Plan 2', status: 'active', generated: true },
      { number: 3, title: 'Plan 3', status: 'locked', generated: false },
    ]);
  });

  const planJob = { kind: 'plan', courseId: 'c1', moduleNumber: 1 };
  it.each<[string, number, boolean, ModuleJob | null, QueuedModule[], string | null]>([
    ['the job’s own module', 1, false, planJob, [], 'Generating'],
    ['a later unwritten module while the plan is written', 2, false, planJob, [], 'Waiting'],
    ['a later written module', 2, true, planJob, [], null],
    ['a job without a module number counts as 0', 1, false, { kind: 'lesson', courseId: 'c1' }, [], 'Waiting'],
    ['a job of another course', 2, false, { ...planJob, courseId: 'c2' }, [], null],
    ['a module-chat job', 2, false, { ...planJob, kind: 'module-chat' }, [], null],
    ['a queued module', 4, false, null, [{ courseId: 'c1', moduleNumber: 4 }], 'Waiting'],
    ['a queued module of another course', 4, false, null, [{ courseId: 'c2', moduleNumber: 4 }], null],
  ])('job mark: %s', (_name, n, hasLesson, job, queued, mark) => {
    expect(module_job_status('c1', n, hasLesson, job, queued)).toBe(mark);
  });
});
