// Costly block work (drawing, looking up, highlighting, typesetting) waits until its
// block comes within 160 px of the screen, and then until the page is idle.

import { isValidElement, useCallback, useEffect, useState, type ReactNode } from 'react';

export type Cancel = () => void;

export function run_when_idle(task: () => void, timeout = 400): Cancel {
  if (typeof window.requestIdleCallback === 'function') {
    const handle = window.requestIdleCallback(() => task(), { timeout });
    return () => window.cancelIdleCallback(handle);
  }
  const timer = setTimeout(task, 0);
  return () => clearTimeout(timer);
}

export function when_near_viewport(element: Element, callback: () => void, margin = '160px'): Cancel {
  if (typeof IntersectionObserver === 'undefined') {
    callback();
    return () => {};
  }
  const observer = new IntersectionObserver(
    (entries) => {
      if (!entries.some((entry) => entry.isIntersecting)) return;
      observer.disconnect();
      callback();
    },
    { rootMargin: margin, threshold: 0.01 },
  );
  observer.observe(element);
  return () => observer.disconnect();
}

/** A ref for the block's outer element and a flag that turns true, once, near the screen. */
export function use_lazy_visibility<T extends Element = HTMLElement>(): { ref: (element: T | null) => void; visible: boolean } {
  const [element, setElement] = useState<T | null>(null);
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    if (!element || visible) return;
    return when_near_viewport(element, () => setVisible(true));
  }, [element, visible]);
  const ref = useCallback((el: T | null) => setElement(el), []);
  return { ref, visible };
}

/** The plain text of view children. */
export function element_text(children: ReactNode): string {
  if (children === null || children === undefined || typeof children === 'boolean') return '';
  if (typeof children === 'string' || typeof children === 'number') return String(children);
  if (Array.isArray(children)) return children.map(element_text).join('');
  if (isValidElement<{ children?: ReactNode }>(children)) return element_text(children.props.children);
  return '';
}
