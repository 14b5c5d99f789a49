// Where the learning workspace is kept and when it is saved: local storage (shared by every
// window of the app) and, inside the desktop shell, the native store, which wins at start.

import { useSyncExternalStore } from 'react';
import { current_window_label, emit, in_desktop_shell, invoke, listen } from '../host';
import { Cell, is_plain_object, read_mirror } from './settings_store';
import { save_health } from './save_health';
import {
  insert_at,
  normalise_workspace,
  normalize_course,
  normalize_general_chat,
  prune_trash,
  workspace_has_content,
  WORKSPACE_VERSION,
  type LearningWorkspace,
  type TrashEntry,
} from './workspace';

export const WORKSPACE_KEY = 'quillmoor-workspace';
/** Where one window tells every learning window that the stored library is being replaced. */
export const WORKSPACE_RESET_CHANNEL = 'quillmoor-workspace-reset';
export const SAVE_DELAY_MS = 200;
/**
 * A window whose record local storage refused (past its quota) saved natively: the other learning
 * windows cannot hear that save through local storage, so they hear it here and read the native
 * record. The payload names the saving window.
 */
export const WORKSPACE_SAVED_NATIVELY = 'quillmoor-workspace-saved-natively';

export type WorkspaceItemKind = 'course' | 'chat';

function error_reason(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  // The native answer is a whole sentence ("Your library could not be read: …."); its reason is the part after it.
  const reason = text.replace(/^Your library could not be read:\s*/, '').trim().replace(/\.$/, '');
  return reason === '' ? 'the library did not answer' : reason;
}
/**
 * The stored library as this window found it: readable (null); unreadable, with SQLite's or the
 * reader's reason, and so never written over; or set aside by the learner's choice (the damaged
 * file's new path, or null when it read after all) with this window's copy saved in its place.
 */
export type LibraryState = { unreadable: string } | { set_aside: string | null } | null;

/** Why the whole record was replaced: the start-up load, or another window's save. */
export type WorkspaceReplaced = 'load' | 'adopt';

export function read_local_workspace(): LearningWorkspace {
  return normalise_workspace(read_mirror(WORKSPACE_KEY));
}

function saved_text(ws: LearningWorkspace): string {
  return JSON.stringify({ ...ws, version: WORKSPACE_VERSION, trash: prune_trash(ws.trash) });
}

/** Throws when local storage refuses the text (for example when it is full). */
export function write_local_workspace(ws: LearningWorkspace): void {
  window.localStorage.setItem(WORKSPACE_KEY, saved_text(ws));
}

type Keep = (kind: WorkspaceItemKind, id: string) => boolean;

const in_trash = (trash: TrashEntry[], kind: WorkspaceItemKind, id: string): boolean =>
  trash.some((e) => e.kind === kind && is_plain_object(e.payload) && e.payload.id === id);

function merge_items<T extends { id: string }>(
  own: T[],
  incoming: T[],
  kind: WorkspaceItemKind,
  keep: Keep,
  trash: TrashEntry[],
  canonical: (item: T) => string,
): { items: T[]; kept_own: boolean } {
  let kept_own = false;
  const own_by_id = new Map(own.map((item) => [item.id, item]));
  const incoming_ids = new Set(incoming.map((item) => item.id));
  let items = incoming.map((item) => {
    const mine = own_by_id.get(item.id);
    if (!mine || mine === item || !keep(kind, item.id)) return item;
    if (canonical(mine) !== canonical(item)) kept_own = true;
    return mine;
  });
  own.forEach((mine, index) => {
    // Not in the other record: new here and not yet saved, unless the other window deleted it.
    if (incoming_ids.has(mine.id) || !keep(kind, mine.id) || in_trash(trash, kind, mine.id)) return;
    items = insert_at(items, index, mine);
    kept_own = true;
  });
  return { items, kept_own };
}

/**
 * Takes the shared lists of another window's saved record, except this window's own courses and
 * chats that `keep` names (a job writing them, or a change not saved yet): those stay as they are
 * here. `kept_own` tells whether the result differs from the other record's shared part.
 */
export function adopt_workspace(
  own: LearningWorkspace,
  incoming: LearningWorkspace,
  keep: Keep,
): { workspace: LearningWorkspace; kept_own: boolean } {
  const courses = merge_items(own.courses, incoming.courses, 'course', keep, incoming.trash, (c) =>
    JSON.stringify(normalize_course(c)),
  );
  const chats = merge_items(own.generalChats, incoming.generalChats, 'chat', keep, incoming.trash, (c) =>
    JSON.stringify(normalize_general_chat(c)),
  );
  return {
    kept_own: courses.kept_own || chats.kept_own,
    workspace: {
      ...own,
      courses: courses.items,
      generalChats: chats.items,
      trash: incoming.trash,
      favorites: incoming.favorites,
      playlists: incoming.playlists,
      teacher: incoming.teacher,
      studentName: incoming.studentName,
    },
  };
}

