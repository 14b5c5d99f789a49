// The operations that change the library: the recycle bin (send, restore, delete permanently),
// favourites and albums. Each takes the workspace and returns the next one; an operation on an
// item that is no longer there returns the workspace unchanged.

import {
  insert_at,
  normalize_course,
  normalize_course_module,
  same_library_ref,
  type Album,
  type Course,
  type CourseModule,
  type ChatMessage,
  type GeneralChat,
  type LearningWorkspace,
  type LibraryRef,
  type TrashEntry,
} from './workspace';

/** The number of the course's first stored module, 1 when it has none. */
export function first_module_number(course: Pick<Course, 'modules'> | null | undefined): number {
  return course?.modules[0]?.number ?? 1;
}

/** The reference with only the fields of its kind. */
export function library_ref_of(ref: LibraryRef): LibraryRef {
  switch (ref.kind) {
    case 'course':
      return { kind: 'course', courseId: ref.courseId };
    case 'module':
      return { kind: 'module', courseId: ref.courseId, moduleNumber: ref.moduleNumber };
    case 'chat':
      return { kind: 'chat', chatId: ref.chatId };
  }
}

export interface BinStamp {
  now: number;
  /** The new trash entry's id. */
  id: string;
}

const fresh_stamp = (): BinStamp => ({ now: Date.now(), id: crypto.randomUUID() });

// ---- the recycle bin ----

function bin_course(ws: LearningWorkspace, course_id: string, stamp: BinStamp): LearningWorkspace {
  const index = ws.courses.findIndex((c) => c.id === course_id);
  if (index < 0) return ws;
  const course = ws.courses[index];
  const entry: TrashEntry = { id: stamp.id, kind: 'course', label: course.topic, deletedAt: stamp.now, restoreIndex: index, payload: course };
  const courses = ws.courses.filter((_, i) => i !== index);
  const next: LearningWorkspace = { ...ws, courses, trash: [entry, ...ws.trash] };
  if (ws.activeCourseId !== course_id) return next;
  const successor = courses[index] ?? courses[courses.length - 1];
  if (!successor) return { ...next, activeCourseId: null, viewMode: 'new-topic' };
  return { ...next, activeCourseId: successor.id, currentModule: first_module_number(successor), viewMode: 'curriculum' };
}

function bin_module(ws: LearningWorkspace, course_id: string, number: number, stamp: BinStamp): LearningWorkspace {
  const course = ws.courses.find((c) => c.id === course_id);
  const index = course ? course.modules.findIndex((m) => m.number === number) : -1;
  if (!course || index < 0) return ws;
  const module = course.modules[index];
  const entry: TrashEntry = {
    id: stamp.id,
    kind: 'module',
    label: `Module ${module.number}: ${module.title}`,
    deletedAt: stamp.now,
    restoreIndex: index,
    parentCourseId: course.id,
    parentTopic: course.topic,
    payload: module,
  };
  const modules = course.modules.filter((_, i) => i !== index);
  const next: LearningWorkspace = {
    ...ws,
    courses: ws.courses.map((c) => (c === course ? { ...c, modules } : c)),
    trash: [entry, ...ws.trash],
  };
  if (ws.activeCourseId !== course_id || ws.currentModule !== number) return next;
  const successor = modules[index] ?? modules[modules.length - 1];
  return successor ? { ...next, currentModule: successor.number } : { ...next, viewMode: 'new-topic' };
}

function bin_chat(ws: LearningWorkspace, chat_id: string, stamp: BinStamp): LearningWorkspace {
  const index = ws.generalChats.findIndex((c) => c.id === chat_id);
  if (index < 0) return ws;
  const chat = ws.generalChats[index];
  const entry: TrashEntry = { id: stamp.id, kind: 'chat', label: chat.title, deletedAt: stamp.now, restoreIndex: index, payload: chat };
  const generalChats = ws.generalChats.filter((_, i) => i !== index);
  const next: LearningWorkspace = { ...ws, generalChats, trash: [entry, ...ws.trash] };
  if (ws.activeGeneralChatId !== chat_id) return next;
  const successor = generalChats[index] ?? generalChats[generalChats.length - 1];
  return { ...next, activeGeneralChatId: successor?.id ?? null };
}

/**
 * Puts the item first in the recycle bin and takes it out of the library; when it was the
 * active course, module or chat, its neighbour at the same position (or the last one) takes its
 * place. Running jobs of a course are the caller's to stop first.
 */
