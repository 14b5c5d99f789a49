// The sidebar's folding: open at start; with auto hide on and nothing open over the window, a
// press anywhere outside the sidebar folds it; turning auto hide off unfolds it.

import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { sidebar_mode } from './sidebar_state';

export interface SidebarAutohide {
  ref: RefObject<HTMLElement | null>;
  collapsed: boolean;
  toggle(): void;
  expand(): void;
  collapse(): void;
}

export function use_sidebar_autohide(auto_hide: boolean, overlay_open: boolean): SidebarAutohide {
  const ref = useRef<HTMLElement | null>(null);
  const [collapsed, set_collapsed] = useState(false);
  const [was_auto_hide, set_was_auto_hide] = useState(auto_hide);
  if (was_auto_hide !== auto_hide) {
    set_was_auto_hide(auto_hide);
    if (!auto_hide) set_collapsed(false);
  }

  const mode = sidebar_mode(auto_hide, overlay_open);
  useEffect(() => {
    if (mode !== null) return;
    const on_press = (event: PointerEvent): void => {
      if (event.target instanceof Node && ref.current?.contains(event.target)) return;
      set_collapsed(true);
    };
    // At the end of the press: folding widens the stage under the pointer, and folding on the way
    // down moved whatever the learner was clicking away before the button came up.
    document.addEventListener('pointerup', on_press, true);
    return () => document.removeEventListener('pointerup', on_press, true);
  }, [mode]);

  return {
    ref,
    collapsed,
    toggle: useCallback(() => set_collapsed((c) => !c), []),
    expand: useCallback(() => set_collapsed(false), []),
    collapse: useCallback(() => set_collapsed(true), []),
  };
}
