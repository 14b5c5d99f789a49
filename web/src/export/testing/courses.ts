// Small courses for the export tests: modules with or without a lesson, and plan entries.
import type { Course, CourseModule, PlanModule, QuizQuestion } from '../../model/workspace';

export function module(number: number, title: string, lesson: string | null, extra: Partial<CourseModule> = {}): CourseModule {
  const messages = lesson === null ? [{ id: 'u', role: 'user' as const, content: 'hi' }] : [
    { id: 'u', role: 'user' as const, content: 'hi' },
    { id: 'a', role: 'assistant' as const, content: lesson },
  ];
  return { number, title, messages, ...extra };
}

export function planned(moduleId: number, checkpointQuiz: QuizQuestion[]): PlanModule {
  return { moduleId, title: '', learningObjective: '', requiresWebResearch: false, visualType: 'MERMAID_DIAGRAM', visualSpec: '', checkpointQuiz, status: 'active' };
}

export function course(modules: CourseModule[], extra: Partial<Course> = {}): Course {
  return { id: 'c1', topic: '  Tides  ', modules, plan: null, expanded: false, presetStyle: '', presetDepth: '', updatedAt: 0, ...extra };
}
