/**
 * The learning window's tabs: the tab record every window, the registry and the drag protocol
 * share, and the operations on one window's list. Each operation takes the list and gives a new
 * one; what a change means outside the list (showing a view, stopping a job, closing a window)
 * is the frame's business.
 */
import type { LearningWorkspace } from '../model/workspace';

export type TabKind = 'new-topic' | 'module' | 'chat' | 'album';

export const TAB_KINDS: readonly TabKind[] = ['new-topic', 'module', 'chat', 'album'];

/** One open view of the learning app. */
export interface Tab {
  /** Unique among the windows; it survives moves between windows and reopening. */
  id: string;
  kind: TabKind;
  pinned: boolean;
  /** The tab's own model; absent means the window's selection. */
  modelId?: string;
  courseId?: string;
  moduleNumber?: number;
  chatId?: string;
  playlistId?: string;
}

/** The tab strip's name for the same record. */
export type BrowserTab = Tab;

/** What a tab points at: the record without id, pin and model. */
export type TabTarget = Pick<Tab, 'kind' | 'courseId' | 'moduleNumber' | 'chatId' | 'playlistId'>;

/** One window's tabs: the ordered list (pinned first), the active id and the recently closed tabs. */
export interface TabList {
  tabs: Tab[];
  activeTabId: string;
  /** Most recent first, at most `REOPEN_LIMIT`, no two with one id; page memory only. */
  closed: Tab[];
}

export const REOPEN_LIMIT = 10;

const TARGET_FIELDS = ['courseId', 'moduleNumber', 'chatId', 'playlistId'] as const;

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A stored tab, or null when it lacks a text id, a known kind or a true/false `pinned`. */
export function read_tab(value: unknown): Tab | null {
  if (!is_object(value)) return null;
  const { id, kind, pinned } = value;
  if (typeof id !== 'string' || !TAB_KINDS.includes(kind as TabKind) || typeof pinned !== 'boolean') return null;
  const tab: Tab = { id, kind: kind as TabKind, pinned };
  if (typeof value.modelId === 'string') tab.modelId = value.modelId;
  if (typeof value.courseId === 'string') tab.courseId = value.courseId;
  if (typeof value.moduleNumber === 'number' && Number.isFinite(value.moduleNumber)) tab.moduleNumber = value.moduleNumber;
  if (typeof value.chatId === 'string') tab.chatId = value.chatId;
  if (typeof value.playlistId === 'string') tab.playlistId = value.playlistId;
  return tab;
}

/** True when two tabs show the same module, chat or album; new-topic tabs never do. */
export function same_tab_target(a: TabTarget, b: TabTarget): boolean {
  if (a.kind !== b.kind) return false;
  switch (a.kind) {
    case 'module':
      return a.courseId === b.courseId && a.moduleNumber === b.moduleNumber;
    case 'chat':
      return a.chatId === b.chatId;
    case 'album':
      return a.playlistId === b.playlistId;
    default:
      return false;
  }
}

/** The target's own fields; those it lacks stay absent. */
export function tab_target(target: TabTarget): TabTarget {
  const out: TabTarget = { kind: target.kind };
  for (const field of TARGET_FIELDS) {
    if (target[field] !== undefined) (out as Record<string, unknown>)[field] = target[field];
  }
  return out;
}

/** A new unpinned tab on the target, with the model when one is given. */
export function new_tab(target: TabTarget, model_id?: string): Tab {
  const tab: Tab = { id: crypto.randomUUID(), pinned: false, ...tab_target(target) };
  if (model_id) tab.modelId = model_id;
  return tab;
}

export function new_topic_tab(): Tab {
  return new_tab({ kind: 'new-topic' });
}

/** The title a tab shows in the strip and the busy line. */
export function tab_title(tab: TabTarget, ws: Pick<LearningWorkspace, 'courses' | 'generalChats' | 'playlists'>): string {
  switch (tab.kind) {
    case 'chat':
      return ws.generalChats.find((c) => c.id === tab.chatId)?.title || 'Chat';
    case 'album':
      return ws.playlists.find((a) => a.id === tab.playlistId)?.name || 'Album';
    case 'module': {
      const course = ws.courses.find((c) => c.id === tab.courseId);
      const module = course?.modules.find((m) => m.number === tab.moduleNumber);
      const topic = course?.topic ?? '';
      const title = module?.title ?? '';
      if (course && module && topic && title) return `${topic}: ${title}`;
      return title || topic || 'Module';
    }
    default:
      return 'New topic';
  }
}

