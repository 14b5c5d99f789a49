export { in_desktop_shell, invoke, NOT_IN_DESKTOP } from './invoke';
export type { HostEvent } from './invoke';
export { listen, once, emit, emit_to } from './events';
export type { EventHandler, Unlisten } from './events';
export {
  current_window_label,
  get_all_windows,
  focus_window,
  close_window,
  destroy_window,
  minimize_window,
  toggle_maximize_window,
  is_window_maximized,
  window_outer_position,
  window_outer_size,
  window_inner_position,
  cursor_position,
  start_window_drag,
  create_webview_window,
  on_window_resized,
  on_close_requested,
  before_own_window_closes,
  run_closing_steps,
} from './windows';
export type { WebviewWindowOptions, WindowPosition, WindowSize } from './windows';
export { load_store } from './store';
export type { SettingsStore } from './store';
export { open_url } from './opener';
export { restart_app } from './process';
export { ask_updater_for_update, download_and_install_update } from './updater';
export type { OfferedUpdate, UpdateDownloadEvent } from './updater';
export { app_version } from './app';
export { automation_skips_first_run, build_value, outside_address } from './outside_addresses';
export type { BuildValue, OutsideService } from './outside_addresses';
