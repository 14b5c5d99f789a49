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