// ---- operations on one window's list --------------------------------------------------------

const clamp = (value: number, low: number, high: number): number => Math.min(Math.max(value, low), high);

const pinned_count = (tabs: readonly Tab[]): number => tabs.filter((t) => t.pinned).length;

function inserted(tabs: readonly Tab[], index: number, tab: Tab): Tab[] {
  const out = [...tabs];
  out.splice(index, 0, tab);
  return out;
}

/** The active tab: the one with the active id, else the first. */
export function active_tab(list: Pick<TabList, 'tabs' | 'activeTabId'>): Tab | undefined {
  return list.tabs.find((t) => t.id === list.activeTabId) ?? list.tabs[0];
}

export function activate(list: TabList, id: string): TabList {
  return list.tabs.some((t) => t.id === id) && list.activeTabId !== id ? { ...list, activeTabId: id } : list;
}

/** The active tab takes the target, keeping its id, pin and model; without one a new tab is appended. */
export function open_in_current_tab(list: TabList, target: TabTarget): { list: TabList; tab: Tab } {
  const current = list.tabs.find((t) => t.id === list.activeTabId);
  if (!current) {
    const tab = new_tab(target);
    return { list: { ...list, tabs: [...list.tabs, tab], activeTabId: tab.id }, tab };
  }
  const tab: Tab = { id: current.id, pinned: current.pinned, ...tab_target(target) };
  if (current.modelId !== undefined) tab.modelId = current.modelId;
  return { list: { ...list, tabs: list.tabs.map((t) => (t === current ? tab : t)) }, tab };
}

/** Unless forced, the first tab on the same target is activated; otherwise a new tab is appended and activated. */
export function open_or_focus_tab(list: TabList, target: TabTarget, force_new: boolean, model_id?: string): { list: TabList; tab: Tab } {
  const here = force_new ? undefined : list.tabs.find((t) => same_tab_target(t, target));
  if (here) return { list: activate(list, here.id), tab: here };
  const tab = new_tab(target, model_id);
  return { list: { ...list, tabs: [...list.tabs, tab], activeTabId: tab.id }, tab };
}

/** The tab goes to the front of the recently closed list, which keeps one entry per id and ten at most. */
export function remember_closed(closed: readonly Tab[], tab: Tab): Tab[] {
  return [tab, ...closed.filter((t) => t.id !== tab.id)].slice(0, REOPEN_LIMIT);
}

/**
 * Closes a tab. When it was the last one the list is left empty unless a replacement is given
 * (the main window's new-topic tab). A closed active tab hands over to the tab that stood just
 * before it, or to the new first tab.
 */
export function close_tab_in(list: TabList, id: string, replacement?: Tab): { list: TabList; closed: Tab | null } {
  const index = list.tabs.findIndex((t) => t.id === id);
  if (index < 0) return { list, closed: null };
  const closed_tab = list.tabs[index];
  const closed = remember_closed(list.closed, closed_tab);
  const tabs = list.tabs.filter((t) => t.id !== id);
  if (tabs.length === 0) {
    return {
      list: replacement ? { tabs: [replacement], activeTabId: replacement.id, closed } : { tabs: [], activeTabId: '', closed },
      closed: closed_tab,
    };
  }
  const activeTabId = list.activeTabId === id ? tabs[Math.max(0, index - 1)].id : list.activeTabId;
  return { list: { tabs, activeTabId, closed }, closed: closed_tab };
}

/** The most recently closed tab comes back at the end, unchanged, and is activated. */
export function reopen_closed_tab(list: TabList): { list: TabList; tab: Tab | null } {
  const [tab, ...rest] = list.closed;
  if (!tab) return { list, tab: null };
  return { list: { tabs: [...list.tabs.filter((t) => t.id !== tab.id), tab], activeTabId: tab.id, closed: rest }, tab };
}

