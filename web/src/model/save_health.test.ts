import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_bridge, remove_bridge, type FakeBridge } from '../app/testing/fake_bridge';
import {
  answer_close_question,
  close_question,
  CLOSE_WITH_UNSAVED,
  FIRST_RETRY_MS,
  LONGEST_RETRY_MS,
  may_close_window,
  plain_save_reason,
  retry_pause_ms,
  save_health,
  SaveHealth,
} from './save_health';
import { MirroredSetting } from './settings_store';
import { default_workspace } from './workspace';
import { WorkspaceSession } from './workspace_store';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  remove_bridge();
});

describe('the reason in plain words', () => {
  it.each([
    // SQLite's text of a full disk, and the settings store's (the system's) text
    ['database or disk is full', 'the disk is full'],
    ['Could not save settings.json: No space left on device', 'the disk is full'],
    ['Could not save: the document is read-only.', 'the document is read-only'],
    ['attempt to write a readonly database', 'the disk cannot be written to'],
    ['Could not save: Permission denied', 'the disk cannot be written to'],
    ['disk I/O error', 'the disk could not be written'],
    ['database disk image is malformed', 'the library file is damaged'],
    ['File too large', 'the file has grown too large for the disk'],
    // unknown causes keep the error's own words, as part of the sentence
    ['Something Else went wrong.', 'something Else went wrong'],
    [new Error('database is locked'), 'database is locked'],
    ['', 'the save did not go through'],
    [undefined, 'the save did not go through'],
  ])('%s → %s', (error, reason) => {
    expect(plain_save_reason(error)).toBe(reason);
  });
});

describe('a failing store', () => {
  let health: SaveHealth;

  beforeEach(() => {
    vi.useFakeTimers();
    health = new SaveHealth();
  });

  it('is told in one sentence that stays until its save goes through', () => {
    expect(health.sentence.get()).toBeNull();
    health.failed('workspace', 'database or disk is full', () => {});
    expect(health.sentence.get()).toBe('Your last changes are not saved: the disk is full.');
    expect(health.has_unsaved()).toBe(true);
    vi.advanceTimersByTime(LONGEST_RETRY_MS * 10);
    expect(health.sentence.get()).toBe('Your last changes are not saved: the disk is full.');
    health.succeeded('workspace');
    expect(health.sentence.get()).toBeNull();
    expect(health.has_unsaved()).toBe(false);
  });

  it('stays told while another store still fails', () => {
    health.failed('workspace', 'database or disk is full', () => {});
    health.failed('readingPrefs', 'No space left on device', () => {});
    health.succeeded('workspace');
    expect(health.sentence.get()).toBe('Your last changes are not saved: the disk is full.');
    health.succeeded('readingPrefs');
    expect(health.sentence.get()).toBeNull();
  });

  it('is retried on its own, each pause longer than the last up to the cap, and no more once it saved', () => {
    const retries: number[] = [];
    let failing = true;
    const start = Date.now();
    const retry = (): void => {
      retries.push(Date.now() - start);
      if (failing) health.failed('workspace', 'disk I/O error', retry);
      else health.succeeded('workspace');
    };
    health.failed('workspace', 'disk I/O error', retry);
    vi.advanceTimersByTime(FIRST_RETRY_MS - 1);
    expect(retries).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(retries).toEqual([FIRST_RETRY_MS]);
    vi.advanceTimersByTime(10 * LONGEST_RETRY_MS);
    const pauses = retries.map((at, i) => at - (i === 0 ? 0 : retries[i - 1]));
    expect(pauses.slice(0, 5)).toEqual([2_000, 4_000, 8_000, 16_000, 32_000]);
    expect(Math.max(...pauses)).toBe(LONGEST_RETRY_MS);
    failing = false;
    const count = retries.length;
    vi.advanceTimersByTime(LONGEST_RETRY_MS);
    expect(retries.length).toBe(count + 1);
    vi.advanceTimersByTime(10 * LONGEST_RETRY_MS);
    expect(retries.length).toBe(count + 1);
    expect(health.sentence.get()).toBeNull();
  });

  it.each([
    [1, FIRST_RETRY_MS],
    [2, 2 * FIRST_RETRY_MS],
    [40, LONGEST_RETRY_MS], // no overflow into a pause of days
  ])('retry %i waits %i ms', (attempt, pause) => {
    expect(retry_pause_ms(attempt)).toBe(pause);
  });
});

describe('closing the window', () => {
  afterEach(() => save_health.succeeded('test-store'));

  it('goes ahead without asking when everything is saved', async () => {
    expect(await may_close_window()).toBe(true);
    expect(close_question.get()).toBeNull();
  });

  it.each([
    [true, true],
    [false, false],
  ])('with a change unsaved asks first; the learner answering %s closes: %s', async (answer, closes) => {
    const retry = vi.fn();
    save_health.failed('test-store', 'database or disk is full', retry);
    const closing = may_close_window();
    expect(close_question.get()).toBe(CLOSE_WITH_UNSAVED);
    expect(retry).toHaveBeenCalledTimes(1); // one last try before the window may go
    answer_close_question(answer);
    expect(await closing).toBe(closes);
    expect(close_question.get()).toBeNull();
  });
});

