/**
 * The registry of the learning app's windows, shared by every window of the page's origin
 * through local storage: which pop-out windows exist, their tabs and where they stand. Every
 * write rewrites the whole text from a fresh read, so the last writer wins.
 */

import { read_tab, type Tab } from './tabs';

export interface WindowRecord {
  id: string;
  tabs: Tab[];
  activeTabId: string;
  lastSeen?: number;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
}

export interface WindowRegistry {
  rememberWindows: boolean;
  windows: WindowRecord[];
  quitting: boolean;
}

export const WINDOW_REGISTRY_KEY = 'quillmoor-windows';
/** Records not refreshed for this long before the newest one are left over from a crash. */
export const STALE_RECORD_MS = 45_000;

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function is_number(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function read_record(value: unknown): WindowRecord | null {
  if (!is_object(value)) return null;
  const { id, activeTabId, tabs } = value;
  if (typeof id !== 'string' || typeof activeTabId !== 'string' || !Array.isArray(tabs)) return null;
  const read = tabs.map(read_tab);
  if (read.some((tab) => tab === null)) return null;
  const record: WindowRecord = { id, tabs: read as Tab[], activeTabId };
  for (const field of ['lastSeen', 'x', 'y', 'width', 'height'] as const) {
    if (is_number(value[field])) record[field] = value[field];
  }
  return record;
}

function empty_registry(): WindowRegistry {
  return { rememberWindows: true, windows: [], quitting: false };
}

export function read_window_registry(): WindowRegistry {
  let raw: unknown;
  try {
    const text = window.localStorage.getItem(WINDOW_REGISTRY_KEY);
    if (text === null) return empty_registry();
    raw = JSON.parse(text);
  } catch {
    return empty_registry();
  }
  if (!is_object(raw)) return empty_registry();
  const windows = Array.isArray(raw.windows) ? raw.windows.map(read_record).filter((r) => r !== null) : [];
  return { rememberWindows: raw.rememberWindows !== false, windows, quitting: raw.quitting === true };
}

export function write_window_registry(registry: WindowRegistry): void {
  try {
    window.localStorage.setItem(WINDOW_REGISTRY_KEY, JSON.stringify(registry));
  } catch {
    // the registry is a convenience; a window that cannot write it is simply not remembered
  }
}

function update(change: (registry: WindowRegistry) => WindowRegistry): WindowRegistry {
  const next = change(read_window_registry());
  write_window_registry(next);
  return next;
}

export type WindowRecordFields = Pick<WindowRecord, 'id'> & Partial<Omit<WindowRecord, 'id'>>;

/** Merges the fields into the record with that id, or appends a new one; `lastSeen` defaults to now. */
export function upsert_window_record(fields: WindowRecordFields, now: number = Date.now()): WindowRegistry {
  return update((registry) => {
    const given = { ...fields, lastSeen: fields.lastSeen ?? now };
    const index = registry.windows.findIndex((record) => record.id === fields.id);
    const windows = [...registry.windows];
    if (index >= 0) windows[index] = { ...windows[index], ...given };
    else windows.push({ tabs: [], activeTabId: '', ...given });
    return { ...registry, windows };
  });
}

export function remove_window_record(id: string): WindowRegistry {
  return update((registry) => ({ ...registry, windows: registry.windows.filter((record) => record.id !== id) }));
}

export function set_remember_windows(remember: boolean): WindowRegistry {
  return update((registry) => ({ ...registry, rememberWindows: remember }));
}

export function mark_quitting(): WindowRegistry {
  return update((registry) => ({ ...registry, quitting: true }));
}

export function find_window_record(id: string): WindowRecord | undefined {
  return read_window_registry().windows.find((record) => record.id === id);
}

/**
 * Keeps the main window's record and every record refreshed within 45 s of the newest one
 * (the others belong to windows whose page ended without saying so), and ends a quit.
 */
export function prune_window_records(): WindowRegistry {
  return update((registry) => {
    const seen = registry.windows.map((record) => record.lastSeen).filter(is_number);
    const newest = seen.length > 0 ? Math.max(...seen) : 0;
    const windows = registry.windows.filter(
      (record) => record.id === 'main' || (is_number(record.lastSeen) && newest - record.lastSeen <= STALE_RECORD_MS),
    );
    return { ...registry, windows, quitting: false };
  });
}

/** The learning window's name for `upsert_window_record`. */
export const save_window_record = upsert_window_record;
