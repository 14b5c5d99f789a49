import { describe, expect, it } from 'vitest';
import {
  close_tab_in,
  initial_tabs_for_window,
  move_tab,
  open_in_current_tab,
  open_or_focus_tab,
  receive_tab,
  reopen_closed_tab,
  step_tab,
  tab_title,
  toggle_tab_pin,
  type Tab,
  type TabList,
  type WindowStart,
} from './tabs';
import { normalise_workspace } from '../model/workspace';

const t = (id: string, fields: Partial<Tab> = {}): Tab => ({ id, kind: 'new-topic', pinned: false, ...fields });
const list = (ids: string, active: string, pinned = ''): TabList => ({
  tabs: ids.split('').map((id) => t(id, { pinned: pinned.includes(id) })),
  activeTabId: active,
  closed: [],
});
const ids = (l: TabList): string => l.tabs.map((x) => x.id).join('');

describe('closing a tab', () => {
  it.each<[string, string, string, string, string]>([
    ['the active third tab', 'abcde', 'c', 'c', 'b'],
    ['the active first tab', 'abcde', 'a', 'a', 'b'],
    ['the active last tab', 'abc', 'c', 'c', 'b'],
    ['an inactive tab', 'abcde', 'd', 'b', 'd'],
  ])('%s leaves the right tab active', (_name, tabs, active, closing, now_active) => {
    const { list: after } = close_tab_in(list(tabs, active), closing);
    expect(after.activeTabId).toBe(now_active);
    expect(ids(after)).toBe(tabs.replace(closing, ''));
  });

  it('the last tab leaves the list empty, or gives way to a replacement', () => {
    expect(close_tab_in(list('a', 'a'), 'a').list.tabs).toEqual([]);
    const fresh = t('n');
    expect(close_tab_in(list('a', 'a'), 'a', fresh).list).toMatchObject({ tabs: [fresh], activeTabId: 'n' });
  });

  it('an unknown id changes nothing', () => {
    const before = list('ab', 'a');
    expect(close_tab_in(before, 'z')).toEqual({ list: before, closed: null });
  });
});

describe('reopening', () => {
  it('keeps the ten most recent closes and brings them back newest first, unchanged', () => {
    let l: TabList = { tabs: [], activeTabId: '', closed: [] };
    const closed = Array.from({ length: 11 }, (_, i) => t(`t${i}`, { pinned: i === 10, modelId: `m${i}`, kind: 'chat', chatId: `c${i}` }));
    for (const tab of closed) l = close_tab_in({ ...l, tabs: [tab, t('keep')], activeTabId: tab.id }, tab.id).list;
    expect(l.closed).toHaveLength(10);
    const back: Tab[] = [];
    for (;;) {
      const { list: next, tab } = reopen_closed_tab(l);
      if (!tab) break;
      expect(next.activeTabId).toBe(tab.id);
      back.push(tab);
      l = next;
    }
    expect(back).toEqual(closed.slice(1).reverse());
  });

  it('a tab closed twice is remembered once', () => {
    let l = close_tab_in(list('ab', 'a'), 'a').list;
    l = close_tab_in({ ...l, tabs: [t('a'), ...l.tabs] }, 'a').list;
    expect(l.closed.map((x) => x.id)).toEqual(['a']);
  });
});

describe('pinning and moving', () => {
  it.each<[string, string, string, string, string]>([
    ['pinning the third of five unpinned tabs moves it to the front', 'abcde', '', 'c', 'cabde'],
    ['pinning the last of five unpinned tabs after two pinned ones puts it at index 2', 'PQabcde', 'PQ', 'e', 'PQeabcd'],
    ['unpinning moves a tab to the first unpinned place', 'PQRab', 'PQR', 'P', 'QRPab'],
  ])('%s', (_name, tabs, pinned, id, expected) => {
    const after = toggle_tab_pin(list(tabs, tabs[0], pinned), id);
    expect(ids(after)).toBe(expected);
    expect(after.tabs.find((x) => x.id === id)?.pinned).toBe(!pinned.includes(id));
  });

  it.each<[string, number, number, string]>([
    ['a pinned tab dragged to the far right stops at the last pinned slot', 0, 9, 'QRPab'],
    ['an unpinned tab dragged to index 0 stops at the first unpinned slot', 4, 0, 'PQRba'],
    ['an unpinned tab moves freely among the unpinned', 3, 4, 'PQRba'],
    ['a pinned tab moves within the pinned block', 2, 0, 'RPQab'],
    ['equal indexes change nothing', 1, 1, 'PQRab'],
  ])('%s', (_name, from, to, expected) => {
    expect(ids(move_tab(list('PQRab', 'P', 'PQR'), from, to))).toBe(expected);
  });
});

