/**
 * Handing a tab from one learning window to another by dragging. The drag data does not always
 * survive between two web views, so the dragged tab is also written to local storage (the drag
 * record); the window that takes it claims the record and tells the others on a broadcast
 * channel, and the window it came from closes its copy.
 */
import { cursor_position, in_desktop_shell, window_inner_position } from '../host';
import { read_tab, type Tab } from './tabs';

export const TAB_DRAG_TYPE = 'application/x-quillmoor-tab';
export const TAB_DRAG_KEY = 'quillmoor-tab-drag';
export const TAB_CHANNEL = 'quillmoor-tabs';

export interface TabDragRecord {
  tab: Tab;
  fromWindow: string;
  claimedBy?: string;
}

export interface TabTakenMessage {
  type: 'tab-taken';
  tabId: string;
  fromWindow: string;
  toWindow: string;
}

function read_drag(value: unknown): TabDragRecord | null {
  if (typeof value !== 'object' || value === null) return null;
  const { tab, fromWindow, claimedBy } = value as Record<string, unknown>;
  const read = read_tab(tab);
  if (!read || typeof fromWindow !== 'string') return null;
  return typeof claimedBy === 'string' ? { tab: read, fromWindow, claimedBy } : { tab: read, fromWindow };
}

export function save_tab_drag(record: TabDragRecord): void {
  try {
    window.localStorage.setItem(TAB_DRAG_KEY, JSON.stringify(record));
  } catch {
    // the drag data still carries the tab within reach of this window
  }
}

export function read_tab_drag(): TabDragRecord | null {
  try {
    const text = window.localStorage.getItem(TAB_DRAG_KEY);
    return text === null ? null : read_drag(JSON.parse(text));
  } catch {
    return null;
  }
}

export function clear_tab_drag(): void {
  try {
    window.localStorage.removeItem(TAB_DRAG_KEY);
  } catch {
    // nothing to clear then
  }
}

export function broadcast_tab_message(message: TabTakenMessage): void {
  try {
    const channel = new BroadcastChannel(TAB_CHANNEL);
    channel.postMessage(message);
    channel.close();
  } catch {
    // the other window keeps its copy of the tab
  }
}

/** Calls `on_taken` with the tab id whenever another window took one of this window's tabs. */
export function listen_tab_taken(window_id: string, on_taken: (tab_id: string) => void): () => void {
  let channel: BroadcastChannel;
  try {
    channel = new BroadcastChannel(TAB_CHANNEL);
  } catch {
    return () => {};
  }
  channel.onmessage = (event: MessageEvent) => {
    const message = event.data as Partial<TabTakenMessage> | null;
    // A window reordering its own strip claims the drag for itself: that tab stays.
    if (
      message?.type === 'tab-taken' &&
      message.fromWindow === window_id &&
      message.toWindow !== window_id &&
      typeof message.tabId === 'string'
    ) {
      on_taken(message.tabId);
    }
  };
  return () => channel.close();
}

/**
 * Takes the dragged tab for `window_id`: marks the record as claimed by it, tells the window
 * the tab came from, and gives the tab; null when no tab is being dragged.
 */
export function claim_dragged_tab(window_id: string): Tab | null {
  const record = read_tab_drag();
  if (!record) return null;
  save_tab_drag({ ...record, claimedBy: window_id });
  broadcast_tab_message({ type: 'tab-taken', tabId: record.tab.id, fromWindow: record.fromWindow, toWindow: window_id });
  return record.tab;
}

// ---- the tab strip's side of a drag ---------------------------------------------------------

/** The drag data of a dragged tab: the tab and its window as JSON, and its title as text. */
export function set_tab_drag_data(data: DataTransfer, tab: Tab, from_window: string, title: string): void {
  data.effectAllowed = 'move';
  data.setData(TAB_DRAG_TYPE, JSON.stringify({ tab, fromWindow: from_window }));
  data.setData('text/plain', title);
}

/** The tab and window from drag data; null when absent or unreadable. */
export function read_tab_drag_data(data: DataTransfer | null): { tab: Tab; fromWindow: string } | null {
  try {
    const text = data?.getData(TAB_DRAG_TYPE);
    if (!text) return null;
    const read = read_drag(JSON.parse(text));
    return read && { tab: read.tab, fromWindow: read.fromWindow };
  } catch {
    return null;
  }
}

/** The index of the first tab whose middle lies right of the pointer, or the end. */
export function drop_slot(pointer_x: number, tab_boxes: ReadonlyArray<{ left: number; width: number }>): number {
  const index = tab_boxes.findIndex((box) => box.left + box.width / 2 > pointer_x);
  return index < 0 ? tab_boxes.length : index;
}

