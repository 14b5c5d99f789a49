import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { HostEvent } from './invoke';
import {
  app_version,
  ask_updater_for_update,
  close_window,
  create_webview_window,
  current_window_label,
  destroy_window,
  emit,
  emit_to,
  focus_window,
  get_all_windows,
  in_desktop_shell,
  invoke,
  is_window_maximized,
  listen,
  load_store,
  minimize_window,
  NOT_IN_DESKTOP,
  on_window_resized,
  once,
  open_url,
  restart_app,
  start_window_drag,
  toggle_maximize_window,
  window_outer_position,
  window_outer_size,
} from './index';

type Reply = (args: Record<string, unknown> | undefined) => unknown;

interface FakeHost {
  calls: Array<[string, Record<string, unknown> | undefined]>;
  replies: Map<string, Reply>;
  handlers: Map<string, Set<(e: HostEvent) => void>>;
  deliver(event: string, payload: unknown): void;
  commands(): string[];
}

let host: FakeHost;

function install(label = 'tessellon-study'): FakeHost {
  const calls: FakeHost['calls'] = [];
  const replies = new Map<string, Reply>();
  const handlers: FakeHost['handlers'] = new Map();
  const bridge = Object.freeze({
    windowLabel: label,
    invoke: (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      const reply = replies.get(cmd);
      try {
        return Promise.resolve(reply ? reply(args) : null);
      } catch (reason) {
        return Promise.reject(reason);
      }
    },
    on: (event: string, handler: (e: HostEvent) => void) => {
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    },
  });
  Object.defineProperty(window, '__TESSELLON__', { value: bridge, configurable: true, enumerable: false, writable: false });
  return {
    calls,
    replies,
    handlers,
    deliver: (event, payload) => handlers.get(event)?.forEach((h) => h({ event, payload })),
    commands: () => calls.map(([cmd]) => cmd),
  };
}

function fail_with(reason: unknown): Reply {
  return () => {
    throw reason;
  };
}

beforeEach(() => {
  host = install();
});

afterEach(() => {
  delete (window as { __TESSELLON__?: unknown }).__TESSELLON__;
});

describe('outside the desktop app', () => {
  beforeEach(() => {
    delete (window as { __TESSELLON__?: unknown }).__TESSELLON__;
  });

  it('reports the shell as absent and invoke rejects with the explanation', async () => {
    expect(in_desktop_shell()).toBe(false);
    await expect(invoke('cancel_generation', { jobId: 'j1' })).rejects.toBe(NOT_IN_DESKTOP);
    await expect(app_version()).rejects.toBe(NOT_IN_DESKTOP);
  });

  it.each<[string, () => Promise<unknown>, unknown]>([
    ['get_all_windows', () => get_all_windows(), []],
    ['is_window_maximized', () => is_window_maximized(), false],
    ['window_outer_position', () => window_outer_position(), null],
    ['window_outer_size', () => window_outer_size(), null],
    ['close_window', () => close_window('main'), undefined],
    ['destroy_window', () => destroy_window(), undefined],
    ['create_webview_window', () => create_webview_window({ label: 'x', url: '/' }), undefined],
    ['emit', () => emit('a', 1), undefined],
    ['emit_to', () => emit_to('main', 'a', 1), undefined],
  ])('%s resolves to its empty result', async (_name, run, expected) => {
    await expect(run()).resolves.toEqual(expected);
  });

  it('listen gives a callable no-op, load_store gives null, the label is main', async () => {
    const unlisten = await listen('x', () => {});
    expect(() => unlisten()).not.toThrow();
    expect(load_store()).toBeNull();
    expect(current_window_label()).toBe('main');
    expect(host.calls).toEqual([]);
  });
});