const item_key = (kind: WorkspaceItemKind, id: string): string => `${kind}:${id}`;

/** One window's learning workspace: the current record, its loading, its saves and other windows' saves. */
export class WorkspaceSession {
  readonly record = new Cell<LearningWorkspace>(normalise_workspace(undefined));
  readonly loaded = new Cell<boolean>(false);
  readonly library = new Cell<LibraryState>(null);
  /** Set by a successful native read; until then the native copy must not be written over. */
  private native_readable = false;
  /**
   * The text this window last loaded or saved (or is saving): a record that still reads the
   * same is not sent again. Null when unknown, for example after a failed save.
   */
  private last_text: string | null = null;
  private save_count = 0;
  /** The last native save sent, settled once it is answered either way. */
  private sending: Promise<void> = Promise.resolve();
  private starting: Promise<LearningWorkspace> | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly unsaved = new Set<string>();
  private readonly jobs = new Map<string, number>();
  private readonly replaced_listeners = new Set<(ws: LearningWorkspace, why: WorkspaceReplaced) => void>();
  private detach: (() => void) | null = null;
  /** The stored library is being replaced elsewhere: this window's copy must not be written back. */
  private held = false;

  /** The start-up load: the native copy wins; with none stored, a local copy with content is pushed. */
  async load_workspace_at_start(local: LearningWorkspace): Promise<LearningWorkspace> {
    if (!in_desktop_shell()) return local;
    try {
      const reply = await invoke<unknown>('load_workspace');
      if (typeof reply === 'string' && reply !== '') {
        let parsed: unknown;
        try {
          parsed = JSON.parse(reply);
        } catch {
          parsed = undefined;
        }
        // A stored text that is no record is as unreadable as broken JSON.
        if (!is_plain_object(parsed)) {
          this.library.publish({ unreadable: 'the stored record is not valid JSON' });
          return local;
        }
        const native = normalise_workspace(parsed);
        try {
          write_local_workspace(native);
        } catch {
          // A record past local storage's quota (large attachments) is still the one to show and
          // save; only the local mirror goes without it.
        }
        this.native_readable = true;
        this.last_text = saved_text(native);
        return native;
      }
      if (reply !== null && reply !== undefined && reply !== '') {
        this.library.publish({ unreadable: 'the stored record is not text' });
        return local;
      }
    } catch (error) {
      // The local record stands in for an unreadable native one, which is never written over.
      this.library.publish({ unreadable: error_reason(error) });
      return local;
    }
    this.native_readable = true;
    const text = saved_text(local);
    if (workspace_has_content(local)) {
      try {
        await invoke('save_workspace', { json: text });
        this.last_text = text;
      } catch (error) {
        save_health.failed('workspace', error, () => this.save_now());
      }
    } else {
      this.last_text = text;
    }
    return local;
  }

  /**
   * The learner keeps working from this window's copy of an unreadable library: the damaged
   * file is set aside (never written over) and this window's record is saved as the library.
   * Throws what the native side answered when the file could not be moved.
   */
  async keep_working_from_copy(): Promise<void> {
    const moved = await invoke<unknown>('set_aside_damaged_library');
    this.native_readable = true;
    this.last_text = null;
    this.library.publish({ set_aside: typeof moved === 'string' ? moved : null });
    this.save_now();
    await this.sending;
  }

  /**
   * Writes local storage (true when it took the text) and, once the native copy was read, the
   * native store; a record that reads as this window last loaded or saved it is not written.
   */
  persist_workspace(ws: LearningWorkspace): boolean {
    const text = saved_text(ws);
    if (text === this.last_text) return true;
    let written = true;
    try {
      window.localStorage.setItem(WORKSPACE_KEY, text);
    } catch {
      written = false;
    }
    this.last_text = written ? text : null;
    if (this.native_readable && in_desktop_shell()) {
      const count = ++this.save_count;
      this.sending = invoke('save_workspace', { json: text }).then(
        () => {
          if (count === this.save_count) save_health.succeeded('workspace');
          // Nobody to tell when local storage took the record: its change event tells the windows.
          if (!written) emit(WORKSPACE_SAVED_NATIVELY, { from: current_window_label() }).catch(() => {}); // the others read it at their next start
        },
        (error: unknown) => {
          if (count !== this.save_count) return;
          // Unknown what is stored now: the next save sends the record even if it is unchanged.
          this.last_text = null;
          // The record stays in this window (and local storage); the learner is told and the
          // save is tried again, on its own and at the next change.
          save_health.failed('workspace', error, () => this.save_now());
        },
      );
    }
    return written;
  }