describe('opening and receiving', () => {
  const module = (course: string, n: number) => ({ kind: 'module' as const, courseId: course, moduleNumber: n });

  it('the current tab takes a target and keeps its id, pin and model', () => {
    const l: TabList = { tabs: [t('a', { pinned: true, modelId: 'm', kind: 'chat', chatId: 'c' })], activeTabId: 'a', closed: [] };
    expect(open_in_current_tab(l, module('k', 2)).list.tabs).toEqual([
      { id: 'a', pinned: true, modelId: 'm', kind: 'module', courseId: 'k', moduleNumber: 2 },
    ]);
  });

  it('focuses a tab on the same target unless forced; two new-topic tabs never count as one', () => {
    const l: TabList = { tabs: [t('a'), t('b', module('k', 1))], activeTabId: 'a', closed: [] };
    expect(open_or_focus_tab(l, module('k', 1), false).list).toMatchObject({ activeTabId: 'b' });
    expect(open_or_focus_tab(l, module('k', 1), true).list.tabs).toHaveLength(3);
    expect(open_or_focus_tab(l, { kind: 'new-topic' }, false).list.tabs).toHaveLength(3);
  });

  it.each<[string, Tab, number, string, string]>([
    ['a new tab goes in at the index', t('x', { kind: 'chat', chatId: 'c9' }), 1, 'axb', 'x'],
    ['an index past the end is clamped', t('x', { kind: 'chat', chatId: 'c9' }), 9, 'abx', 'x'],
    ['a tab already showing that module is focused instead', t('x', module('k', 1)), 0, 'ab', 'b'],
    ['a tab with the same id is focused instead', t('b', { kind: 'chat', chatId: 'c7' }), 0, 'ab', 'b'],
  ])('receiving: %s', (_name, tab, index, expected, active) => {
    const l: TabList = { tabs: [t('a'), t('b', module('k', 1))], activeTabId: 'a', closed: [] };
    const { list: after } = receive_tab(l, tab, index);
    expect(ids(after)).toBe(expected);
    expect(after.activeTabId).toBe(active);
  });

  it('next and previous wrap round and need two tabs', () => {
    expect(step_tab(list('abc', 'c'), 1).activeTabId).toBe('a');
    expect(step_tab(list('abc', 'a'), -1).activeTabId).toBe('c');
    expect(step_tab(list('a', 'a'), 1).activeTabId).toBe('a');
  });

  it.each<[1 | -1, string]>([
    [1, 'a'],
    // from -1 one step back is the last but one
    [-1, 'b'],
  ])('with no active tab, a step of %s counts from -1', (step, expected) => {
    expect(step_tab(list('abc', ''), step).activeTabId).toBe(expected);
  });
});

describe('titles', () => {
  const ws = {
    ...normalise_workspace(undefined),
    courses: [{ id: 'k', topic: 'Tides', modules: [{ number: 1, title: 'The moon', messages: [] }], plan: null, expanded: false, presetStyle: '', presetDepth: '', updatedAt: 0 }],
    generalChats: [{ id: 'c', title: '', updatedAt: 0, messages: [] }],
    playlists: [{ id: 'p', name: 'Revision', coverDataUrl: '', items: [] }],
  };
  it.each<[Partial<Tab>, string]>([
    [{ kind: 'new-topic' }, 'New topic'],
    [{ kind: 'chat', chatId: 'c' }, 'Chat'],
    [{ kind: 'album', playlistId: 'p' }, 'Revision'],
    [{ kind: 'album', playlistId: 'gone' }, 'Album'],
    [{ kind: 'module', courseId: 'k', moduleNumber: 1 }, 'Tides: The moon'],
    [{ kind: 'module', courseId: 'k', moduleNumber: 4 }, 'Tides'],
    [{ kind: 'module', courseId: 'gone', moduleNumber: 1 }, 'Module'],
  ])('%o reads %s', (fields, title) => {
    expect(tab_title(t('x', fields), ws)).toBe(title);
  });
});

describe('a window’s first tabs', () => {
  const record = { tabs: [t('a', { kind: 'chat', chatId: 'c1' }), t('b')], activeTabId: 'b' };
  const ws = { ...normalise_workspace(undefined), viewMode: 'curriculum' as const, activeCourseId: 'k', currentModule: 3 };
  const start = (fields: Partial<WindowStart>): WindowStart => ({
    window_id: 'win-1',
    record,
    remember_windows: true,
    continue_on_launch: true,
    opened_for_tab: false,
    workspace: ws,
    ...fields,
  });

  it.each<[string, Partial<WindowStart>, 'record' | Partial<Tab>]>([
    ['a pop-out with a record', {}, 'record'],
    ['the main window that remembers windows', { window_id: 'main' }, 'record'],
    ['the main window that does not: the workspace’s module', { window_id: 'main', remember_windows: false }, { kind: 'module', courseId: 'k', moduleNumber: 3 }],
    ['not continuing: one new-topic tab, even with a record', { continue_on_launch: false }, { kind: 'new-topic' }],
    ['not continuing, but opened now for its tab', { continue_on_launch: false, opened_for_tab: true }, 'record'],
    ['no record, an active chat', { record: undefined, workspace: { ...ws, viewMode: 'general', activeGeneralChatId: 'c2' } }, { kind: 'chat', chatId: 'c2' }],
    ['no record, the album library', { record: undefined, workspace: { ...ws, viewMode: 'new-topic', libraryTab: 'playlists', activePlaylistId: 'p' } }, { kind: 'album', playlistId: 'p' }],
  ])('%s', (_name, fields, expected) => {
    const first = initial_tabs_for_window(start(fields));
    if (expected === 'record') {
      expect(first).toEqual({ tabs: record.tabs, activeTabId: 'b' });
    } else {
      expect(first.tabs).toHaveLength(1);
      expect(first.tabs[0]).toEqual({ id: first.activeTabId, pinned: false, ...expected });
    }
  });
});
