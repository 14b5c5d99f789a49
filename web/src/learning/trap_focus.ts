/** Keeps Tab and Shift+Tab inside a modal dialog while it is open. */
import { useEffect, type RefObject } from 'react';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

function focusable_in(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => {
    if (el.closest('[inert]')) return false;
    const box = el.getBoundingClientRect();
    return box.width > 0 || box.height > 0;
  });
}

/** Installs the capture-phase Tab listener; the result removes it. */
export function trap_focus(container: HTMLElement): () => void {
  const on_key = (event: KeyboardEvent): void => {
    if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
    const items = focusable_in(container);
    const active = document.activeElement;
    if (items.length === 0) {
      event.preventDefault();
      container.focus();
      return;
    }
    const first = items[0]!;
    const last = items[items.length - 1]!;
    if (!(active instanceof Node) || !container.contains(active)) {
      event.preventDefault();
      (event.shiftKey ? last : first).focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    } else if (event.shiftKey && active === first) {
      event.preventDefault();
      last.focus();
    }
  };
  document.addEventListener('keydown', on_key, true);
  return () => document.removeEventListener('keydown', on_key, true);
}

export function use_trap_focus(container: RefObject<HTMLElement | null>, active: boolean): void {
  useEffect(() => {
    const el = container.current;
    if (!active || !el) return;
    return trap_focus(el);
  }, [container, active]);
}
