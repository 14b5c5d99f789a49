import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { ErrorBoundary } from './ErrorBoundary';
import { PageShell } from './PageShell';
import { install_bridge, remove_bridge, set_address, type FakeBridge } from './testing/fake_bridge';
import { reset_theme_for_tests } from './theme';
import { reset_main_start_for_tests } from './window_memory';
import { TITLEBAR_HIDE_MS } from './WindowTitleBar';

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  reset_theme_for_tests();
  reset_main_start_for_tests();
  root.removeAttribute('data-theme');
  root.removeAttribute('data-titlebar');
});

afterEach(() => {
  cleanup();
  remove_bridge();
  vi.useRealTimers();
  vi.restoreAllMocks();
  set_address('/');
});

describe('the root by window mode', () => {
  it.each<[string, string, string]>([
    ['/index.html', 'Tessellon', 'tablist'],
    ['/index.html?mode=settings', 'Tessellon', 'tablist'],
    ['/index.html?window=win-1', 'Tessellon', 'tablist'],
    ['/index.html?mode=workspace', 'Tessellon Workspace', 'region'],
    ['/index.html?mode=study', 'Tessellon Study', 'heading'],
  ])('%s shows the %s title bar and its application', (address, title, role) => {
    set_address(address);
    render(<PageShell />);
    expect(document.querySelector('.window-titlebar-label')?.textContent).toBe(title);
    expect(screen.getAllByRole(role).length).toBeGreaterThan(0);
  });

  it('puts the window kind’s stored theme on the document, and a choice in the study window stays its own', () => {
    localStorage.setItem('quillmoor-theme', 'blue');
    set_address('/index.html?mode=study');
    render(<PageShell />);
    expect(root.getAttribute('data-theme')).toBe('blue');
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    fireEvent.click(screen.getByRole('radio', { name: 'Dark' }));
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(screen.getByRole('radio', { name: 'Dark' }).getAttribute('aria-checked')).toBe('true');
    expect(localStorage.getItem('quillmoor-theme::study')).toBe('dark');
    expect(localStorage.getItem('quillmoor-theme')).toBe('blue');
  });
});

describe('title bar', () => {
  const move = (y: number) => fireEvent.mouseMove(document, { clientX: 200, clientY: y });

  it('hides 30 s after start or after the pointer left the top band, and comes back from the top 10 px', () => {
    vi.useFakeTimers();
    render(<PageShell />);
    const bar = () => document.querySelector('.window-titlebar')!;
    expect(root.getAttribute('data-titlebar')).toBe('show');
    act(() => vi.advanceTimersByTime(TITLEBAR_HIDE_MS - 1));
    expect(root.getAttribute('data-titlebar')).toBe('show');
    act(() => vi.advanceTimersByTime(1));
    expect(root.getAttribute('data-titlebar')).toBe('hide');
    expect(bar().classList.contains('is-visible')).toBe(false);

    act(() => move(20));
    expect(root.getAttribute('data-titlebar')).toBe('hide');
    act(() => move(5));
    expect(root.getAttribute('data-titlebar')).toBe('show');
    expect(bar().classList.contains('is-visible')).toBe(true);
    act(() => move(30));
    act(() => vi.advanceTimersByTime(TITLEBAR_HIDE_MS * 2));
    expect(root.getAttribute('data-titlebar')).toBe('show');

    act(() => move(300));
    act(() => vi.advanceTimersByTime(TITLEBAR_HIDE_MS - 1));
    expect(root.getAttribute('data-titlebar')).toBe('show');
    act(() => vi.advanceTimersByTime(1));
    expect(root.getAttribute('data-titlebar')).toBe('hide');
  });

  it('labels the maximize button by the window state, re-read after each resize', async () => {
    const host = install_bridge('main');
    let maximized = false;
    host.replies.set('plugin:window|is_maximized', () => maximized);
    render(<PageShell />);
    await screen.findByRole('button', { name: 'Full screen' });
    maximized = true;
    act(() => host.deliver('window:resized', { width: 1280, height: 900 }));
    fireEvent.click(await screen.findByRole('button', { name: 'Restore' }));
    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    await waitFor(() =>
      expect(host.commands()).toEqual(expect.arrayContaining(['plugin:window|toggle_maximize', 'plugin:window|minimize'])),
    );
  });
});

