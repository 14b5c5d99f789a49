/**
 * Opening, focusing and closing the program's windows from the page. Inside the desktop shell
 * these are the shell's window operations; in a plain browser they are pop-ups and
 * window.close(). Creation failures go to the console only.
 */
import {
  before_own_window_closes,
  create_webview_window,
  current_window_label,
  destroy_window,
  focus_window,
  get_all_windows,
  in_desktop_shell,
  run_closing_steps,
  window_outer_position,
  window_outer_size,
} from '../host';
import type { WindowRecord } from './window_registry';

export const STUDY_WINDOW = 'tessellon-study';
// The workspace window's opening and events belong to the workspace's own page code.
export {
  announce_devmode_changed,
  DEVMODE_CHANGED_EVENT,
  open_workspace_window,
  OPEN_PROJECT_EVENT,
  WORKSPACE_WINDOW,
} from '../workspace/commands';
import { open_learning_app } from '../workspace/commands';

export interface WindowBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

function page_path(): string {
  return window.location.pathname;
}

function popup(url: string, name: string, width: number, height: number, x?: number, y?: number): void {
  const place = x === undefined || y === undefined ? '' : `,left=${x},top=${y}`;
  window.open(url, name, `popup=yes,width=${width},height=${height}${place}`);
}

async function window_exists(label: string): Promise<boolean> {
  try {
    return (await get_all_windows()).includes(label);
  } catch {
    return false;
  }
}

// ---- closing ------------------------------------------------------------------------------

/**
 * Runs `step` when this page closes its own window. The shell tears a window down without
 * unloading its page, so a step that must run before the page goes (such as the window
 * registry's) registers here as well as for the unload.
 */
export function on_own_window_closing(step: () => void): () => void {
  return before_own_window_closes(step);
}

/**
 * Destroys this window (falling back to closing it) once its closing steps have finished their
 * work, within a bound; a plain browser closes its window.
 */
export async function close_current_window(): Promise<void> {
  await run_closing_steps();
  if (!in_desktop_shell()) {
    window.close();
    return;
  }
  await destroy_window(current_window_label()).catch(() => {});
}

/** Destroys every other window, then this one; failures are ignored. */
export async function quit_all_windows(): Promise<void> {
  const own = current_window_label();
  const labels = await get_all_windows().catch(() => [] as string[]);
  for (const label of labels) {
    if (label !== own) await destroy_window(label).catch(() => {});
  }
  await close_current_window();
}

/** This window's outer position and size; the browser's idea of it when the shell has none. */
export async function current_window_bounds(): Promise<WindowBounds> {
  const browser: WindowBounds = {
    x: window.screenX,
    y: window.screenY,
    width: window.outerWidth,
    height: window.outerHeight,
  };
  if (!in_desktop_shell()) return browser;
  try {
    const [position, size] = await Promise.all([window_outer_position(), window_outer_size()]);
    if (!position || !size) return browser;
    return { x: position.x, y: position.y, width: size.width, height: size.height };
  } catch {
    return browser;
  }
}

// ---- pop-out tab windows ----------------------------------------------------------------

/** Labels this page has asked the shell for; a page never asks twice for one label. */
const requested_labels = new Set<string>();

function given(value: number | undefined): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** The start-address key of a pop-out window opened during this run to show a tab. */
export const OPENED_FOR_TAB_PARAM = 'opened';

/**
 * Opens (or focuses) the pop-out learning window of a record; dx, dy is the default position.
 * `for_tab` marks a window opened now to show its tab (detached, received, "open in new
 * window"), which shows it whatever the learner chose for reopening windows at start.
 */
export async function open_tab_window(record: WindowRecord, dx: number, dy: number, for_tab = false): Promise<void> {
  const width = Math.round(given(record.width) && record.width > 0 ? record.width : 980);
  const height = Math.round(given(record.height) && record.height > 0 ? record.height : 720);
  const x = Math.round(given(record.x) ? record.x : dx - 48);
  const y = Math.round(given(record.y) ? record.y : dy - 18);
  const url = `${page_path()}?window=${encodeURIComponent(record.id)}${for_tab ? `&${OPENED_FOR_TAB_PARAM}=tab` : ''}`;
  if (!in_desktop_shell()) {
    popup(url, record.id, width, height, x, y);
    return;
  }
  if (await window_exists(record.id)) {
    await focus_window(record.id).catch(() => {});
    return;
  }
  if (requested_labels.has(record.id)) return;
  requested_labels.add(record.id);
  try {
    await create_webview_window({
      label: record.id,
      url,
      title: 'Interactive AI Tutor',
      decorations: false,
      shadow: true,
      width,
      height,
      x,
      y,
      focus: true,
    });
  } catch (error) {
    console.error('Could not open tab window', error);
  }
}

// ---- the secondary windows ------------------------------------------------------------------

export async function open_study_window(): Promise<void> {
  const url = `${page_path()}?mode=study`;
  if (!in_desktop_shell()) {
    popup(url, STUDY_WINDOW, 1120, 880);
    return;
  }
  if (await window_exists(STUDY_WINDOW)) {
    await focus_window(STUDY_WINDOW).catch(() => {});
    return;
  }
  try {
    await create_webview_window({
      label: STUDY_WINDOW,
      url,
      title: 'Tessellon Study',
      decorations: false,
      shadow: true,
      width: 1020,
      height: 900,
      minWidth: 560,
      minHeight: 480,
      focus: true,
    });
  } catch (error) {
    console.error('Could not open the Study window', error);
  }
}

/** Brings the learning app back from a secondary window. */
export async function show_learning_app(): Promise<void> {
  try {
    await open_learning_app();
  } catch (error) {
    console.error('Could not open the learning app', error);
  }
}

/** Forgets which labels were asked for (tests run several "pages" in one). */
export function reset_requested_labels_for_tests(): void {
  requested_labels.clear();
}
