/**
 * Remembering the learning app's windows: each learning window keeps its registry record fresh
 * while it lives and settles it when its page goes; the main window prunes the registry at start
 * and reopens the remembered pop-out windows.
 */
import { useEffect, useRef } from 'react';
import { current_window_bounds, on_own_window_closing, open_tab_window, type WindowBounds } from './window_ops';
import {
  mark_quitting,
  prune_window_records,
  read_window_registry,
  remove_window_record,
  upsert_window_record,
  write_window_registry,
  type WindowRecord,
} from './window_registry';
import type { Tab } from './tabs';

export const HEARTBEAT_MS = 2_000;
export const TABS_CHANGED_DELAY_MS = 200;
/** Where a remembered window without a stored position opens. */
const REOPEN_AT = 80;

let main_started = false;

/** Once per page of the main window: prune the registry, then reopen the remembered windows. */
export function start_main_window(): void {
  if (main_started) return;
  main_started = true;
  const registry = prune_window_records();
  if (!registry.rememberWindows) return;
  for (const record of registry.windows) {
    if (record.id !== 'main') void open_tab_window(record, REOPEN_AT, REOPEN_AT);
  }
}

/** Tests load several "pages" in one. */
export function reset_main_start_for_tests(): void {
  main_started = false;
}

/** The record a window writes of itself. */
function own_record(window_id: string, tabs: Tab[], active_tab_id: string, bounds: WindowBounds | null): WindowRecord {
  return { id: window_id, tabs, activeTabId: active_tab_id, lastSeen: Date.now(), ...(bounds ?? {}) };
}

/** Whether a window's heartbeat writes its record: the main window always, the others while they have one. */
function keeps_record(window_id: string): boolean {
  const registry = read_window_registry();
  return window_id === 'main' || registry.quitting || registry.windows.some((record) => record.id === window_id);
}

/** What a learning window does with its record as its page goes. */
export function settle_window_record(record: WindowRecord): void {
  if (record.id === 'main') {
    mark_quitting();
    const registry = upsert_window_record(record);
    if (!registry.rememberWindows) {
      const main = registry.windows.find((r) => r.id === 'main') ?? record;
      write_window_registry({ rememberWindows: false, windows: [main], quitting: false });
    }
    return;
  }
  const registry = read_window_registry();
  if (registry.quitting && registry.rememberWindows) upsert_window_record(record);
  else remove_window_record(record.id);
}

export interface WindowMemory {
  /** Stops the heartbeat for good: the window is going away. */
  mark_closing(): void;
}

/**
 * Keeps this learning window's registry record fresh: 200 ms after its tabs change and every
 * 2 s, unless the window is closing; settles the record once when the page goes.
 */
export function use_window_memory(window_id: string, tabs: Tab[], active_tab_id: string): WindowMemory {
  const closing = useRef(false);
  const bounds = useRef<WindowBounds | null>(null);
  const latest = useRef({ tabs, active_tab_id });
  latest.current = { tabs, active_tab_id };

  const beat = useRef(async () => {
    if (closing.current) return;
    bounds.current = await current_window_bounds();
    if (closing.current || !keeps_record(window_id)) return;
    upsert_window_record(own_record(window_id, latest.current.tabs, latest.current.active_tab_id, bounds.current));
  });

  const memory = useRef<WindowMemory>({
    mark_closing: () => {
      closing.current = true;
    },
  });

  useEffect(() => {
    const timer = window.setTimeout(() => void beat.current(), TABS_CHANGED_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [tabs, active_tab_id]);

  useEffect(() => {
    const timer = window.setInterval(() => void beat.current(), HEARTBEAT_MS);
    const settle = (): void => {
      if (closing.current) return;
      closing.current = true;
      settle_window_record(own_record(window_id, latest.current.tabs, latest.current.active_tab_id, bounds.current));
    };
    window.addEventListener('pagehide', settle);
    const off_closing = on_own_window_closing(settle);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener('pagehide', settle);
      off_closing();
    };
  }, [window_id]);

  return memory.current;
}