export function send_to_recycle_bin(ws: LearningWorkspace, ref: LibraryRef, stamp: BinStamp = fresh_stamp()): LearningWorkspace {
  switch (ref.kind) {
    case 'course':
      return bin_course(ws, ref.courseId, stamp);
    case 'module':
      return bin_module(ws, ref.courseId, ref.moduleNumber, stamp);
    case 'chat':
      return bin_chat(ws, ref.chatId, stamp);
  }
}

function restore_course(ws: LearningWorkspace, entry: TrashEntry): LearningWorkspace | null {
  const restored = normalize_course(entry.payload);
  if (!restored) return null;
  // A module of this course may have been restored meanwhile into a recreated course of the
  // same id; two courses with one id would name both in tabs and favourites and break the mirror.
  const course = ws.courses.some((c) => c.id === restored.id) ? { ...restored, id: crypto.randomUUID() } : restored;
  return {
    ...ws,
    courses: insert_at(ws.courses, entry.restoreIndex, course),
    activeCourseId: course.id,
    currentModule: first_module_number(course),
    viewMode: 'curriculum',
  };
}

function restore_module(ws: LearningWorkspace, entry: TrashEntry, now: number): LearningWorkspace | null {
  const payload = entry.payload as unknown;
  if (typeof payload !== 'object' || payload === null) return null;
  const module: CourseModule = normalize_course_module(payload as Record<string, unknown>);
  const parent = entry.parentCourseId ? ws.courses.find((c) => c.id === entry.parentCourseId) : undefined;
  let next: LearningWorkspace;
  let course_id: string;
  if (parent) {
    // Background writing may have written this module again: that one goes to the bin first, as a
    // delete would, so the course never holds two modules with one number.
    const cleared = parent.modules.some((m) => m.number === module.number)
      ? send_to_recycle_bin(ws, { kind: 'module', courseId: parent.id, moduleNumber: module.number }, { now, id: crypto.randomUUID() })
      : ws;
    course_id = parent.id;
    next = {
      ...cleared,
      courses: cleared.courses.map((c) =>
        c.id === parent.id ? { ...c, modules: insert_at(c.modules, entry.restoreIndex, module), expanded: true } : c,
      ),
    };
  } else {
    const course = normalize_course({ id: entry.parentCourseId || crypto.randomUUID(), topic: entry.parentTopic || 'Restored topic' });
    if (!course) return null;
    course.modules = [module];
    course_id = course.id;
    next = { ...ws, courses: insert_at(ws.courses, entry.restoreIndex, course) };
  }
  return { ...next, activeCourseId: course_id, currentModule: module.number, viewMode: 'curriculum' };
}

function restore_chat(ws: LearningWorkspace, entry: TrashEntry): LearningWorkspace | null {
  const chat = entry.payload as GeneralChat;
  if (typeof chat?.id !== 'string') return null;
  return { ...ws, generalChats: insert_at(ws.generalChats, entry.restoreIndex, chat), activeGeneralChatId: chat.id, viewMode: 'general' };
}

/** Puts the entry's item back where it was (clamped to the list as it is now) and makes it active. */
export function restore_from_recycle_bin(ws: LearningWorkspace, entry_id: string, now: number = Date.now()): LearningWorkspace {
  const entry = ws.trash.find((e) => e.id === entry_id);
  if (!entry) return ws;
  const restored =
    entry.kind === 'course' ? restore_course(ws, entry) : entry.kind === 'module' ? restore_module(ws, entry, now) : restore_chat(ws, entry);
  if (!restored) return ws;
  return { ...restored, trash: restored.trash.filter((e) => e !== entry) };
}

export function delete_permanently(ws: LearningWorkspace, entry_id: string): LearningWorkspace {
  return ws.trash.some((e) => e.id === entry_id) ? { ...ws, trash: ws.trash.filter((e) => e.id !== entry_id) } : ws;
}

// ---- favourites ----

export function is_favorite(ws: Pick<LearningWorkspace, 'favorites'>, ref: LibraryRef): boolean {
  return ws.favorites.some((f) => same_library_ref(f, ref));
}

export function remove_favorite(ws: LearningWorkspace, ref: LibraryRef): LearningWorkspace {
  return { ...ws, favorites: ws.favorites.filter((f) => !same_library_ref(f, ref)) };
}

