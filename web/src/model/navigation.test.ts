import { describe, expect, it } from 'vitest';
import { normalise_workspace, type LearningWorkspace } from './workspace';
import { go_to_target, new_general_chat, toggle_course_expanded, type WorkspaceTarget } from './navigation';

const ws = normalise_workspace({
  courses: [
    { id: 'c1', topic: 'Rust', expanded: false, modules: [{ number: 2 }, { number: 3 }] },
    { id: 'c2', topic: 'Go', modules: [] },
  ],
  activeCourseId: 'c2',
  currentModule: 5,
  generalChats: [{ id: 'g1', title: 'Old', messages: [] }],
  activeGeneralChatId: 'g1',
  viewMode: 'general',
  libraryTab: 'favorites',
  activePlaylistId: 'p0',
});

const view = (w: LearningWorkspace) => ({
  viewMode: w.viewMode,
  libraryTab: w.libraryTab,
  activeCourseId: w.activeCourseId,
  currentModule: w.currentModule,
  activeGeneralChatId: w.activeGeneralChatId,
  activePlaylistId: w.activePlaylistId,
});

describe('go_to_target', () => {
  it.each<[string, WorkspaceTarget, Partial<ReturnType<typeof view>>]>([
    ['a module', { kind: 'module', courseId: 'c1', moduleNumber: 3 }, { viewMode: 'curriculum', libraryTab: 'curriculum', activeCourseId: 'c1', currentModule: 3 }],
    ['a course: its first module', { kind: 'course', courseId: 'c1' }, { viewMode: 'curriculum', activeCourseId: 'c1', currentModule: 2 }],
    ['a course without modules: module 1', { kind: 'course', courseId: 'c2' }, { activeCourseId: 'c2', currentModule: 1 }],
    ['a chat', { kind: 'chat', chatId: 'g9' }, { viewMode: 'general', libraryTab: 'general', activeGeneralChatId: 'g9', activeCourseId: 'c2' }],
    ['an album', { kind: 'album', playlistId: 'p1' }, { viewMode: 'general', libraryTab: 'playlists', activePlaylistId: 'p1' }],
    // a tab that names no album keeps the one that is active
    ['an album tab without an album', { kind: 'album' }, { viewMode: 'general', libraryTab: 'playlists', activePlaylistId: 'p0' }],
    ['a new topic', { kind: 'new-topic' }, { viewMode: 'new-topic', libraryTab: 'curriculum', activeCourseId: 'c2', currentModule: 5 }],
  ])('%s', (_n, target, expected) => {
    expect(view(go_to_target(ws, target))).toMatchObject(expected);
  });

  it('expands the course it opens and leaves the other courses untouched', () => {
    const next = go_to_target(ws, { kind: 'module', courseId: 'c1', moduleNumber: 2 });
    expect(next.courses[0].expanded).toBe(true);
    expect(next.courses[1]).toBe(ws.courses[1]);
  });
});

describe('library views', () => {
  it('a new general chat goes first, becomes active and shows the general view', () => {
    const { workspace, chat } = new_general_chat(ws, 1234);
    expect(chat).toMatchObject({ title: 'Chat', updatedAt: 1234, messages: [] });
    expect(workspace.generalChats.map((c) => c.id)).toEqual([chat.id, 'g1']);
    expect(view(workspace)).toMatchObject({ viewMode: 'general', libraryTab: 'general', activeGeneralChatId: chat.id });
  });

  it('toggling a course flips only that course', () => {
    const next = toggle_course_expanded(ws, 'c2');
    expect(next.courses.map((c) => c.expanded)).toEqual([false, false]);
    expect(toggle_course_expanded(next, 'c2').courses[1].expanded).toBe(true);
  });
});
