import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  claim_dragged_tab,
  drop_slot,
  drop_tab,
  end_tab_drag,
  listen_tab_taken,
  read_tab_drag,
  start_tab_drag,
  TAB_DRAG_KEY,
  TAB_DRAG_TYPE,
  type TabDragTarget,
  type TabTakenMessage,
} from './tab_drag';
import type { Tab } from './tabs';

const tab: Tab = { id: 'tab-1', kind: 'chat', pinned: false, chatId: 'c9' };

/** The part of DataTransfer the protocol uses; jsdom has none. */
function transfer(entries: Record<string, string> = {}): DataTransfer {
  const data = new Map(Object.entries(entries));
  return {
    effectAllowed: 'all',
    setData: (type: string, value: string) => void data.set(type, value),
    getData: (type: string) => data.get(type) ?? '',
  } as unknown as DataTransfer;
}

function target(window_id: string) {
  return {
    window_id,
    move_tab: vi.fn<TabDragTarget['move_tab']>(),
    receive_tab: vi.fn<TabDragTarget['receive_tab']>(),
    detach_tab: vi.fn<TabDragTarget['detach_tab']>(),
  };
}

function next_message(): Promise<TabTakenMessage> {
  const channel = new BroadcastChannel('quillmoor-tabs');
  return new Promise((resolve) => {
    channel.onmessage = (event) => {
      channel.close();
      resolve(event.data as TabTakenMessage);
    };
  });
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('the drag record', () => {
  it.each<[string, string]>([
    ['unparsable', '{oops'],
    ['a tab without pinned', JSON.stringify({ tab: { id: 'x', kind: 'chat' }, fromWindow: 'main' })],
    ['a non-text fromWindow', JSON.stringify({ tab, fromWindow: 3 })],
  ])('%s reads as none and claims nothing', (_name, text) => {
    localStorage.setItem(TAB_DRAG_KEY, text);
    expect(read_tab_drag()).toBeNull();
    expect(claim_dragged_tab('win-b')).toBeNull();
  });

  it('a claim marks the record and tells the source window, which alone reacts', async () => {
    start_tab_drag(transfer(), target('main'), tab, 0, 'Chat');
    const taken_in_main = vi.fn();
    const taken_elsewhere = vi.fn();
    const off_main = listen_tab_taken('main', taken_in_main);
    const off_other = listen_tab_taken('win-c', taken_elsewhere);
    const message = next_message();

    expect(claim_dragged_tab('win-b')).toEqual(tab);
    expect(read_tab_drag()).toEqual({ tab, fromWindow: 'main', claimedBy: 'win-b' });
    expect(await message).toEqual({ type: 'tab-taken', tabId: 'tab-1', fromWindow: 'main', toWindow: 'win-b' });
    await vi.waitFor(() => expect(taken_in_main).toHaveBeenCalledWith('tab-1'));
    expect(taken_elsewhere).not.toHaveBeenCalled();
    off_main();
    off_other();
  });
});

describe('a drag from start to end', () => {
  it('puts the tab, its window and its title on the drag data', () => {
    const data = transfer();
    start_tab_drag(data, target('main'), tab, 2, 'My chat');
    expect(JSON.parse(data.getData(TAB_DRAG_TYPE))).toEqual({ tab, fromWindow: 'main' });
    expect(data.getData('text/plain')).toBe('My chat');
    expect(read_tab_drag()).toEqual({ tab, fromWindow: 'main' });
  });

  it.each<[string, boolean]>([
    ['with the drag data', true],
    ['through the drag record alone', false],
  ])('another window receives the tab %s and the source only clears the record', async (_name, with_data) => {
    const a = target('main');
    const b = target('win-b');
    const data = transfer();
    const source = start_tab_drag(data, a, tab, 0, 'Chat');
    drop_tab(with_data ? data : transfer(), b, 1, null);
    expect(b.receive_tab).toHaveBeenCalledWith(tab, 1);
    expect(read_tab_drag()?.claimedBy).toBe('win-b');

    await end_tab_drag(a, source, { clientX: -5, clientY: 10, screenX: 300, screenY: 200 }, 0);
    expect(a.detach_tab).not.toHaveBeenCalled();
    expect(localStorage.getItem(TAB_DRAG_KEY)).toBeNull();
  });

  it.each<[string, number, number, [number, number] | null]>([
    ['moving right lands one before the slot', 0, 3, [0, 2]],
    ['moving left lands on the slot', 3, 1, [3, 1]],
    ['dropping on its own slot does nothing', 2, 2, null],
  ])('on its own strip: %s', async (_name, from, slot, moved) => {
    const a = target('main');
    const data = transfer();
    const source = start_tab_drag(data, a, tab, from, 'Chat');
    drop_tab(data, a, slot, source);
    if (moved) expect(a.move_tab).toHaveBeenCalledWith(...moved);
    else expect(a.move_tab).not.toHaveBeenCalled();
    expect(a.receive_tab).not.toHaveBeenCalled();
    await end_tab_drag(a, source, { clientX: -5, clientY: 10, screenX: 0, screenY: 0 }, 0);
    expect(a.detach_tab).not.toHaveBeenCalled();
  });

  it('a drop with neither drag data nor record does nothing', () => {
    const b = target('win-b');
    drop_tab(transfer(), b, 0, null);
    expect(b.receive_tab).not.toHaveBeenCalled();
  });

  it.each<[string, number, number, boolean]>([
    ['left of the window', -1, 50, true],
    ['below the window', 50, window.innerHeight + 1, true],
    ['inside the window', 50, 50, false],
  ])('released %s with nobody taking it: detached %s', async (_name, x, y, detached) => {
    const a = target('main');
    const source = start_tab_drag(transfer(), a, tab, 0, 'Chat');
    await end_tab_drag(a, source, { clientX: x, clientY: y, screenX: 640, screenY: 480 }, 0);
    if (detached) expect(a.detach_tab).toHaveBeenCalledWith(tab, 640, 480);
    else expect(a.detach_tab).not.toHaveBeenCalled();
    expect(read_tab_drag()).toBeNull();
  });
});

describe('a drag end outside the window', () => {
  it('waits for a claim that arrives late and then leaves the tab to its new window', async () => {
    const a = target('main');
    const source = start_tab_drag(transfer(), a, tab, 0, 'Chat');
    const ended = end_tab_drag(a, source, { clientX: -5, clientY: 10, screenX: 300, screenY: 200 }, 500);
    setTimeout(() => claim_dragged_tab('win-b'), 60);
    await ended;
    expect(a.detach_tab).not.toHaveBeenCalled();
    expect(read_tab_drag()).toBeNull();
  });

  it('a reorder claims the drag for its own window, which keeps the tab', async () => {
    const taken = vi.fn();
    const off = listen_tab_taken('main', taken);
    const a = target('main');
    const data = transfer();
    const source = start_tab_drag(data, a, tab, 0, 'Chat');
    const message = next_message();
    drop_tab(data, a, 3, source);
    expect(await message).toMatchObject({ fromWindow: 'main', toWindow: 'main' });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(taken).not.toHaveBeenCalled();
    off();
  });
});

describe('drop slot', () => {
  const boxes = [
    { left: 0, width: 100 },
    { left: 100, width: 100 },
    { left: 200, width: 100 },
  ];
  it.each<[number, number]>([
    [10, 0],
    [50, 1],
    [149, 1],
    [150, 2],
    [260, 3],
  ])('pointer at %i gives slot %i', (x, slot) => {
    expect(drop_slot(x, boxes)).toBe(slot);
  });
});
