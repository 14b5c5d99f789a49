import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useRef } from 'react';
import { CONTEXT_MENU_GRACE_MS, POPOVER_GRACE_MS, POPOVER_LEAVE_MS, press_closes, use_hover_popover_dismiss } from './dismiss';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('a press', () => {
  it.each<[string, number, boolean, number, number, boolean]>([
    ['outside, late, left button', 0, false, 500, CONTEXT_MENU_GRACE_MS, true],
    ['outside with the right button', 2, false, 500, CONTEXT_MENU_GRACE_MS, false],
    ['inside', 0, true, 500, CONTEXT_MENU_GRACE_MS, false],
    ['outside, right after a menu opened', 0, false, 399, CONTEXT_MENU_GRACE_MS, false],
    ['outside, 80 ms after a popover opened', 1, false, 80, POPOVER_GRACE_MS, true],
  ])('%s closes: %s', (_name, button, inside, after, grace, closes) => {
    expect(press_closes(button, inside, 1000, 1000 + after, grace)).toBe(closes);
  });
});

describe('a hover popover', () => {
  function Popover({ close }: { close: () => void }) {
    const ref = useRef<HTMLDivElement>(null);
    use_hover_popover_dismiss(ref, 0, close);
    return <div ref={ref} data-testid="pop" />;
  }

  it('closes 160 ms after the pointer left its box widened by 22 px, unless it comes back', () => {
    vi.useFakeTimers();
    const close = vi.fn();
    const { getByTestId } = render(<Popover close={close} />);
    getByTestId('pop').getBoundingClientRect = () => ({ left: 100, top: 100, right: 200, bottom: 150, width: 100, height: 50, x: 100, y: 100, toJSON: () => ({}) });
    const move = (x: number, y: number) => fireEvent(document, new MouseEvent('pointermove', { clientX: x, clientY: y }));
    move(220, 120); // within the margin
    act(() => vi.advanceTimersByTime(POPOVER_LEAVE_MS * 2));
    expect(close).not.toHaveBeenCalled();
    move(223, 120);
    act(() => vi.advanceTimersByTime(POPOVER_LEAVE_MS - 1));
    move(150, 120);
    act(() => vi.advanceTimersByTime(POPOVER_LEAVE_MS));
    expect(close).not.toHaveBeenCalled();
    move(150, 200);
    act(() => vi.advanceTimersByTime(POPOVER_LEAVE_MS));
    expect(close).toHaveBeenCalledTimes(1);
  });
});