describe('invoke', () => {
  it('passes the command and arguments through and resolves with the value', async () => {
    host.replies.set('plugin:app|version', () => '0.1.25');
    expect(in_desktop_shell()).toBe(true);
    await expect(invoke('cancel_generation', { jobId: 'j7' })).resolves.toBeNull();
    await expect(app_version()).resolves.toBe('0.1.25');
    expect(host.calls).toEqual([
      ['cancel_generation', { jobId: 'j7' }],
      ['plugin:app|version', {}],
    ]);
  });

  it.each<[string, unknown, string]>([
    ['plain text', 'No such job.', 'No such job.'],
    ['an Error', new Error('Disk full.'), 'Disk full.'],
    ['an error-like object', { message: 'Bad label.' }, 'Bad label.'],
    ['undefined', undefined, 'The desktop app reported an error without a message.'],
    ['an empty string', '', 'The desktop app reported an error without a message.'],
    ['a number', 42, '42'],
    ['a plain object', { code: 3 }, '{"code":3}'],
  ])('rejects with a string when the native side rejects with %s', async (_name, reason, text) => {
    host.replies.set('cmd', fail_with(reason));
    await expect(invoke('cmd')).rejects.toBe(text);
  });

  it.each<[string, string, () => Promise<unknown>, Record<string, unknown>]>([
    ['open_url', 'plugin:opener|open_url', () => open_url('https://example.org'), { url: 'https://example.org' }],
    ['restart_app', 'plugin:process|restart', () => restart_app(), {}],
  ])('%s sends %s', async (_name, cmd, run, args) => {
    await run();
    expect(host.calls).toEqual([[cmd, args]]);
  });

  it('passes the updater refusal through as text', async () => {
    const refusal = 'Updates are not configured for this build.';
    host.replies.set('plugin:updater|check', fail_with(refusal));
    await expect(ask_updater_for_update()).rejects.toBe(refusal);
  });
});

describe('events', () => {
  it('delivers payloads until unsubscribed, then sends unlisten with the native id', async () => {
    host.replies.set('plugin:event|listen', () => 17);
    const seen: unknown[] = [];
    const unlisten = await listen<{ n: number }>('lesson:ready', (e) => seen.push(e.payload));
    expect(host.calls).toEqual([['plugin:event|listen', { event: 'lesson:ready' }]]);

    host.deliver('lesson:ready', { n: 1 });
    host.deliver('other', { n: 9 });
    unlisten();
    unlisten();
    host.deliver('lesson:ready', { n: 2 });

    expect(seen).toEqual([{ n: 1 }]);
    expect(host.calls.filter(([cmd]) => cmd === 'plugin:event|unlisten')).toEqual([
      ['plugin:event|unlisten', { event: 'lesson:ready', id: 17 }],
    ]);
  });

  it('still delivers locally when the native listen call fails', async () => {
    host.replies.set('plugin:event|listen', fail_with('no'));
    const seen: unknown[] = [];
    const unlisten = await listen('tick', (e) => seen.push(e.payload));
    host.deliver('tick', 1);
    unlisten();
    host.deliver('tick', 2);
    expect(seen).toEqual([1]);
    expect(host.commands()).not.toContain('plugin:event|unlisten');
  });

  it.each([
    ['after registration', false],
    ['while the native registration is in flight', true],
  ])('once handles only the first delivery and unsubscribes (%s)', async (_name, early) => {
    host.replies.set('plugin:event|listen', () => {
      if (early) ['a', 'b'].forEach((p) => host.deliver('done', p));
      return 3;
    });
    const seen: unknown[] = [];
    await once('done', (e) => seen.push(e.payload));
    ['a', 'b', 'c'].slice(early ? 2 : 0).forEach((p) => host.deliver('done', p));
    expect(seen).toEqual(['a']);
    expect(host.handlers.get('done')?.size).toBe(0);
    expect(host.commands()).toContain('plugin:event|unlisten');
  });

  it('emit and emit_to send the event with its payload', async () => {
    await emit('settings:changed', { theme: 'dark' });
    await emit_to('main', 'focus:lesson');
    expect(host.calls).toEqual([
      ['plugin:event|emit', { event: 'settings:changed', payload: { theme: 'dark' } }],
      ['plugin:event|emit_to', { target: 'main', event: 'focus:lesson', payload: null }],
    ]);
  });

  it('on_window_resized hands the handler the new size', async () => {
    const sizes: unknown[] = [];
    await on_window_resized((size) => sizes.push(size));
    host.deliver('window:resized', { width: 800, height: 600 });
    expect(sizes).toEqual([{ width: 800, height: 600 }]);
  });
});