describe('error boundary', () => {
  function Broken(): never {
    throw new TypeError('cannot read the plan');
  }

  it('shows the recovery page and copies the details', async () => {
    const console_error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const write = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Something went wrong.')).toBeTruthy();
    expect(screen.getByText(/Nothing about this error is sent anywhere/)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Reload' })).toBeTruthy();
    expect(console_error).toHaveBeenCalledWith('Tessellon crashed:', expect.any(TypeError));

    fireEvent.click(screen.getByRole('button', { name: 'Copy error details' }));
    await screen.findByRole('button', { name: 'Copied' });
    expect(write.mock.calls[0][0]).toMatch(/^TypeError: cannot read the plan\n\s*at Broken/);
  });
});

describe('study window start-up', () => {
  let host: FakeBridge;
  beforeEach(() => {
    host = install_bridge('tessellon-study');
  });

  it.each<[string, () => unknown, string | null, string | null]>([
    ['a readable document opens', () => JSON.stringify({ body: { type: 'doc', content: [] }, sidecar: { style: 'mla' } }), null, 'Essays/Week 3'],
    ['an unreadable one opens empty with a note', () => '{"body": null}', 'That file could not be read as a document.', 'Essays/Week 3'],
    ['a failed read shows the error and opens nothing', () => { throw 'That document could not be read.'; }, 'That document could not be read.', null],
  ])('%s', async (_name, reply, banner, title) => {
    host.replies.set('read_study_file', reply);
    set_address(`/index.html?mode=study&doc=${encodeURIComponent('Essays/Week 3.TesDoc')}`);
    render(<PageShell />);
    await waitFor(() => expect(host.calls).toContainEqual(['read_study_file', { path: 'Essays/Week 3.TesDoc' }]));
    await screen.findByRole('heading', { name: title ? 'Study' : 'No document open' });
    if (title) await waitFor(() => expect(document.querySelector('.study-editor')?.getAttribute('data-document')).toBe('Essays/Week 3.TesDoc'));
    const status = document.querySelector('.study-banner')?.textContent ?? null;
    if (banner) expect(status).toContain(banner);
    else expect(status).toBeNull();
  });

  it('a blank doc opens nothing', async () => {
    set_address('/index.html?mode=study&doc=%20%20');
    render(<PageShell />);
    await screen.findByRole('heading', { name: 'No document open' });
    expect(host.commands()).not.toContain('read_study_file');
  });
});

describe('workspace window start-up', () => {
  it('opens the start root and every root sent by another window, then tells the views', async () => {
    const host = install_bridge('tessellon-workspace');
    host.replies.set('open_workspace', (args) => {
      if (args?.root === '/bad') throw 'That folder does not exist.';
      return {};
    });
    const changed = vi.fn();
    window.addEventListener('tessellon-devmode-changed', changed);
    set_address('/index.html?mode=workspace&root=%2Fhome%2Fme%2Fproj');
    render(<PageShell />);
    await waitFor(() => expect(changed).toHaveBeenCalledTimes(1));
    act(() => host.deliver('tessellon://open-project', { root: '/bad' }));
    act(() => host.deliver('tessellon://open-project', { root: '  ' }));
    act(() => host.deliver('tessellon://open-project', { root: '/other' }));
    await waitFor(() => expect(changed).toHaveBeenCalledTimes(2));
    const roots = host.calls.filter(([cmd]) => cmd === 'open_workspace').map(([, args]) => args?.root);
    expect(roots).toEqual(['/home/me/proj', '/bad', '/other']);
    window.removeEventListener('tessellon-devmode-changed', changed);
  });
});
