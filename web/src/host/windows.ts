import { listen, type Unlisten } from './events';
import { bridge, invoke } from './invoke';

export interface WindowPosition {
  x: number;
  y: number;
}

export interface WindowSize {
  width: number;
  height: number;
}

export interface WebviewWindowOptions {
  label: string;
  url: string;
  title?: string;
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  minWidth?: number;
  minHeight?: number;
  decorations?: boolean;
  shadow?: boolean;
  focus?: boolean;
  visible?: boolean;
  resizable?: boolean;
}

/** The label outside the desktop app, where the page plays the part of the main window. */
export const BROWSER_WINDOW_LABEL = 'main';

export function current_window_label(): string {
  return bridge()?.windowLabel ?? BROWSER_WINDOW_LABEL;
}

async function window_command<T>(command: string, label: string | undefined, outside: T): Promise<T> {
  if (!bridge()) return outside;
  return invoke<T>(`plugin:window|${command}`, { label: label ?? current_window_label() });
}

export async function get_all_windows(): Promise<string[]> {
  if (!bridge()) return [];
  return invoke<string[]>('plugin:window|get_all_windows', {});
}

export function focus_window(label: string): Promise<void> {
  return window_command('set_focus', label, undefined);
}

export function close_window(label?: string): Promise<void> {
  return window_command('close', label, undefined);
}

/** Destroys a window outright; if the native side refuses, asks it to close instead. */
export async function destroy_window(label?: string): Promise<void> {
  const target = label ?? current_window_label();
  try {
    await window_command('destroy', target, undefined);
  } catch {
    await close_window(target);
  }
}

export function minimize_window(label?: string): Promise<void> {
  return window_command('minimize', label, undefined);
}

export function toggle_maximize_window(label?: string): Promise<void> {
  return window_command('toggle_maximize', label, undefined);
}

export function is_window_maximized(label?: string): Promise<boolean> {
  return window_command('is_maximized', label, false);
}

export function window_outer_position(label?: string): Promise<WindowPosition | null> {
  return window_command<WindowPosition | null>('outer_position', label, null);
}

export function window_outer_size(label?: string): Promise<WindowSize | null> {
  return window_command<WindowSize | null>('outer_size', label, null);
}

/** The top-left corner of this window's client area on the screen. */
export function window_inner_position(label?: string): Promise<WindowPosition | null> {
  return window_command<WindowPosition | null>('inner_position', label, null);
}

/** The pointer's position on the screen. */
export function cursor_position(label?: string): Promise<WindowPosition | null> {
  return window_command<WindowPosition | null>('cursor_position', label, null);
}

export function start_window_drag(label?: string): Promise<void> {
  return window_command('start_dragging', label, undefined);
}

export async function create_webview_window(options: WebviewWindowOptions): Promise<void> {
  if (!bridge()) return;
  await invoke('plugin:webview|create_webview_window', { options });
}

/** Calls the handler with the new outer size whenever this window is resized. */
export function on_window_resized(handler: (size: WindowSize) => void): Promise<Unlisten> {
  return listen<WindowSize>('window:resized', (e) => handler(e.payload));
}

// ---- closing ------------------------------------------------------------------------------

/** The shell's request to close this window, sent while the page listens for it. */
export const CLOSE_REQUESTED_EVENT = 'window:close-requested';

/**
 * While subscribed, the window manager's close (its button, Alt+F4) does not close this window:
 * the handler hears of it and closes the window itself. The shell closes it anyway when the page
 * has not done so within a few seconds.
 */
export function on_close_requested(handler: () => void): Promise<Unlisten> {
  return listen(CLOSE_REQUESTED_EVENT, () => handler());
}

/** How long closing the window waits for the steps that finish work first (a last save). */
export const CLOSING_STEPS_WAIT_MS = 4000;

const closing_steps = new Set<() => void | Promise<unknown>>();

/**
 * Runs `step` when this page closes its own window; a step that answers a promise (a last
 * save) is waited for, up to CLOSING_STEPS_WAIT_MS. The shell tears a window down without
 * unloading its page, so a step that must run before the page goes registers here.
 */
export function before_own_window_closes(step: () => void | Promise<unknown>): () => void {
  closing_steps.add(step);
  return () => {
    closing_steps.delete(step);
  };
}

/** Runs every closing step and waits for those still working, within the bound. */
export async function run_closing_steps(): Promise<void> {
  const pending: Promise<unknown>[] = [];
  for (const step of [...closing_steps]) {
    try {
      const done = step();
      if (done) pending.push(done.catch(() => {})); // a failed last step does not keep the window open
    } catch {
      // closing goes ahead regardless
    }
  }
  if (pending.length === 0) return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const bound = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, CLOSING_STEPS_WAIT_MS);
  });
  await Promise.race([Promise.all(pending), bound]);
  clearTimeout(timer);
}