export function toggle_favorite(ws: LearningWorkspace, ref: LibraryRef): LearningWorkspace {
  return is_favorite(ws, ref) ? remove_favorite(ws, ref) : { ...ws, favorites: [...ws.favorites, library_ref_of(ref)] };
}

// ---- albums ----

function change_album(ws: LearningWorkspace, album_id: string, change: (album: Album) => Album): LearningWorkspace {
  if (!ws.playlists.some((a) => a.id === album_id)) return ws;
  return { ...ws, playlists: ws.playlists.map((a) => (a.id === album_id ? change(a) : a)) };
}

export function add_to_album(ws: LearningWorkspace, album_id: string, ref: LibraryRef): LearningWorkspace {
  const album = ws.playlists.find((a) => a.id === album_id);
  if (!album || album.items.some((item) => same_library_ref(item, ref))) return ws;
  return change_album(ws, album_id, (a) => ({ ...a, items: [...a.items, library_ref_of(ref)] }));
}

export function remove_from_album(ws: LearningWorkspace, album_id: string, ref: LibraryRef): LearningWorkspace {
  return change_album(ws, album_id, (a) => ({ ...a, items: a.items.filter((item) => !same_library_ref(item, ref)) }));
}

/** A request of the "Move to another album" dialog. */
export interface MoveRequest {
  target: LibraryRef;
  fromAlbumId: string | null;
  fromFavorites: boolean;
  chosenAlbumId: string | null;
  removeFromCurrent: boolean;
}

export function move_to_album(ws: LearningWorkspace, move: MoveRequest): LearningWorkspace {
  if (!move.chosenAlbumId || !ws.playlists.some((a) => a.id === move.chosenAlbumId)) return ws;
  const added = add_to_album(ws, move.chosenAlbumId, move.target);
  if (!move.removeFromCurrent) return added;
  if (move.fromAlbumId) return remove_from_album(added, move.fromAlbumId, move.target);
  return move.fromFavorites ? remove_favorite(added, move.target) : added;
}

/** The new album, appended and made active, or null when the trimmed name is blank. */
export function create_album(
  ws: LearningWorkspace,
  form: { name: string; coverDataUrl: string },
  item: LibraryRef | null,
  id: string = crypto.randomUUID(),
): { workspace: LearningWorkspace; album: Album } | null {
  const name = form.name.trim();
  if (!name) return null;
  const album: Album = { id, name, coverDataUrl: form.coverDataUrl, items: item ? [library_ref_of(item)] : [] };
  return { album, workspace: { ...ws, playlists: [...ws.playlists, album], libraryTab: 'playlists', activePlaylistId: id } };
}

/** The album leaves the list (its items stay where they are); the active album is cleared when it was this one. */
export function delete_album(ws: LearningWorkspace, album_id: string): LearningWorkspace {
  if (!ws.playlists.some((a) => a.id === album_id)) return ws;
  return {
    ...ws,
    playlists: ws.playlists.filter((a) => a.id !== album_id),
    activePlaylistId: ws.activePlaylistId === album_id ? null : ws.activePlaylistId,
  };
}

// ---- attached pictures ----

/** The message's attachment (in a course module or a general chat) takes the picture of `data_url`. */
export function replace_attachment_picture(ws: LearningWorkspace, message_id: string, attachment_id: string, data_url: string): LearningWorkspace {
  const comma = data_url.indexOf(',');
  const data = data_url.slice(comma + 1);
  const mime = /^data:([^;,]+)/.exec(data_url)?.[1] || 'image/webp';
  let found = false;
  const in_messages = <T extends { messages: ChatMessage[] }>(holder: T): T => {
    if (!holder.messages.some((m) => m.id === message_id)) return holder;
    const messages = holder.messages.map((m) => {
      if (m.id !== message_id || !m.attachments?.some((a) => a.id === attachment_id)) return m;
      found = true;
      return { ...m, attachments: m.attachments.map((a) => (a.id === attachment_id ? { ...a, data, mime } : a)) };
    });
    return { ...holder, messages };
  };
  const courses = ws.courses.map((c) => {
    const modules = c.modules.map(in_messages);
    return modules.some((m, i) => m !== c.modules[i]) ? { ...c, modules } : c;
  });
  const generalChats = ws.generalChats.map(in_messages);
  return found ? { ...ws, courses, generalChats } : ws;
}