/** What a window's tab operations offer a drag. */
export interface TabDragTarget {
  window_id: string;
  move_tab: (from: number, to: number) => void;
  receive_tab: (tab: Tab, index: number) => void;
  detach_tab: (tab: Tab, screen_x: number, screen_y: number) => void;
}

/** One drag of one tab out of this window's strip, from drag start to drag end. */
export interface TabDragSource {
  tab: Tab;
  index: number;
  dropped_here: boolean;
}

/** Drag start: puts the tab on the drag data and in the drag record. */
export function start_tab_drag(data: DataTransfer, target: TabDragTarget, tab: Tab, index: number, title: string): TabDragSource {
  set_tab_drag_data(data, tab, target.window_id, title);
  save_tab_drag({ tab, fromWindow: target.window_id });
  return { tab, index, dropped_here: false };
}

/**
 * A drop on this window's strip at `slot`. A tab from this window is moved (and the record
 * claimed so that its drag end does not detach it); one from another window is claimed, which
 * tells that window to close its copy, and received here.
 */
export function drop_tab(data: DataTransfer | null, target: TabDragTarget, slot: number, source: TabDragSource | null): void {
  if (source) source.dropped_here = true;
  const payload = read_tab_drag_data(data);
  const record = read_tab_drag();
  const from_window = payload?.fromWindow ?? record?.fromWindow;
  if (!payload && !record) return;
  if (from_window === target.window_id) {
    if (source && source.index !== slot) target.move_tab(source.index, slot > source.index ? slot - 1 : slot);
    claim_dragged_tab(target.window_id);
    return;
  }
  const tab = claim_dragged_tab(target.window_id) ?? payload?.tab;
  if (tab) target.receive_tab(tab, slot);
}

export interface PointerAtEnd {
  clientX: number;
  clientY: number;
  screenX: number;
  screenY: number;
}

/**
 * Where the pointer was released. The web view reports a drag that ends outside its window at
 * the drag image rather than at the pointer, so inside the desktop shell the pointer is asked
 * of the shell and placed against the window's client area; a browser's event is taken as it is.
 */
export async function pointer_at_drag_end(event: PointerAtEnd): Promise<PointerAtEnd> {
  const own = { clientX: event.clientX, clientY: event.clientY, screenX: event.screenX, screenY: event.screenY };
  if (!in_desktop_shell()) return own;
  try {
    const [pointer, origin] = await Promise.all([cursor_position(), window_inner_position()]);
    if (!pointer || !origin) return own;
    return { clientX: pointer.x - origin.x, clientY: pointer.y - origin.y, screenX: pointer.x, screenY: pointer.y };
  } catch {
    return own;
  }
}

/** How long a drag end outside the window waits for another window's claim to arrive. */
export const CLAIM_WAIT_MS = 600;
const CLAIM_POLL_MS = 50;

const claimed_elsewhere = (window_id: string): boolean => {
  const claimed_by = read_tab_drag()?.claimedBy;
  return claimed_by !== undefined && claimed_by !== window_id;
};

async function wait_for_claim(window_id: string, wait_ms: number): Promise<boolean> {
  for (let waited = 0; waited < wait_ms; waited += CLAIM_POLL_MS) {
    if (claimed_elsewhere(window_id)) return true;
    await new Promise((resolve) => setTimeout(resolve, CLAIM_POLL_MS));
  }
  return claimed_elsewhere(window_id);
}

/**
 * Drag end in the window the tab came from: a tab claimed by another window is left to the
 * "tab-taken" message; one released outside this window's client area that nobody claims (a
 * drop on another window may be a moment late to say so) is detached into a new window.
 */
export async function end_tab_drag(
  target: TabDragTarget,
  source: TabDragSource,
  pointer: PointerAtEnd,
  claim_wait_ms = CLAIM_WAIT_MS,
): Promise<void> {
  const claimed = read_tab_drag()?.claimedBy !== undefined;
  const outside =
    pointer.clientX < 0 ||
    pointer.clientY < 0 ||
    pointer.clientX > window.innerWidth ||
    pointer.clientY > window.innerHeight;
  if (!claimed && !source.dropped_here && outside && !(await wait_for_claim(target.window_id, claim_wait_ms))) {
    target.detach_tab(source.tab, pointer.screenX, pointer.screenY);
  }
  clear_tab_drag();
}

// The tab strip's names for the same record operations.
export const write_tab_drag = save_tab_drag;
export const claim_tab_drag = claim_dragged_tab;
