// How a library reference (a favourite, an album track) reads and where it leads: its key, its
// title and kind, and the tab target it opens. Stored references are read loosely: one that
// lacks the fields of its kind names nothing.

import { first_module_number } from '../model/library_ops';
import type { Course, GeneralChat, LearningWorkspace, LibraryRef } from '../model/workspace';

/** A stored reference as it may come back from the workspace: the fields of its kind may be missing. */
export interface StoredRef {
  kind: string;
  courseId?: unknown;
  moduleNumber?: unknown;
  chatId?: unknown;
}

export type OpenTarget = { kind: 'module'; courseId: string; moduleNumber: number } | { kind: 'chat'; chatId: string };

type Library = Pick<LearningWorkspace, 'courses' | 'generalChats'>;

const text_field = (v: unknown): v is string => typeof v === 'string' && v !== '';
const number_field = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export { first_module_number };

/** The same reference when it has the fields its kind needs, else null. */
export function menu_target_of(ref: StoredRef): LibraryRef | null {
  if (ref.kind === 'course' && text_field(ref.courseId)) return { kind: 'course', courseId: ref.courseId };
  if (ref.kind === 'module' && text_field(ref.courseId) && number_field(ref.moduleNumber)) {
    return { kind: 'module', courseId: ref.courseId, moduleNumber: ref.moduleNumber };
  }
  if (ref.kind === 'chat' && text_field(ref.chatId)) return { kind: 'chat', chatId: ref.chatId };
  return null;
}

/** What a tab opens for the reference: a course opens its first stored module. */
export function open_target_of(ref: StoredRef, courses: readonly Course[]): OpenTarget | null {
  const target = menu_target_of(ref);
  if (!target) return null;
  switch (target.kind) {
    case 'chat':
      return target;
    case 'module':
      return target;
    case 'course':
      return {
        kind: 'module',
        courseId: target.courseId,
        moduleNumber: first_module_number(courses.find((c) => c.id === target.courseId)),
      };
  }
}

/** The key rows are matched by (the open menu's target, the item waiting for deletion). */
export function library_item_key(ref: StoredRef): string {
  switch (ref.kind) {
    case 'course':
      return `course:${String(ref.courseId)}`;
    case 'module':
      return `module:${String(ref.courseId)}:${String(ref.moduleNumber)}`;
    case 'chat':
      return `chat:${String(ref.chatId)}`;
    default:
      return '';
  }
}

function course_of(ref: StoredRef, library: Library): Course | undefined {
  return text_field(ref.courseId) ? library.courses.find((c) => c.id === ref.courseId) : undefined;
}

export function library_item_title(ref: StoredRef, library: Library): string {
  switch (ref.kind) {
    case 'course':
      return course_of(ref, library)?.topic || 'Missing topic';
    case 'module': {
      const mod = course_of(ref, library)?.modules.find((m) => m.number === ref.moduleNumber);
      return mod ? `Module ${mod.number}: ${mod.title}` : 'Missing module';
    }
    default: {
      const chat = text_field(ref.chatId) ? library.generalChats.find((c) => c.id === ref.chatId) : undefined;
      return chat?.title || 'Missing chat';
    }
  }
}

export function library_item_type(ref: StoredRef): 'Topic' | 'Module' | 'Chat' {
  return ref.kind === 'course' ? 'Topic' : ref.kind === 'module' ? 'Module' : 'Chat';
}

export function library_item_context(ref: StoredRef, library: Library): string {
  if (ref.kind === 'module') return course_of(ref, library)?.topic || 'Module';
  return ref.kind === 'course' ? 'Topic' : 'Conversation';
}

/** What the delete confirmation asks about: "Delete " + this + "?". */
export function delete_subject(ref: StoredRef, library: Library): string {
  const course = course_of(ref, library);
  switch (ref.kind) {
    case 'course':
      return course?.topic || 'this topic';
    case 'module': {
      const mod = course?.modules.find((m) => m.number === ref.moduleNumber);
      return mod ? `Module ${mod.number}: ${mod.title} in ${course?.topic || 'this topic'}` : 'this module';
    }
    default: {
      const chat = text_field(ref.chatId) ? library.generalChats.find((c) => c.id === ref.chatId) : undefined;
      return chat?.title || 'this chat';
    }
  }
}

/** What the album item viewer shows for a track. */
export type AlbumItemView =
  | { view: 'general'; chat: GeneralChat; course: null; moduleNumber: null }
  | { view: 'curriculum'; course: Course; moduleNumber: number; chat: null }
  | { view: 'missing'; course: null; moduleNumber: null; chat: null };

const MISSING: AlbumItemView = { view: 'missing', course: null, moduleNumber: null, chat: null };

/**
 * A chat shows its conversation; a course or module shows the viewer's module, else the
 * reference's, else the course's first; "missing" when the chat, course or that module is gone.
 */
export function resolve_album_item(ref: StoredRef, courses: readonly Course[], chats: readonly GeneralChat[], viewer_module: number | null): AlbumItemView {
  if (ref.kind === 'chat') {
    const chat = text_field(ref.chatId) ? chats.find((c) => c.id === ref.chatId) : undefined;
    return chat ? { view: 'general', chat, course: null, moduleNumber: null } : MISSING;
  }
  const course = text_field(ref.courseId) ? courses.find((c) => c.id === ref.courseId) : undefined;
  if (!course) return MISSING;
  const n = viewer_module ?? (number_field(ref.moduleNumber) ? ref.moduleNumber : first_module_number(course));
  // A course with no modules yet still opens on module 1, which its plan may be about to write.
  if (course.modules.length > 0 && !course.modules.some((m) => m.number === n)) return MISSING;
  return { view: 'curriculum', course, moduleNumber: n, chat: null };
}
