import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_address } from './testing/fake_bridge';
import { reset_main_start_for_tests, settle_window_record, start_main_window } from './window_memory';
import {
  prune_window_records,
  read_window_registry,
  upsert_window_record,
  WINDOW_REGISTRY_KEY,
  type WindowRecord,
} from './window_registry';
import type { Tab } from './tabs';

const tab: Tab = { id: 't1', kind: 'module', pinned: false, courseId: 'c1', moduleNumber: 2 };

function store(value: unknown): void {
  localStorage.setItem(WINDOW_REGISTRY_KEY, typeof value === 'string' ? value : JSON.stringify(value));
}

function record(id: string, lastSeen?: number): WindowRecord {
  return { id, tabs: [tab], activeTabId: 't1', ...(lastSeen === undefined ? {} : { lastSeen }) };
}

beforeEach(() => localStorage.clear());

describe('reading the registry', () => {
  it.each<[string, unknown]>([
    ['missing', null],
    ['unreadable text', '{not json'],
    ['not an object', '[1,2]'],
  ])('%s reads as remember on, no windows, not quitting', (_name, stored) => {
    if (stored !== null) store(stored);
    expect(read_window_registry()).toEqual({ rememberWindows: true, windows: [], quitting: false });
  });

  it.each<[string, unknown, boolean, boolean]>([
    ['absent flags', {}, true, false],
    ['false remember, true quitting', { rememberWindows: false, quitting: true }, false, true],
    ['other values', { rememberWindows: 0, quitting: 'yes' }, true, false],
  ])('flags: %s', (_name, stored, remember, quitting) => {
    store(stored);
    const registry = read_window_registry();
    expect([registry.rememberWindows, registry.quitting]).toEqual([remember, quitting]);
  });

  it.each<[string, unknown, boolean]>([
    ['a valid record', { id: 'main', activeTabId: 't1', tabs: [tab] }, true],
    ['no tabs is still valid', { id: 'main', activeTabId: '', tabs: [] }, true],
    ['numeric id', { id: 7, activeTabId: 't1', tabs: [tab] }, false],
    ['missing activeTabId', { id: 'main', tabs: [tab] }, false],
    ['tabs not a list', { id: 'main', activeTabId: 't1', tabs: {} }, false],
    ['tab with an unknown kind', { id: 'main', activeTabId: 't1', tabs: [{ ...tab, kind: 'page' }] }, false],
    ['tab without pinned', { id: 'main', activeTabId: 't1', tabs: [{ id: 't', kind: 'chat' }] }, false],
    ['tab with numeric id', { id: 'main', activeTabId: 't1', tabs: [{ ...tab, id: 1 }] }, false],
  ])('%s: kept %s', (_name, stored, kept) => {
    store({ windows: [stored, { id: 'win-ok', activeTabId: 't1', tabs: [tab] }] });
    const ids = read_window_registry().windows.map((r) => r.id);
    expect(ids).toEqual(kept ? [(stored as { id: string }).id, 'win-ok'] : ['win-ok']);
  });
});

describe('pruning', () => {
  const newest = 1_000_000;
  it.each<[string, number | undefined, boolean]>([
    ['as new as the newest', newest, true],
    ['exactly 45 s older', newest - 45_000, true],
    ['45 s and 1 ms older', newest - 45_001, false],
    ['10 minutes older', newest - 600_000, false],
    ['without lastSeen', undefined, false],
  ])('a pop-out record %s: kept %s', (_name, seen, kept) => {
    store({ windows: [record('win-new', newest), record('win-x', seen)], quitting: true });
    const pruned = prune_window_records();
    expect(pruned.windows.map((r) => r.id)).toEqual(kept ? ['win-new', 'win-x'] : ['win-new']);
    expect(pruned.quitting).toBe(false);
    expect(read_window_registry()).toEqual(pruned);
  });

  it('keeps the main record however old it is', () => {
    store({ windows: [record('main', 1), record('win-new', 10_000_000)] });
    expect(prune_window_records().windows.map((r) => r.id)).toEqual(['main', 'win-new']);
  });
});

describe('upserting', () => {
  it('merges into the record with that id and appends a new one, stamping lastSeen', () => {
    store({ windows: [{ ...record('main', 5), x: 10, width: 900 }] });
    upsert_window_record({ id: 'main', x: 40 }, 777);
    upsert_window_record({ id: 'win-b', tabs: [tab], activeTabId: 't1', lastSeen: 3 }, 888);
    expect(read_window_registry().windows).toEqual([
      { ...record('main', 777), x: 40, width: 900 },
      { ...record('win-b', 3) },
    ]);
  });
});

describe('settling a record as its page goes', () => {
  it.each<[string, { rememberWindows?: boolean; quitting?: boolean }, boolean]>([
    ['while quitting with remember on, it is kept to reopen', { quitting: true }, true],
    ['while quitting with remember off, it is removed', { quitting: true, rememberWindows: false }, false],
    ['when closed on its own, it is removed', {}, false],
  ])('a pop-out window: %s', (_name, flags, kept) => {
    store({ ...flags, windows: [record('main', 1), record('win-a', 1)] });
    settle_window_record({ ...record('win-a'), lastSeen: 50 });
    expect(read_window_registry().windows.some((r) => r.id === 'win-a')).toBe(kept);
  });

  it('the main window marks the quit; with remember off only its own record stays', () => {
    store({ rememberWindows: true, windows: [record('main', 1), record('win-a', 1)] });
    settle_window_record(record('main', 9));
    expect(read_window_registry()).toMatchObject({ quitting: true, windows: [{ id: 'main' }, { id: 'win-a' }] });

    store({ rememberWindows: false, windows: [record('main', 1), record('win-a', 1)] });
    settle_window_record(record('main', 9));
    expect(read_window_registry()).toEqual({ rememberWindows: false, windows: [record('main', 9)], quitting: false });
  });
});

describe('start of the main window', () => {
  afterEach(() => {
    reset_main_start_for_tests();
    vi.restoreAllMocks();
  });

  beforeEach(() => set_address('/'));

  it.each<[string, boolean, string[]]>([
    ['reopens the fresh pop-out windows once', true, ['win-fresh']],
    ['reopens nothing with remember off', false, []],
  ])('%s', (_name, remember, opened) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const now = 5_000_000;
    store({
      rememberWindows: remember,
      quitting: true,
      windows: [record('main', now), { ...record('win-fresh', now - 1000), width: 600 }, record('win-stale', now - 600_000)],
    });
    start_main_window();
    start_main_window();
    expect(open.mock.calls.map((call) => call[1])).toEqual(opened);
    if (remember) expect(open.mock.calls[0]).toEqual(['/?window=win-fresh', 'win-fresh', 'popup=yes,width=600,height=720,left=32,top=62']);
    expect(read_window_registry().windows.map((r) => r.id)).toEqual(['main', 'win-fresh']);
  });
});