describe('the learning workspace while its saves fail', () => {
  let bridge: FakeBridge;
  let session: WorkspaceSession;
  let save_error: string | null;
  let stored: string | null;

  beforeEach(async () => {
    vi.useFakeTimers();
    window.localStorage.clear();
    bridge = install_bridge();
    save_error = null;
    stored = null;
    bridge.replies.set('load_workspace', () => null);
    bridge.replies.set('save_workspace', (args) => {
      if (save_error !== null) throw save_error;
      stored = String(args?.json);
      return null;
    });
    session = new WorkspaceSession();
    await session.start();
  });

  afterEach(() => {
    session.stop();
    save_health.succeeded('workspace');
  });

  const add_course = (id: string) =>
    session.update((ws) => ({
      ...ws,
      courses: [
        ...ws.courses,
        { id, topic: id, modules: [], plan: null, expanded: true, presetStyle: 'hands_on', presetDepth: 'from_scratch', updatedAt: 0 },
      ],
    }));
  const stored_topics = () => (stored ? (JSON.parse(stored) as { courses: { topic: string }[] }).courses.map((c) => c.topic) : []);

  it('keeps every change, says so, and stores them all once the disk has room again', async () => {
    save_error = 'database or disk is full';
    add_course('Tides');
    await vi.advanceTimersByTimeAsync(200);
    expect(save_health.sentence.get()).toBe('Your last changes are not saved: the disk is full.');
    add_course('Rust'); // the next change tries again, and fails again
    await vi.advanceTimersByTimeAsync(200);
    expect(session.record.get().courses.map((c) => c.topic)).toEqual(['Tides', 'Rust']);
    expect(stored).toBeNull();

    // Room again: no further change is needed, the retry stores what the window holds.
    save_error = null;
    await vi.advanceTimersByTimeAsync(LONGEST_RETRY_MS);
    expect(stored_topics()).toEqual(['Tides', 'Rust']);
    expect(save_health.sentence.get()).toBeNull();
  });
});

describe('a settings-backed store while its saves fail', () => {
  it('keeps the value, says so, and writes it on a retry', async () => {
    vi.useFakeTimers();
    const bridge = install_bridge();
    const file = new Map<string, unknown>();
    let full = true;
    bridge.replies.set('plugin:store|get', (args) => [file.get(String(args?.key)), file.has(String(args?.key))]);
    bridge.replies.set('plugin:store|save', () => {
      if (full) throw 'Could not save settings.json: No space left on device';
      return null;
    });
    bridge.replies.set('plugin:store|set', (args) => {
      file.set(String(args?.key), args?.value);
      return null;
    });
    const setting = new MirroredSetting<{ n: number }>({
      key: 'testSetting',
      mirror: 'quillmoor-test-setting',
      normalise: (raw) => ({ n: typeof (raw as { n?: unknown })?.n === 'number' ? (raw as { n: number }).n : 0 }),
      write_missing: false,
    });
    await setting.load();
    await setting.save({ n: 7 });
    expect(save_health.sentence.get()).toBe('Your last changes are not saved: the disk is full.');
    expect(setting.cell.get()).toEqual({ n: 7 });
    const saves = () => bridge.commands().filter((c) => c === 'plugin:store|save').length;
    const before = saves();
    full = false;
    await vi.advanceTimersByTimeAsync(FIRST_RETRY_MS);
    expect(saves()).toBe(before + 1);
    expect(save_health.sentence.get()).toBeNull();
  });
});

describe('a library that cannot be read', () => {
  let bridge: FakeBridge;
  let session: WorkspaceSession;

  beforeEach(() => {
    window.localStorage.clear();
    bridge = install_bridge();
    session = new WorkspaceSession();
  });
  afterEach(() => session.stop());

  const local = { ...default_workspace(), studentName: 'Ada' };
  const saves = () => bridge.commands().filter((c) => c === 'save_workspace').length;

  it.each([
    ['a damaged file', () => {
      throw 'Your library could not be read: database disk image is malformed.';
    }, 'database disk image is malformed'],
    ['a record that is not JSON', () => '{"courses": [', 'the stored record is not valid JSON'],
  ])('%s is never written over until the learner chooses to keep working', async (_name, load, reason) => {
    bridge.replies.set('load_workspace', load);
    bridge.replies.set('set_aside_damaged_library', () => '/data/tessellon-damaged-20261218-050000.db');
    window.localStorage.setItem('quillmoor-workspace', JSON.stringify(local));
    await session.start();
    expect(session.library.get()).toEqual({ unreadable: reason });
    expect(session.record.get().studentName).toBe('Ada');
    session.update((ws) => ({ ...ws, studentName: 'Ada L.' }));
    session.save_now();
    expect(saves()).toBe(0);

    await session.keep_working_from_copy();
    expect(bridge.commands().indexOf('set_aside_damaged_library')).toBeLessThan(bridge.commands().indexOf('save_workspace'));
    const sent = bridge.calls.find(([c]) => c === 'save_workspace')?.[1]?.json;
    expect(JSON.parse(String(sent)).studentName).toBe('Ada L.');
    expect(session.library.get()).toEqual({ set_aside: '/data/tessellon-damaged-20261218-050000.db' });
  });
});