describe('windows', () => {
  it.each<[string, () => Promise<unknown>, string]>([
    ['close_window', () => close_window(), 'close'],
    ['destroy_window', () => destroy_window(), 'destroy'],
    ['minimize_window', () => minimize_window(), 'minimize'],
    ['toggle_maximize_window', () => toggle_maximize_window(), 'toggle_maximize'],
    ['is_window_maximized', () => is_window_maximized(), 'is_maximized'],
    ['window_outer_position', () => window_outer_position(), 'outer_position'],
    ['window_outer_size', () => window_outer_size(), 'outer_size'],
    ['start_window_drag', () => start_window_drag(), 'start_dragging'],
  ])('%s targets the current window by default', async (_name, run, command) => {
    await run();
    expect(host.calls).toEqual([[`plugin:window|${command}`, { label: 'tessellon-study' }]]);
  });

  it('explicit labels win over the current window', async () => {
    await focus_window('main');
    await close_window('win-1');
    expect(current_window_label()).toBe('tessellon-study');
    expect(host.calls).toEqual([
      ['plugin:window|set_focus', { label: 'main' }],
      ['plugin:window|close', { label: 'win-1' }],
    ]);
  });

  it('returns the native results', async () => {
    host.replies.set('plugin:window|get_all_windows', () => ['main', 'tessellon-study']);
    host.replies.set('plugin:window|is_maximized', () => true);
    host.replies.set('plugin:window|outer_size', () => ({ width: 10, height: 20 }));
    expect(await get_all_windows()).toEqual(['main', 'tessellon-study']);
    expect(await is_window_maximized('main')).toBe(true);
    expect(await window_outer_size()).toEqual({ width: 10, height: 20 });
  });

  it('destroy falls back to close when the native side refuses', async () => {
    host.replies.set('plugin:window|destroy', fail_with('refused'));
    await destroy_window('win-9');
    expect(host.calls).toEqual([
      ['plugin:window|destroy', { label: 'win-9' }],
      ['plugin:window|close', { label: 'win-9' }],
    ]);
  });

  it('create_webview_window wraps the options', async () => {
    const options = { label: 'tessellon-workspace', url: '/workspace', width: 900, decorations: false };
    await create_webview_window(options);
    expect(host.calls).toEqual([['plugin:webview|create_webview_window', { options }]]);
  });
});

describe('store', () => {
  it('maps [value, exists] to the value or undefined', async () => {
    const data: Record<string, unknown> = { theme: 'dark', blank: null };
    host.replies.set('plugin:store|get', (args) => {
      const key = String(args?.key);
      return [data[key] ?? null, key in data];
    });
    const store = load_store()!;
    expect(await store.get('theme')).toBe('dark');
    expect(await store.get('blank')).toBeNull();
    expect(await store.get('missing')).toBeUndefined();
  });

  it('loads once, lazily, then sends path and key on every call', async () => {
    host.replies.set('plugin:store|has', () => true);
    const store = load_store('prefs.json')!;
    expect(host.calls).toEqual([]);
    await Promise.all([store.set('a', 1), store.has('a')]);
    await store.delete('a');
    await store.save();
    expect(host.calls).toEqual([
      ['plugin:store|load', { path: 'prefs.json' }],
      ['plugin:store|set', { path: 'prefs.json', key: 'a', value: 1 }],
      ['plugin:store|has', { path: 'prefs.json', key: 'a' }],
      ['plugin:store|delete', { path: 'prefs.json', key: 'a' }],
      ['plugin:store|save', { path: 'prefs.json' }],
    ]);
  });

  it('retries the load after it failed', async () => {
    let attempts = 0;
    host.replies.set('plugin:store|load', () => {
      attempts += 1;
      if (attempts === 1) throw 'locked';
      return 'settings.json';
    });
    const store = load_store()!;
    await expect(store.save()).rejects.toBe('locked');
    await store.save();
    expect(host.commands()).toEqual(['plugin:store|load', 'plugin:store|load', 'plugin:store|save']);
  });
});
