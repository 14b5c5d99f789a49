// The records a chat turn writes: one message of a chat or module replaced, lesson revisions
// applied to a course, and whether a question may use the live web search.

import type { ChatMessage, Course, LearningWorkspace } from '../model/workspace';
import { lesson_message } from '../generation/engine';
import { needs_current_information } from '../generation/library_services';
import type { WebResearch } from '../generation/provider_settings';
import type { LessonRevision } from '../generation/tool_calls';
import { apply_lesson_revisions } from '../generation/tool_calls';

/** Where a message lives. */
export type ChatTarget = { kind: 'chat'; chatId: string } | { kind: 'course'; courseId: string; moduleNumber: number };

// ---- messages ----

/** The workspace with one message of a chat or module replaced; a chat's `updatedAt` becomes now. */
export function update_chat_message(
  ws: LearningWorkspace,
  target: ChatTarget,
  message_id: string,
  change: (m: ChatMessage) => ChatMessage,
  now: number,
): LearningWorkspace {
  const apply = (messages: ChatMessage[]): ChatMessage[] => messages.map((m) => (m.id === message_id ? change(m) : m));
  if (target.kind === 'chat') {
    if (!ws.generalChats.some((c) => c.id === target.chatId)) return ws;
    return {
      ...ws,
      generalChats: ws.generalChats.map((c) => (c.id === target.chatId ? { ...c, messages: apply(c.messages), updatedAt: now } : c)),
    };
  }
  return map_module(ws, target.courseId, target.moduleNumber, (m) => ({ ...m, messages: apply(m.messages) }));
}

export function map_module(
  ws: LearningWorkspace,
  course_id: string,
  n: number,
  change: (m: Course['modules'][number]) => Course['modules'][number],
): LearningWorkspace {
  const course = ws.courses.find((c) => c.id === course_id);
  if (!course || !course.modules.some((m) => m.number === n)) return ws;
  return {
    ...ws,
    courses: ws.courses.map((c) => (c === course ? { ...c, modules: c.modules.map((m) => (m.number === n ? change(m) : m)) } : c)),
  };
}

/** Whether the web search may be added when the other searches find nothing. */
export function wants_web_research(question: string, mode: WebResearch): boolean {
  if (mode === 'off') return false;
  if (mode === 'always') return true;
  return needs_current_information(question);
}

// ---- lesson revisions ----

/**
 * Applies an answer's lesson revisions, grouped by module in order of first appearance; gives
 * the notes to add to the answer. A module the course does not have changes nothing.
 */
export function apply_revisions_to_course(course: Course, chat_module: number, revisions: readonly LessonRevision[]): { course: Course; notes: string[] } {
  const groups = new Map<number, LessonRevision[]>();
  for (const r of revisions) {
    const n = r.module ?? chat_module;
    groups.set(n, [...(groups.get(n) ?? []), r]);
  }
  let next = course;
  const notes: string[] = [];
  for (const [n, group] of groups) {
    const mod = next.modules.find((m) => m.number === n);
    const planned = next.plan?.modules.some((m) => m.moduleId === n) ?? false;
    if (!mod && !planned) continue;
    const lesson = lesson_message(mod);
    if (!mod || !lesson) {
      notes.push(`Module ${n} has no lesson yet to change.`);
      continue;
    }
    const applied = apply_lesson_revisions(lesson.content, group);
    next = {
      ...next,
      modules: next.modules.map((m) =>
        m === mod ? { ...m, messages: m.messages.map((msg) => (msg === lesson ? { ...msg, content: applied.markdown } : msg)) } : m,
      ),
    };
    notes.push(...applied.notes.map((note) => (n === chat_module ? note : `Module ${n}: ${note}`)));
  }
  return { course: next, notes };
}
