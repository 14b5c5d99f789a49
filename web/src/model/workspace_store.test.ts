import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { default_workspace, type Course, type GeneralChat, type LearningWorkspace } from './workspace';
import { adopt_workspace, read_local_workspace, WORKSPACE_KEY, WORKSPACE_SAVED_NATIVELY, WorkspaceSession } from './workspace_store';

type Reply = () => unknown;

interface FakeHost {
  saves: string[];
  /** Events sent to every window, and the handlers this window listens with. */
  emitted: [string, unknown][];
  handlers: Map<string, (e: { event: string; payload: unknown }) => void>;
  loads: number;
  load: Reply;
  /** The reply to a save: null, or the message it fails with. */
  save_error: string | null;
}

let host: FakeHost;
let session: WorkspaceSession;

function install_host(load: Reply): FakeHost {
  const fake: FakeHost = { saves: [], load, save_error: null, emitted: [], handlers: new Map(), loads: 0 };
  const bridge = {
    windowLabel: 'main',
    on: (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      fake.handlers.set(event, handler);
      return () => fake.handlers.delete(event);
    },
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === 'plugin:event|emit') fake.emitted.push([String(args?.event), args?.payload]);
      if (cmd === 'load_workspace') {
        fake.loads += 1;
        return fake.load();
      }
      if (cmd === 'save_workspace') {
        fake.saves.push(String(args?.json));
        if (fake.save_error !== null) throw fake.save_error;
      }
      return null;
    },
  };
  Object.defineProperty(window, '__TESSELLON__', { value: bridge, configurable: true });
  return fake;
}

const course = (id: string, topic = id): Course => ({
  id,
  topic,
  modules: [],
  plan: null,
  expanded: true,
  presetStyle: 'hands_on',
  presetDepth: 'from_scratch',
  updatedAt: 0,
});
const chat = (id: string, title = id): GeneralChat => ({ id, title, updatedAt: 0, messages: [] });
const record = (extra: Partial<LearningWorkspace>): LearningWorkspace => ({ ...default_workspace(), ...extra });
const topics = (ws: LearningWorkspace) => ws.courses.map((c) => c.topic);
const stored = (): LearningWorkspace => JSON.parse(window.localStorage.getItem(WORKSPACE_KEY) ?? 'null');
const saved_topics = (text: string) => (JSON.parse(text) as LearningWorkspace).courses.map((c) => c.topic);

function refuse_local_writes(): void {
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
    throw new DOMException('full', 'QuotaExceededError');
  });
}

beforeEach(() => {
  window.localStorage.clear();
  session = new WorkspaceSession();
});

afterEach(() => {
  session.stop();
  vi.restoreAllMocks();
  vi.useRealTimers();
  delete (window as { __TESSELLON__?: unknown }).__TESSELLON__;
});

describe('a record past local storage\'s quota', () => {
  it('the saving window tells the other windows, which take the native record; its own word is ignored', async () => {
    host = install_host(() => JSON.stringify(record({ courses: [course('n', 'Native')] })));
    refuse_local_writes();
    await session.start();
    session.update((ws) => ({ ...ws, courses: [...ws.courses, course('x', 'Later')] }));
    await session.flush();
    await vi.waitFor(() => expect(host.emitted).toEqual([[WORKSPACE_SAVED_NATIVELY, { from: 'main' }]]));

    // Another window saved a record with one more course; this window hears of it.
    const loads = host.loads;
    host.load = () => JSON.stringify(record({ courses: [course('n', 'Native'), course('x', 'Later'), course('y', 'Elsewhere')] }));
    const tell = host.handlers.get(WORKSPACE_SAVED_NATIVELY)!;
    tell({ event: WORKSPACE_SAVED_NATIVELY, payload: { from: 'main' } });
    expect(host.loads).toBe(loads);
    tell({ event: WORKSPACE_SAVED_NATIVELY, payload: { from: 'learning-2' } });
    await vi.waitFor(() => expect(topics(session.record.get())).toEqual(['Native', 'Later', 'Elsewhere']));
    session.stop();
  });

  it('a save local storage took tells nobody', async () => {
    host = install_host(() => null);
    await session.start();
    session.update((ws) => ({ ...ws, courses: [course('x', 'Later')] }));
    await session.flush();
    expect(host.saves.map(saved_topics).at(-1)).toEqual(['Later']);
    expect(host.emitted).toEqual([]);
    session.stop();
  });
});

