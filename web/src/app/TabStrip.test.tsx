import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { TabStrip, tabs_out_of_view, type TabStripProps } from './TabStrip';
import type { Tab } from './tabs';

const t = (id: string, fields: Partial<Tab> = {}): Tab => ({ id, kind: 'chat', pinned: false, chatId: id, ...fields });
const TITLES: Record<string, string> = { a: 'Algebra', b: 'Biology', c: 'Chemistry' };

function Harness(props: Partial<TabStripProps> & { start: Tab[]; active: string }) {
  const [active, set_active] = useState(props.active);
  return (
    <TabStrip
      windowId="main"
      tabs={props.start}
      activeTabId={active}
      busyTabId={props.busyTabId}
      titleFor={(tab) => TITLES[tab.id] ?? tab.id}
      onSelect={(id) => {
        set_active(id);
        props.onSelect?.(id);
      }}
      onClose={props.onClose ?? vi.fn()}
      onPin={props.onPin ?? vi.fn()}
      onReorder={props.onReorder ?? vi.fn()}
      onNewTab={props.onNewTab ?? vi.fn()}
      onDetach={props.onDetach ?? vi.fn()}
      onReceiveTab={props.onReceiveTab ?? vi.fn()}
    />
  );
}

afterEach(cleanup);

const tab = (name: string) => screen.getByRole('tab', { name });

describe('the strip', () => {
  it('is a tab list named "Open tabs" with one tab per entry, its marks, close buttons and "New tab"', () => {
    const on_new = vi.fn();
    render(<Harness start={[t('a', { pinned: true }), t('b'), t('c')]} active="b" busyTabId="c" onNewTab={on_new} />);
    const list = screen.getByRole('tablist', { name: 'Open tabs' });
    expect(within(list).getAllByRole('tab').map((el) => el.getAttribute('aria-selected'))).toEqual(['false', 'true', 'false']);
    expect(tab('Algebra').className).toContain('is-pinned');
    expect(tab('Chemistry').className).toContain('is-busy');
    expect(tab('Biology').getAttribute('title')).toBe('Biology');
    // Pinned tabs show no title and no close button.
    expect(screen.queryByRole('button', { name: 'Close Algebra' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Close Biology' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'New tab' }));
    expect(on_new).toHaveBeenCalled();
    // Only the active tab is in the Tab order.
    expect(within(list).getAllByRole('tab').map((el) => el.tabIndex)).toEqual([-1, 0, -1]);
  });

  it.each<[string, string, string]>([
    ['ArrowRight', 'b', 'Chemistry'],
    ['ArrowLeft', 'a', 'Chemistry'],
    ['ArrowRight', 'c', 'Algebra'],
    ['Home', 'c', 'Algebra'],
    ['End', 'a', 'Chemistry'],
  ])('%s on %s selects and focuses %s', (key, from, to) => {
    render(<Harness start={[t('a'), t('b'), t('c')]} active={from} />);
    fireEvent.keyDown(tab(TITLES[from]), { key });
    expect(tab(to).getAttribute('aria-selected')).toBe('true');
    expect(document.activeElement).toBe(tab(to));
  });

  it.each<[string, boolean, string, boolean]>([
    ['Delete', false, 'closes', true],
    ['Backspace', false, 'closes', true],
    ['Delete', true, 'does not close a pinned tab', false],
    ['middle click', false, 'closes', true],
    ['middle click', true, 'does not close a pinned tab', false],
  ])('%s (pinned %s) %s', (how, pinned, _what, closes) => {
    const on_close = vi.fn();
    render(<Harness start={[t('a', { pinned }), t('b')]} active="a" onClose={on_close} />);
    if (how === 'middle click') {
      const down = fireEvent.mouseDown(tab('Algebra'), { button: 1 });
      expect(down).toBe(false);
      fireEvent(tab('Algebra'), new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 }));
    } else {
      fireEvent.keyDown(tab('Algebra'), { key: how });
    }
    if (closes) expect(on_close).toHaveBeenCalledWith('a');
    else expect(on_close).not.toHaveBeenCalled();
  });

  it('the menu pins, unpins and closes (pinned tabs too) and closes on a press outside it', () => {
    const on_pin = vi.fn();
    const on_close = vi.fn();
    render(<Harness start={[t('a', { pinned: true }), t('b')]} active="a" onPin={on_pin} onClose={on_close} />);
    fireEvent.contextMenu(tab('Biology'), { clientX: 40, clientY: 30 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Pin' }));
    expect(on_pin).toHaveBeenCalledWith('b');
    expect(screen.queryByRole('menu')).toBeNull();

    fireEvent.contextMenu(tab('Algebra'));
    expect(screen.getByRole('menuitem', { name: 'Unpin' })).toBeTruthy();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Close' }));
    expect(on_close).toHaveBeenCalledWith('a');

    fireEvent.contextMenu(tab('Algebra'));
    act(() => void fireEvent.mouseDown(document.body));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('marks the slot a dragged tab would land on', () => {
    render(<Harness start={[t('a'), t('b'), t('c')]} active="a" />);
    const boxes = [0, 100, 200];
    screen.getAllByRole('tab').forEach((el, i) => {
      el.getBoundingClientRect = () => ({ left: boxes[i], width: 100, top: 0, height: 30, right: boxes[i] + 100, bottom: 30, x: boxes[i], y: 0, toJSON: () => ({}) });
    });
    const strip = document.querySelector('.browser-tabs')!;
    // jsdom has no DragEvent; a mouse event of that type carries the pointer position.
    const drag_over = (x: number) => fireEvent(strip, new MouseEvent('dragover', { bubbles: true, cancelable: true, clientX: x }));
    drag_over(160);
    expect(screen.getAllByRole('tab').map((el) => el.classList.contains('is-drop-before'))).toEqual([false, false, true]);
    drag_over(290);
    expect(document.querySelector('.is-drop-before')).toBeNull();
  });
});

describe('many tabs', () => {
  it.each([
    ['all tabs fit', 0, 400, 400, { before: false, after: false }],
    ['more tabs to the right', 0, 900, 400, { before: false, after: true }],
    ['scrolled to the middle', 250, 900, 400, { before: true, after: true }],
    ['scrolled to the end', 500, 900, 400, { before: true, after: false }],
    // fractional scroll positions of a zoomed page
    ['at the end but for rounding', 499.5, 900, 400, { before: true, after: false }],
  ])('%s', (_name, left, width, client, expected) => {
    expect(tabs_out_of_view(left, width, client)).toEqual(expected);
  });

  it('the wheel scrolls an overflowing list sideways and marks the hidden tabs', () => {
    render(<Harness start={[t('a'), t('b'), t('c')]} active="a" />);
    const list = screen.getByRole('tablist', { name: 'Open tabs' });
    Object.defineProperty(list, 'scrollWidth', { configurable: true, value: 900 });
    Object.defineProperty(list, 'clientWidth', { configurable: true, value: 400 });
    fireEvent.wheel(list, { deltaY: 120 });
    expect(list.scrollLeft).toBe(120);
    fireEvent.scroll(list);
    expect(list.className).toBe('browser-tab-list is-more-before is-more-after');
    fireEvent.wheel(list, { deltaY: 3, deltaMode: 1 }); // lines, as some mice report them
    expect(list.scrollLeft).toBe(240);
  });
});
