/**
 * When the learning window's menus and popovers close by themselves: a context menu on a press
 * outside it, a hover popover once the pointer has been away from it for a moment. A right-button
 * press never closes one (it is opening the next menu), nor does a press that comes right after
 * opening (the press that opened it).
 */
import { useEffect, type RefObject } from 'react';

export const CONTEXT_MENU_GRACE_MS = 400;
export const POPOVER_GRACE_MS = 80;
export const POPOVER_LEAVE_MS = 160;
/** How far around its box the pointer may stray before a hover popover starts to close. */
export const POPOVER_MARGIN_PX = 22;

const RIGHT_BUTTON = 2;

/** Whether a press closes a menu or popover opened at `opened_at`. */
export function press_closes(button: number, inside: boolean, opened_at: number, now: number, grace_ms: number): boolean {
  return !inside && button !== RIGHT_BUTTON && now - opened_at >= grace_ms;
}

/** Whether the point lies outside the box widened by `margin` on every side. */
export function outside_widened(box: { left: number; top: number; right: number; bottom: number }, x: number, y: number, margin: number): boolean {
  return x < box.left - margin || x > box.right + margin || y < box.top - margin || y > box.bottom + margin;
}

type Anchor = RefObject<Element | null> | undefined;

function use_press_outside(ref: RefObject<HTMLElement | null>, opened_at: number | null, grace_ms: number, close: () => void, anchor: Anchor): void {
  useEffect(() => {
    if (opened_at === null) return;
    const on_press = (event: MouseEvent): void => {
      // A press on the control that opened the menu is that control's to handle (it may toggle).
      const inside = event.target instanceof Node && (!!ref.current?.contains(event.target) || !!anchor?.current?.contains(event.target));
      if (press_closes(event.button, inside, opened_at, Date.now(), grace_ms)) close();
    };
    document.addEventListener('mousedown', on_press, true);
    return () => document.removeEventListener('mousedown', on_press, true);
  }, [ref, opened_at, grace_ms, close, anchor]);
}

/** A context menu opened at `opened_at` (null: closed) closes on a press outside it (and outside `anchor`). */
export function use_context_menu_dismiss(ref: RefObject<HTMLElement | null>, opened_at: number | null, close: () => void, anchor?: Anchor): void {
  use_press_outside(ref, opened_at, CONTEXT_MENU_GRACE_MS, close, anchor);
}

/**
 * A hover popover opened at `opened_at` (null: closed) closes 160 ms after the pointer left its
 * box widened by 22 px (coming back in time keeps it), or on a press outside it.
 */
export function use_hover_popover_dismiss(ref: RefObject<HTMLElement | null>, opened_at: number | null, close: () => void, anchor?: Anchor): void {
  use_press_outside(ref, opened_at, POPOVER_GRACE_MS, close, anchor);
  useEffect(() => {
    if (opened_at === null) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const on_move = (event: PointerEvent): void => {
      const box = ref.current?.getBoundingClientRect();
      if (!box) return;
      if (!outside_widened(box, event.clientX, event.clientY, POPOVER_MARGIN_PX)) {
        if (timer !== null) clearTimeout(timer);
        timer = null;
      } else {
        timer ??= setTimeout(close, POPOVER_LEAVE_MS);
      }
    };
    document.addEventListener('pointermove', on_move);
    return () => {
      document.removeEventListener('pointermove', on_move);
      if (timer !== null) clearTimeout(timer);
    };
  }, [ref, opened_at, close]);
}