  /** Window start: the local record at once, then the start-up load (once per page), then saves. */
  start(): Promise<LearningWorkspace> {
    this.attach();
    if (!this.starting) {
      const local = read_local_workspace();
      this.record.publish(local);
      if (!in_desktop_shell()) {
        this.finish_load(local);
        this.starting = Promise.resolve(local);
      } else {
        this.starting = this.load_workspace_at_start(local).then((ws) => {
          this.finish_load(ws);
          return ws;
        });
      }
    }
    return this.starting;
  }

  /** The view goes away: save what it has and stop listening. */
  stop(): void {
    this.save_now();
    this.detach?.();
    this.detach = null;
  }

  update(change: (ws: LearningWorkspace) => LearningWorkspace): LearningWorkspace {
    const before = this.record.get();
    const after = change(before);
    if (after === before) return before;
    this.note_unsaved(before, after);
    this.record.publish(after);
    if (this.loaded.get()) this.schedule();
    return after;
  }

  /** Marks a course or chat as written by a running job until the returned release is called. */
  mark_job_running(kind: WorkspaceItemKind, id: string): () => void {
    const key = item_key(kind, id);
    this.jobs.set(key, (this.jobs.get(key) ?? 0) + 1);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const left = (this.jobs.get(key) ?? 1) - 1;
      if (left > 0) this.jobs.set(key, left);
      else this.jobs.delete(key);
    };
  }

  /** Views holding editing copies (the learner's name, the tutor profile) refresh them here. */
  on_replaced(listener: (ws: LearningWorkspace, why: WorkspaceReplaced) => void): () => void {
    this.replaced_listeners.add(listener);
    return () => {
      this.replaced_listeners.delete(listener);
    };
  }

  /** Saves the current record now; nothing is saved before the start-up load has finished. */
  save_now(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (!this.loaded.get() || this.held) return;
    if (this.persist_workspace(this.record.get())) this.unsaved.clear();
  }

  /** Saves a pending change now and resolves once the native store has answered the last save. */
  async flush(): Promise<void> {
    this.save_now();
    await this.sending;
  }

  /** Stops (or, after a failed replacement, resumes) every save of this window. */
  hold_saves(held: boolean): void {
    this.held = held;
    if (held && this.timer !== null) clearTimeout(this.timer);
    if (held) this.timer = null;
  }

  adopt(incoming: LearningWorkspace): void {
    if (this.held) return;
    const keep: Keep = (kind, id) => this.unsaved.has(item_key(kind, id)) || this.jobs.has(item_key(kind, id));
    const { workspace, kept_own } = adopt_workspace(this.record.get(), incoming, keep);
    this.record.publish(workspace);
    this.tell_replaced(workspace, 'adopt');
    // Saving a record equal to the stored one would only bounce between the windows.
    if (kept_own && this.loaded.get()) this.schedule();
  }

  /** Another window saved a record local storage could not hold: this one takes it from the native store. */
  async adopt_native(): Promise<void> {
    if (!this.loaded.get()) return;
    try {
      const reply = await invoke<unknown>('load_workspace');
      if (typeof reply !== 'string' || reply === '') return;
      const parsed: unknown = JSON.parse(reply);
      if (is_plain_object(parsed)) this.adopt(normalise_workspace(parsed));
    } catch {
      // an unreadable native record leaves this window's own as it is
    }
  }

  private finish_load(ws: LearningWorkspace): void {
    this.unsaved.clear();
    this.record.publish(ws);
    this.loaded.publish(true);
    this.tell_replaced(ws, 'load');
  }

  private schedule(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.save_now();
    }, SAVE_DELAY_MS);
  }

  private note_unsaved(before: LearningWorkspace, after: LearningWorkspace): void {
    const changed = <T extends { id: string }>(kind: WorkspaceItemKind, old: T[], now: T[]): void => {
      if (old === now) return;
      const previous = new Map(old.map((item) => [item.id, item]));
      for (const item of now) if (previous.get(item.id) !== item) this.unsaved.add(item_key(kind, item.id));
    };
    changed('course', before.courses, after.courses);
    changed('chat', before.generalChats, after.generalChats);
  }

  private tell_replaced(ws: LearningWorkspace, why: WorkspaceReplaced): void {
    for (const listener of [...this.replaced_listeners]) {
      try {
        listener(ws, why);
      } catch {
        // one faulty view must not stop the others
      }
    }
  }

  private attach(): void {
    if (this.detach) return;
    const save = (): void => this.save_now();
    const on_storage = (e: StorageEvent): void => {
      if (e.key !== WORKSPACE_KEY || e.newValue === null) return;
      this.adopt(read_local_workspace());
    };
    window.addEventListener('beforeunload', save);
    document.addEventListener('visibilitychange', save);
    window.addEventListener('storage', on_storage);
    let detached = false;
    const native_saves = listen<{ from?: unknown }>(WORKSPACE_SAVED_NATIVELY, (e) => {
      if (!detached && e.payload?.from !== current_window_label()) void this.adopt_native();
    });
    this.detach = () => {
      detached = true;
      window.removeEventListener('beforeunload', save);
      document.removeEventListener('visibilitychange', save);
      window.removeEventListener('storage', on_storage);
      void native_saves.then((unlisten) => unlisten());
    };
  }
}