describe('start-up load', () => {
  const NATIVE = JSON.stringify(record({ courses: [course('n', 'Native')] }));
  const LOCAL = record({ courses: [course('l', 'Local')] });
  const EMPTY = default_workspace();
  const fail = () => {
    throw 'database is locked';
  };

  it.each<[string, Reply, LearningWorkspace, boolean, string[], string[][]]>([
    // name, load reply, local record, local storage refuses, topics shown, saves pushed at start
    ['a non-empty native copy wins', () => NATIVE, LOCAL, false, ['Native'], []],
    ['nothing stored: the local copy is pushed', () => null, LOCAL, false, ['Local'], [['Local']]],
    ['an empty text counts as nothing stored', () => '', LOCAL, false, ['Local'], [['Local']]],
    ['nothing stored and nothing local: nothing pushed', () => null, EMPTY, false, [], []],
    ['the command fails', fail, LOCAL, false, ['Local'], []],
    ['the native text is not JSON', () => '{"courses": [', LOCAL, false, ['Local'], []],
    ['the native text is JSON but no record', () => '[]', LOCAL, false, ['Local'], []],
    // A record too large for local storage (large attachments) is still the one shown.
    ['local storage refuses the native copy', () => NATIVE, LOCAL, true, ['Native'], []],
  ])('%s', async (_name, load, local, refuse, shown, pushed) => {
    host = install_host(load);
    if (refuse) refuse_local_writes();
    const ws = await session.load_workspace_at_start(local);
    expect(topics(ws)).toEqual(shown);
    expect(host.saves.map(saved_topics)).toEqual(pushed);
    if (shown[0] === 'Native' && !refuse) expect(topics(read_local_workspace())).toEqual(['Native']);
  });

  it.each<[string, Reply, boolean, boolean]>([
    // name, load reply, local storage refuses, later saves reach the native store
    ['after a native copy was read', () => NATIVE, false, true],
    ['after nothing was stored', () => null, false, true],
    ['never after the command failed', fail, false, false],
    ['never after unreadable native text', () => 'not json', false, false],
    ['after local storage refused the native copy', () => NATIVE, true, true],
  ])('saves %s', async (_name, load, refuse, native_saved) => {
    host = install_host(load);
    if (refuse) refuse_local_writes();
    await session.load_workspace_at_start(LOCAL);
    host.saves.length = 0;
    session.persist_workspace(record({ courses: [course('x', 'Later')] }));
    expect(host.saves.map(saved_topics)).toEqual(native_saved ? [['Later']] : []);
    if (!refuse) expect(topics(stored())).toEqual(['Later']);
  });

  it('outside the desktop shell uses the local record and writes only local storage', async () => {
    expect(await session.load_workspace_at_start(LOCAL)).toBe(LOCAL);
    session.persist_workspace(LOCAL);
    expect(topics(stored())).toEqual(['Local']);
  });

  it('saves the record as version 6 with the trash pruned', () => {
    const now = Date.now();
    const trash = [
      { id: 'old', kind: 'chat' as const, label: '', deletedAt: now - 721 * 3_600_000, restoreIndex: 0, payload: chat('a') },
      { id: 'new', kind: 'chat' as const, label: '', deletedAt: now - 3_600_000, restoreIndex: 0, payload: chat('b') },
    ];
    session.persist_workspace({ ...record({ trash }), version: 2 });
    expect(stored().version).toBe(6);
    expect(stored().trash.map((t) => t.id)).toEqual(['new']);
  });
});

