import { useEffect, useLayoutEffect, useState } from 'react';
import {
  in_desktop_shell,
  is_window_maximized,
  minimize_window,
  on_window_resized,
  toggle_maximize_window,
} from '../host';
import { icon_frame } from '../learning/icon_frame';
import { close_current_window, quit_all_windows } from './window_ops';
import { may_close_window } from '../model/save_health';
import { current_window_id, type WindowMode } from '../model/window_mode';
import { mark_quitting } from './window_registry';

/** The bar hides this long after start or after the pointer last left the top of the window. */
export const TITLEBAR_HIDE_MS = 30_000;
/** The band at the top that keeps the bar shown (while shown) or brings it back (while hidden). */
export const TOP_ZONE_SHOWN_PX = 36;
export const TOP_ZONE_HIDDEN_PX = 10;

const TITLES: Record<WindowMode, string> = {
  main: 'Tessellon',
  workspace: 'Tessellon Workspace',
  study: 'Tessellon Study',
};

function set_titlebar_attribute(shown: boolean): void {
  document.documentElement.setAttribute('data-titlebar', shown ? 'show' : 'hide');
}

function use_titlebar_shown(): boolean {
  const [shown, set_shown] = useState(true);
  // Before the first paint: a first frame with the bar drawn but the shell not yet moved below
  // it would show the bar over the tab strip.
  useLayoutEffect(() => {
    let visible = true;
    let in_zone = false;
    let timer: number | undefined;
    const show = (value: boolean): void => {
      visible = value;
      set_shown(value);
      set_titlebar_attribute(value);
    };
    const arm = (): void => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => show(false), TITLEBAR_HIDE_MS);
    };
    const on_move = (event: MouseEvent): void => {
      const zone = visible ? TOP_ZONE_SHOWN_PX : TOP_ZONE_HIDDEN_PX;
      if (event.clientY >= 0 && event.clientY < zone) {
        in_zone = true;
        window.clearTimeout(timer);
        timer = undefined;
        if (!visible) show(true);
      } else if (in_zone) {
        in_zone = false;
        arm();
      }
    };
    const on_out = (event: MouseEvent): void => {
      // The pointer left the page itself, not just one element of it.
      if (event.relatedTarget === null && in_zone) {
        in_zone = false;
        arm();
      }
    };
    show(true);
    arm();
    document.addEventListener('mousemove', on_move);
    document.addEventListener('mouseout', on_out);
    return () => {
      window.clearTimeout(timer);
      document.removeEventListener('mousemove', on_move);
      document.removeEventListener('mouseout', on_out);
    };
  }, []);
  return shown;
}

function use_maximized(): boolean {
  const [maximized, set_maximized] = useState(false);
  useEffect(() => {
    let active = true;
    if (!in_desktop_shell()) {
      const read = (): void => set_maximized(document.fullscreenElement !== null);
      read();
      document.addEventListener('fullscreenchange', read);
      window.addEventListener('resize', read);
      return () => {
        document.removeEventListener('fullscreenchange', read);
        window.removeEventListener('resize', read);
      };
    }
    const read = (): void => {
      is_window_maximized().then(
        (value) => active && set_maximized(value),
        () => {},
      );
    };
    read();
    let off: (() => void) | undefined;
    void on_window_resized(read).then((unlisten) => {
      if (active) off = unlisten;
      else unlisten();
    });
    return () => {
      active = false;
      off?.();
    };
  }, []);
  return maximized;
}

function toggle_browser_full_screen(): void {
  if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
  else void document.documentElement.requestFullscreen?.().catch(() => {});
}

/** Close from the title bar: the learning app's main window quits every window. */
export async function close_from_title_bar(mode: WindowMode): Promise<void> {
  if (!(await may_close_window())) return;
  if (!in_desktop_shell()) {
    window.close();
    return;
  }
  if (mode === 'main' && current_window_id() === 'main') {
    mark_quitting();
    await quit_all_windows();
    return;
  }
  await close_current_window();
}

/** The page's own title bar; the windows have no system frame. */
export function WindowTitleBar({ mode }: { mode: WindowMode }) {
  const shown = use_titlebar_shown();
  const maximized = use_maximized();
  const in_shell = in_desktop_shell();
  const maximize_label = maximized ? 'Restore' : 'Full screen';

  return (
    <header className={`window-titlebar${shown ? ' is-visible' : ''}`}>
      <div
        className="window-titlebar-drag"
        data-drag-region="deep"
        onDoubleClick={in_shell ? undefined : toggle_browser_full_screen}
      >
        <span className="window-titlebar-label">{TITLES[mode]}</span>
      </div>
      <div className="window-titlebar-controls">
        <button
          type="button"
          aria-label="Minimize"
          title="Minimize"
          onClick={() => {
            if (in_shell) void minimize_window().catch(() => {});
          }}
        >
          {icon_frame(14, undefined, <path d="M5 12h14" />)}
        </button>
        <button
          type="button"
          aria-label={maximize_label}
          title={maximize_label}
          onClick={() => {
            if (in_shell) void toggle_maximize_window().catch(() => {});
            else toggle_browser_full_screen();
          }}
        >
          {maximized
            ? icon_frame(14, undefined, <path d="M8 8h11v11H8zM5 16V5h11" />)
            : icon_frame(14, undefined, <rect x="5" y="5" width="14" height="14" rx="1" />)}
        </button>
        <button type="button" aria-label="Close" title="Close" onClick={() => void close_from_title_bar(mode)}>
          {icon_frame(14, undefined, <path d="M6 6l12 12M18 6L6 18" />)}
        </button>
      </div>
    </header>
  );
}
