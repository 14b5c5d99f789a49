// How the learning app moves between its views. Each step returns a new record (unchanged
// items keep their identity), so the store sees the change and saves it.

import type { GeneralChat, LearningWorkspace } from './workspace';

/** Where a tab or a library entry points; both a tab and a library ref fit this shape. */
export interface WorkspaceTarget {
  kind: string;
  courseId?: string;
  moduleNumber?: number;
  chatId?: string;
  playlistId?: string;
}

export function new_general_chat(
  ws: LearningWorkspace,
  now: number = Date.now(),
): { workspace: LearningWorkspace; chat: GeneralChat } {
  const chat: GeneralChat = { id: crypto.randomUUID(), title: 'Chat', updatedAt: now, messages: [] };
  return {
    chat,
    workspace: {
      ...ws,
      generalChats: [chat, ...ws.generalChats],
      activeGeneralChatId: chat.id,
      viewMode: 'general',
      libraryTab: 'general',
    },
  };
}

export function start_new_topic(ws: LearningWorkspace): LearningWorkspace {
  return { ...ws, viewMode: 'new-topic', libraryTab: 'curriculum' };
}

export function toggle_course_expanded(ws: LearningWorkspace, courseId: string): LearningWorkspace {
  return {
    ...ws,
    courses: ws.courses.map((c) => (c.id === courseId ? { ...c, expanded: !c.expanded } : c)),
  };
}

/** Opening anything of a course shows it expanded in the sidebar. */
export function expand_course(ws: LearningWorkspace, courseId: string): LearningWorkspace {
  if (!ws.courses.some((c) => c.id === courseId && !c.expanded)) return ws;
  return { ...ws, courses: ws.courses.map((c) => (c.id === courseId ? { ...c, expanded: true } : c)) };
}

export function go_to_target(ws: LearningWorkspace, target: WorkspaceTarget): LearningWorkspace {
  const { kind } = target;
  if ((kind === 'module' || kind === 'course') && typeof target.courseId === 'string') {
    const courseId = target.courseId;
    const course = ws.courses.find((c) => c.id === courseId);
    const module_number =
      kind === 'module' && typeof target.moduleNumber === 'number'
        ? target.moduleNumber
        : (course?.modules[0]?.number ?? 1);
    return {
      ...expand_course(ws, courseId),
      viewMode: 'curriculum',
      activeCourseId: courseId,
      currentModule: module_number,
      libraryTab: 'curriculum',
    };
  }
  if (kind === 'chat' && typeof target.chatId === 'string') {
    return { ...ws, viewMode: 'general', activeGeneralChatId: target.chatId, libraryTab: 'general' };
  }
  if (kind === 'album') {
    // An album tab that names no album keeps the album that is active.
    return { ...ws, libraryTab: 'playlists', activePlaylistId: target.playlistId ?? ws.activePlaylistId };
  }
  return start_new_topic(ws);
}
