import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { close_from_title_bar } from './WindowTitleBar';
import { install_bridge, remove_bridge, set_address, type FakeBridge } from './testing/fake_bridge';
import { open_tab_window, open_workspace_window, quit_all_windows, reset_requested_labels_for_tests } from './window_ops';
import { read_window_registry } from './window_registry';

let host: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  set_address('/index.html');
  host = install_bridge('main');
});

afterEach(() => {
  remove_bridge();
  reset_requested_labels_for_tests();
  vi.restoreAllMocks();
});

const created = () => host.calls.filter(([cmd]) => cmd === 'plugin:webview|create_webview_window').map(([, args]) => args?.options);

describe('open_tab_window', () => {
  it.each<[string, Record<string, number>, [number, number], Record<string, number>]>([
    ['defaults from the pointer', {}, [300, 200], { width: 980, height: 720, x: 252, y: 182 }],
    ['the record size and place, rounded', { width: 800.6, height: 600.2, x: 10.4, y: 0 }, [300, 200], { width: 801, height: 600, x: 10, y: 0 }],
  ])('%s', async (_name, fields, [dx, dy], expected) => {
    await open_tab_window({ id: 'win-a b', tabs: [], activeTabId: '', ...fields }, dx, dy);
    expect(created()).toEqual([
      {
        label: 'win-a b',
        url: '/index.html?window=win-a%20b',
        title: 'Interactive AI Tutor',
        decorations: false,
        shadow: true,
        focus: true,
        ...expected,
      },
    ]);
  });

  it('marks the address of a window opened now to show its tab', async () => {
    await open_tab_window({ id: 'win-x', tabs: [], activeTabId: '' }, 0, 0, true);
    expect(created()[0]).toMatchObject({ url: '/index.html?window=win-x&opened=tab' });
  });

  it('focuses a window that exists and never asks twice for one label', async () => {
    host.replies.set('plugin:window|get_all_windows', () => ['main', 'win-open']);
    await open_tab_window({ id: 'win-open', tabs: [], activeTabId: '' }, 0, 0);
    expect(host.calls).toContainEqual(['plugin:window|set_focus', { label: 'win-open' }]);

    host.replies.set('plugin:webview|create_webview_window', () => {
      throw 'Could not create the window.';
    });
    const console_error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await open_tab_window({ id: 'win-new', tabs: [], activeTabId: '' }, 0, 0);
    await open_tab_window({ id: 'win-new', tabs: [], activeTabId: '' }, 0, 0);
    expect(created()).toHaveLength(1);
    expect(console_error).toHaveBeenCalledWith('Could not open tab window', 'Could not create the window.');
  });
});

describe('open_workspace_window', () => {
  it('an open workspace window is focused and sent the root', async () => {
    host.replies.set('plugin:window|get_all_windows', () => ['main', 'tessellon-workspace']);
    await open_workspace_window('C:\\my proj');
    expect(host.calls.slice(1)).toEqual([
      ['plugin:window|set_focus', { label: 'tessellon-workspace' }],
      ['plugin:event|emit_to', { target: 'tessellon-workspace', event: 'tessellon://open-project', payload: { root: 'C:\\my proj' } }],
    ]);
  });

  it.each<[string | undefined, string]>([
    [undefined, '/index.html?mode=workspace'],
    ['C:\\my proj&x', '/index.html?mode=workspace&root=C%3A%5Cmy+proj%26x'],
  ])('otherwise it is created with root %s', async (root, url) => {
    await open_workspace_window(root);
    expect(created()).toEqual([
      expect.objectContaining({ label: 'tessellon-workspace', url, title: 'Tessellon Workspace', width: 1280, height: 860, minWidth: 720, minHeight: 480, decorations: false }),
    ]);
  });
});

describe('closing', () => {
  it('quit_all_windows destroys the others first, then this window', async () => {
    host.replies.set('plugin:window|get_all_windows', () => ['main', 'win-a', 'tessellon-study']);
    await quit_all_windows();
    const destroyed = host.calls.filter(([cmd]) => cmd === 'plugin:window|destroy').map(([, args]) => args?.label);
    expect(destroyed).toEqual(['win-a', 'tessellon-study', 'main']);
  });

  it.each<[string, string, 'main' | 'study', boolean, string[]]>([
    ['the main window quits every window', '/index.html', 'main', true, ['win-a', 'main']],
    ['a pop-out window closes only itself', '/index.html?window=win-a', 'main', false, ['win-a']],
    ['the study window closes only itself', '/index.html?mode=study', 'study', false, ['tessellon-study']],
  ])('Close: %s', async (_name, address, mode, quitting, destroyed) => {
    set_address(address);
    const own = destroyed[destroyed.length - 1];
    host = install_bridge(own);
    host.replies.set('plugin:window|get_all_windows', () => ['main', 'win-a']);
    await close_from_title_bar(mode);
    expect(read_window_registry().quitting).toBe(quitting);
    expect(host.calls.filter(([cmd]) => cmd === 'plugin:window|destroy').map(([, args]) => args?.label)).toEqual(destroyed);
  });
});