/** This window's workspace. */
export const workspace_session = new WorkspaceSession();

export const load_workspace_at_start = (local: LearningWorkspace): Promise<LearningWorkspace> =>
  workspace_session.load_workspace_at_start(local);
export const persist_workspace = (ws: LearningWorkspace): void => {
  workspace_session.persist_workspace(ws);
};
/** Called once by the learning app's frame when it mounts; resolves when the record is loaded. */
export const start_workspace = (): Promise<LearningWorkspace> => workspace_session.start();
export const stop_workspace = (): void => workspace_session.stop();
export const update_workspace = (change: (ws: LearningWorkspace) => LearningWorkspace): LearningWorkspace =>
  workspace_session.update(change);
export const mark_job_running = (kind: WorkspaceItemKind, id: string): (() => void) =>
  workspace_session.mark_job_running(kind, id);

export function use_workspace(): LearningWorkspace {
  return useSyncExternalStore(
    (notify) => workspace_session.record.subscribe(notify),
    () => workspace_session.record.get(),
  );
}

export function use_workspace_loaded(): boolean {
  return useSyncExternalStore(
    (notify) => workspace_session.loaded.subscribe(notify),
    () => workspace_session.loaded.get(),
  );
}

// ---- replacing the stored library (restore, clear all data) ----

type ResetMessage = 'hold' | 'resume' | 'reload';

function tell_every_window(message: ResetMessage): void {
  try {
    const channel = new BroadcastChannel(WORKSPACE_RESET_CHANNEL);
    channel.postMessage(message);
    channel.close();
  } catch {
    // without broadcast channels there are no other windows to tell
  }
}

/** Learning windows follow replacements made in other windows; the result stops listening. */
export function follow_workspace_resets(reload: () => void = () => window.location.reload()): () => void {
  let channel: BroadcastChannel;
  try {
    channel = new BroadcastChannel(WORKSPACE_RESET_CHANNEL);
  } catch {
    return () => {};
  }
  channel.onmessage = (event: MessageEvent) => {
    if (event.data === 'hold') workspace_session.hold_saves(true);
    else if (event.data === 'resume') workspace_session.hold_saves(false);
    else if (event.data === 'reload') {
      workspace_session.hold_saves(true);
      reload();
    }
  };
  return () => channel.close();
}

/**
 * Replaces the stored library (`replace` does the storing) while no learning window may write its
 * own copy back: every window holds its saves first, and after a success every window, this one
 * included, reloads without its unload save. A failure lets the windows save again.
 */
export async function replace_stored_workspace(
  replace: () => Promise<void>,
  reload: () => void = () => window.location.reload(),
): Promise<void> {
  workspace_session.hold_saves(true);
  tell_every_window('hold');
  try {
    await replace();
  } catch (error) {
    workspace_session.hold_saves(false);
    tell_every_window('resume');
    throw error;
  }
  tell_every_window('reload');
  reload();
}

/** Stores a restored library as the learning workspace, natively and in local storage. */
export async function store_restored_workspace(ws: LearningWorkspace): Promise<void> {
  const text = saved_text(ws);
  if (in_desktop_shell()) await invoke('save_workspace', { json: text });
  window.localStorage.setItem(WORKSPACE_KEY, text);
}