describe('save timing', () => {
  let release_load: (reply: unknown) => void;

  beforeEach(() => {
    vi.useFakeTimers();
    host = install_host(() => new Promise((resolve) => (release_load = resolve)));
  });

  async function started(): Promise<void> {
    const done = session.start();
    release_load(null);
    await done;
  }

  const rename = (name: string) => session.update((ws) => ({ ...ws, studentName: name }));
  const native_names = () => host.saves.map((t) => (JSON.parse(t) as LearningWorkspace).studentName);

  it('saves nothing before the start-up load has finished, then the loaded record wins', async () => {
    window.localStorage.setItem(WORKSPACE_KEY, JSON.stringify(record({ studentName: 'Local' })));
    const done = session.start();
    expect(session.record.get().studentName).toBe('Local');
    rename('Early');
    document.dispatchEvent(new Event('visibilitychange'));
    vi.advanceTimersByTime(1000);
    expect(stored().studentName).toBe('Local');
    release_load(JSON.stringify(record({ studentName: 'Native' })));
    await done;
    expect(session.record.get().studentName).toBe('Native');
    expect(native_names()).toEqual([]);
  });

  it('saves 200 ms after the last of several quick changes', async () => {
    await started();
    rename('A');
    vi.advanceTimersByTime(150);
    rename('B');
    vi.advanceTimersByTime(199);
    expect(native_names()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(native_names()).toEqual(['B']);
    expect(stored().studentName).toBe('B');
  });

  it.each<[string, () => void]>([
    ['the page unloads', () => window.dispatchEvent(new Event('beforeunload'))],
    ['the visibility changes', () => document.dispatchEvent(new Event('visibilitychange'))],
    ['the view goes away', () => session.stop()],
  ])('saves at once when %s, replacing the pending save', async (_name, trigger) => {
    await started();
    rename('Now');
    trigger();
    expect(native_names()).toEqual(['Now']);
    vi.advanceTimersByTime(500);
    expect(native_names()).toEqual(['Now']);
  });

  it.each<[string, unknown]>([
    ['a loaded native copy', JSON.stringify(record({ studentName: 'Native' }))],
    ['nothing stored', null],
  ])('sends nothing while the record reads as loaded from %s', async (_name, reply) => {
    const done = session.start();
    release_load(reply);
    await done;
    document.dispatchEvent(new Event('visibilitychange'));
    session.update((ws) => ({ ...ws, courses: [] })); // a new but equal record
    vi.advanceTimersByTime(500);
    session.stop();
    expect(native_names()).toEqual([]);
  });

  it('sends a record once while it stays as saved, and again after a failed save', async () => {
    await started();
    rename('A');
    vi.advanceTimersByTime(200);
    document.dispatchEvent(new Event('visibilitychange'));
    expect(native_names()).toEqual(['A']);

    host.save_error = 'disk I/O error';
    rename('B');
    vi.advanceTimersByTime(200);
    await vi.waitFor(() => expect(native_names()).toEqual(['A', 'B']));
    host.save_error = null;
    // Until the failure is noted the record reads as saved, and nothing is sent.
    await vi.waitFor(() => {
      document.dispatchEvent(new Event('visibilitychange'));
      expect(native_names()).toEqual(['A', 'B', 'B']);
    });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(native_names()).toEqual(['A', 'B', 'B']);
  });

  it('flush sends a pending change at once and resolves after its answer', async () => {
    await started();
    rename('F');
    let answered = false;
    const flushed = session.flush().then(() => (answered = true));
    expect(native_names()).toEqual(['F']);
    await flushed;
    expect(answered).toBe(true);
    vi.advanceTimersByTime(500);
    expect(native_names()).toEqual(['F']);
  });

  it('stops listening when the view goes away', async () => {
    await started();
    session.stop();
    host.saves.length = 0;
    document.dispatchEvent(new Event('visibilitychange'));
    window.dispatchEvent(new Event('beforeunload'));
    expect(native_names()).toEqual([]);
  });
});

describe('adopting another window’s save', () => {
  const keep_ids =
    (...ids: string[]) =>
    (_kind: string, id: string) =>
      ids.includes(id);

  it('takes the shared lists and keeps this window’s view and protected items', () => {
    const own = record({
      courses: [course('new', 'Mine, unsaved'), course('run', 'Streaming here'), course('c', 'Old C')],
      generalChats: [chat('g', 'Mine')],
      activeCourseId: 'run',
      currentModule: 3,
      viewMode: 'general',
      libraryTab: 'favorites',
      activeGeneralChatId: 'g',
      studentName: 'Old name',
    });
    const incoming = record({
      courses: [course('run', 'Older copy'), course('c', 'New C'), course('d', 'D')],
      generalChats: [chat('g', 'Theirs'), chat('h', 'H')],
      favorites: [{ kind: 'course', courseId: 'd' }],
      studentName: 'New name',
      teacher: { name: 'Ada', photoDataUrl: '', preferences: '' },
    });
    const { workspace, kept_own } = adopt_workspace(own, incoming, keep_ids('new', 'run'));
    expect(kept_own).toBe(true);
    expect(topics(workspace)).toEqual(['Mine, unsaved', 'Streaming here', 'New C', 'D']);
    expect(workspace.generalChats.map((c) => c.title)).toEqual(['Theirs', 'H']);
    expect(workspace).toMatchObject({
      activeCourseId: 'run',
      currentModule: 3,
      viewMode: 'general',
      libraryTab: 'favorites',
      activeGeneralChatId: 'g',
      studentName: 'New name',
      teacher: { name: 'Ada' },
      favorites: [{ kind: 'course', courseId: 'd' }],
    });
  });

  it.each<[string, LearningWorkspace, LearningWorkspace, string[], boolean]>([
    // name, own, incoming (kept: 'k'), topics after, differs from incoming
    ['nothing protected', record({ courses: [course('a', 'Mine')] }), record({ courses: [course('a', 'Theirs')] }), ['Theirs'], false],
    ['a protected item equal to theirs', record({ courses: [course('k', 'Same')] }), record({ courses: [course('k', 'Same')] }), ['Same'], false],
    [
      'a protected item the other window deleted',
      record({ courses: [course('k', 'Mine')] }),
      record({ trash: [{ id: 't', kind: 'course', label: 'k', deletedAt: Date.now(), restoreIndex: 0, payload: course('k') }] }),
      [],
      false,
    ],
  ])('%s', (_name, own, incoming, after, differs) => {
    const { workspace, kept_own } = adopt_workspace(own, incoming, keep_ids('k'));
    expect(topics(workspace)).toEqual(after);
    expect(kept_own).toBe(differs);
  });

  describe('through storage events', () => {
    beforeEach(async () => {
      vi.useFakeTimers();
      host = install_host(() => null);
      await session.start();
      session.update((ws) => ({ ...ws, courses: [course('a', 'A here'), course('b', 'B here')] }));
      vi.advanceTimersByTime(200);
      host.saves.length = 0;
    });

    function other_window_saves(ws: LearningWorkspace): void {
      const text = JSON.stringify(ws);
      window.localStorage.setItem(WORKSPACE_KEY, text);
      window.dispatchEvent(new StorageEvent('storage', { key: WORKSPACE_KEY, newValue: text }));
    }
    const theirs = record({ courses: [course('a', 'A there'), course('b', 'B there')] });

    it('replaces saved items, keeps running and unsaved ones, and saves only what it kept', () => {
      const release = session.mark_job_running('course', 'a');
      other_window_saves(theirs);
      expect(topics(session.record.get())).toEqual(['A here', 'B there']);
      vi.advanceTimersByTime(200);
      expect(host.saves.map(saved_topics)).toEqual([['A here', 'B there']]);

      release();
      host.saves.length = 0;
      other_window_saves(theirs);
      expect(topics(session.record.get())).toEqual(['A there', 'B there']);
      vi.advanceTimersByTime(1000);
      expect(host.saves).toEqual([]);
    });

    it('keeps a change made within the save delay', () => {
      session.update((ws) => ({ ...ws, courses: [ws.courses[0], { ...ws.courses[1], topic: 'B edited' }] }));
      other_window_saves(theirs);
      expect(topics(session.record.get())).toEqual(['A there', 'B edited']);
      vi.advanceTimersByTime(200);
      expect(saved_topics(window.localStorage.getItem(WORKSPACE_KEY)!)).toEqual(['A there', 'B edited']);
    });

    it.each<[string, StorageEventInit]>([
      ['another key', { key: 'quillmoor-windows', newValue: '{}' }],
      ['a removed key', { key: WORKSPACE_KEY, newValue: null }],
    ])('ignores a change of %s', (_name, init) => {
      window.localStorage.setItem(WORKSPACE_KEY, JSON.stringify(theirs));
      window.dispatchEvent(new StorageEvent('storage', init));
      expect(topics(session.record.get())).toEqual(['A here', 'B here']);
    });
  });
});