/** The tab one after (1) or before (-1) the active one, wrapping; nothing with fewer than two tabs. */
export function step_tab(list: TabList, step: 1 | -1): TabList {
  if (list.tabs.length < 2) return list;
  // With no active tab the count starts from -1: the next tab is the first.
  const index = list.tabs.findIndex((t) => t.id === list.activeTabId);
  const next = list.tabs[(index + step + list.tabs.length) % list.tabs.length];
  return activate(list, next.id);
}

/** Pinning puts a tab at the end of the pinned block; unpinning at the start of the unpinned tabs. */
export function toggle_tab_pin(list: TabList, id: string): TabList {
  const tab = list.tabs.find((t) => t.id === id);
  if (!tab) return list;
  const others = list.tabs.filter((t) => t !== tab);
  return { ...list, tabs: inserted(others, pinned_count(others), { ...tab, pinned: !tab.pinned }) };
}

/** Moves a tab within the list; a pinned tab never leaves the pinned block, an unpinned one never enters it. */
export function move_tab(list: TabList, from: number, to: number): TabList {
  if (from === to || from < 0 || from >= list.tabs.length) return list;
  const tab = list.tabs[from];
  const rest = list.tabs.filter((_, i) => i !== from);
  const p = pinned_count(rest);
  let slot = clamp(to, 0, rest.length);
  slot = tab.pinned ? Math.min(slot, p) : Math.max(slot, p);
  return { ...list, tabs: inserted(rest, slot, tab) };
}

/** A tab from another window: one already here (same id or target) is activated instead of adding a second. */
export function receive_tab(list: TabList, tab: Tab, index: number): { list: TabList; tab: Tab } {
  const here = list.tabs.find((t) => t.id === tab.id || same_tab_target(t, tab));
  if (here) return { list: activate(list, here.id), tab: here };
  return {
    list: { ...list, tabs: inserted(list.tabs, clamp(index, 0, list.tabs.length), tab), activeTabId: tab.id },
    tab,
  };
}

/** Drops every tab's model that is not in the list. */
export function drop_unlisted_models(tabs: Tab[], models: readonly string[]): Tab[] {
  if (!tabs.some((t) => t.modelId !== undefined && !models.includes(t.modelId))) return tabs;
  return tabs.map((t) => {
    if (t.modelId === undefined || models.includes(t.modelId)) return t;
    const { modelId: _dropped, ...rest } = t;
    return rest;
  });
}

// ---- a window's first tabs ------------------------------------------------------------------

export interface WindowStart {
  window_id: string;
  /** The window's registry record's tabs and active id, when it has one. */
  record: { tabs: Tab[]; activeTabId: string } | undefined;
  remember_windows: boolean;
  continue_on_launch: boolean;
  /** Opened during this run to show a tab (detached, received or "open in new window"). */
  opened_for_tab: boolean;
  workspace: Pick<LearningWorkspace, 'viewMode' | 'activeGeneralChatId' | 'libraryTab' | 'activePlaylistId' | 'activeCourseId' | 'currentModule'>;
}

/**
 * The tabs a learning window starts with: its record's tabs when it has some, is not the main
 * window or remembers windows, and either continues where the learner left off or was opened
 * now to show a tab; otherwise one tab for what the workspace showed last (when continuing), or
 * a new-topic tab.
 */
export function initial_tabs_for_window(start: WindowStart): Pick<TabList, 'tabs' | 'activeTabId'> {
  const { record, workspace: ws } = start;
  if (
    record &&
    record.tabs.length > 0 &&
    (start.window_id !== 'main' || start.remember_windows) &&
    (start.continue_on_launch || start.opened_for_tab)
  ) {
    const active = record.tabs.some((t) => t.id === record.activeTabId) ? record.activeTabId : record.tabs[0].id;
    return { tabs: record.tabs, activeTabId: active };
  }
  let target: TabTarget = { kind: 'new-topic' };
  if (start.continue_on_launch) {
    if (ws.viewMode === 'general' && ws.activeGeneralChatId) target = { kind: 'chat', chatId: ws.activeGeneralChatId };
    else if (ws.libraryTab === 'playlists') target = tab_target({ kind: 'album', playlistId: ws.activePlaylistId ?? undefined });
    else if (ws.viewMode === 'curriculum' && ws.activeCourseId)
      target = { kind: 'module', courseId: ws.activeCourseId, moduleNumber: ws.currentModule };
  }
  const tab = new_tab(target);
  return { tabs: [tab], activeTabId: tab.id };
}
