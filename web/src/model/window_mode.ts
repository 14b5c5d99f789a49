/**
 * Which application a window shows and which learning window it is, both read from the page's
 * start address, and the per-window names of the settings that the workspace and study windows
 * keep apart from the learning app.
 */

export type WindowMode = 'main' | 'workspace' | 'study';

const MODES: readonly WindowMode[] = ['main', 'workspace', 'study'];

function start_query(): URLSearchParams {
  if (typeof window === 'undefined') return new URLSearchParams();
  return new URLSearchParams(window.location.search);
}

/** A query value of the start address ("" when absent). */
export function start_param(name: 'root' | 'doc' | 'mode' | 'window' | 'opened'): string {
  return start_query().get(name) ?? '';
}

/** "main", "workspace" or "study" from the `mode` query key; anything else is "main". */
export function current_window_mode(): WindowMode {
  const mode = start_param('mode');
  return MODES.includes(mode as WindowMode) ? (mode as WindowMode) : 'main';
}

/** The learning window's id: the `window` query key of a pop-out window, else "main". */
export function current_window_id(): string {
  return start_param('window') || 'main';
}

/** A pop-out window's id, which is also its label. */
export function new_window_id(): string {
  return `win-${crypto.randomUUID()}`;
}

/** The plain key in a "main" window; the key, "::" and the mode in the workspace and study windows. */
export function window_scoped_key(key: string, mode: WindowMode = current_window_mode()): string {
  return mode === 'main' ? key : `${key}::${mode}`;
}

function local_text(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/**
 * A window-scoped value: the window's own key first and, in the workspace and study windows,
 * the learning app's plain key while the own key holds nothing. Local storage unless `get`
 * says where else to look; null when neither key holds anything.
 */
export function read_window_scoped<T = string>(
  key: string,
  get: (name: string) => T | null | undefined = local_text as (name: string) => T | null,
  mode: WindowMode = current_window_mode(),
): T | null {
  const holds = (value: T | null | undefined): value is T => value !== null && value !== undefined && value !== '';
  const own = get(window_scoped_key(key, mode));
  if (holds(own)) return own;
  if (mode === 'main') return null;
  const shared = get(key);
  return holds(shared) ? shared : null;
}

/** Writes a window-scoped local-storage value under the window's own key; failures are ignored. */
export function write_window_scoped(key: string, value: string, mode: WindowMode = current_window_mode()): void {
  try {
    window.localStorage.setItem(window_scoped_key(key, mode), value);
  } catch {
    // a full or blocked local storage keeps the value for this page only
  }
}

// The names the learning window's appearance code uses for the same two operations.
export const window_mode = current_window_mode;
export const window_storage_key = window_scoped_key;
