import { Blob as NodeBlob, File as NodeFile } from 'node:buffer';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { course, module } from '../testing/courses';
import { ExportMenu } from './ExportMenu';
import { install_bridge, remove_bridge } from '../testing/bridge';

vi.stubGlobal('Blob', NodeBlob);
vi.stubGlobal('File', NodeFile);
const downloads = vi.hoisted(() => [] as string[]);
vi.mock('file-saver', () => ({ saveAs: (_file: Blob, name: string) => void downloads.push(name) }));

const HELP = 'Notepad or VS Code: raw text. Obsidian or Notion: rendered layout. A browser Markdown extension also works.';
const tides = course([module(1, 'Pull', 'The Moon pulls the sea.')], { topic: 'Tides' });

afterEach(() => {
  cleanup();
  downloads.length = 0;
  remove_bridge();
  vi.useRealTimers();
});

function open_menu() {
  render(<ExportMenu course={tides} />);
  fireEvent.click(screen.getByRole('button', { name: /Export/ }));
  return screen.getByRole('menu', { name: 'Export course' });
}

function press(format: string, action: 'Save As...' | 'Share / Email...') {
  fireEvent.click(within(screen.getByRole('group', { name: format })).getByRole('menuitem', { name: action }));
}

describe('the export menu', () => {
  it('lists the student files, then the fallbacks, each with save and share', () => {
    const menu = open_menu();
    const rows = within(menu).getAllByRole('group').map((g) => g.getAttribute('aria-label'));
    expect(rows).toEqual(['Microsoft Word', 'Microsoft Excel', 'Microsoft PowerPoint', 'PDF Document', 'Flashcards', 'Study Calendar', 'Markdown', 'JSON']);
    expect(within(menu).getAllByRole('heading').map((h) => h.textContent)).toEqual(['Student files', 'Fallbacks']);
    expect(menu.textContent).toContain('Print / PDF');
    expect(menu.textContent).toContain('.csv · Anki / Quizlet');
  });

  it('the Markdown help shows and hides', () => {
    open_menu();
    fireEvent.click(screen.getByRole('button', { name: 'Need help opening .md files?' }));
    expect(screen.getByText(HELP)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Need help opening .md files?' }));
    expect(screen.queryByText(HELP)).toBeNull();
  });

  it('Escape and a press outside close the dropdown', () => {
    open_menu();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Export/ }));
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('a saved Markdown copy shows the delivery message and the help text for 9 s; the trigger shows the busy label meanwhile', async () => {
    let finish!: (path: string) => void;
    install_bridge(() => new Promise((resolve) => (finish = resolve)));
    open_menu();
    press('Markdown', 'Save As...');
    const trigger = screen.getByRole('button', { name: /Generating Markdown/ });
    expect(trigger.hasAttribute('disabled')).toBe(true);
    expect(screen.queryByRole('menu')).toBeNull();
    await waitFor(() => expect(finish).toBeTypeOf('function')); // the native dialog is open
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await act(async () => finish('/home/l/tessellon-tides.md'));
    expect(screen.getByRole('status').textContent).toBe(`Saved to /home/l/tessellon-tides.md. ${HELP}`);
    act(() => void vi.advanceTimersByTime(8999));
    expect(screen.queryByRole('status')).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('a shared Markdown copy shows only the share message', async () => {
    install_bridge(async () => '/tmp/tessellon-exports/tessellon-tides.md');
    open_menu();
    press('Markdown', 'Share / Email...');
    const toast = await screen.findByRole('status');
    expect(toast.textContent).toMatch(/selected it in your file manager\. Right-click the file and choose Share/);
    expect(toast.textContent).not.toContain(HELP);
  });

  it('a closed dialog shows nothing; a failed share shows its sentence', async () => {
    install_bridge(async () => null);
    open_menu();
    press('JSON', 'Save As...');
    await waitFor(() => expect(screen.getByRole('button', { name: /Export/ }).hasAttribute('disabled')).toBe(false));
    expect(screen.queryByRole('status')).toBeNull();
    install_bridge(async () => Promise.reject('Could not write /tmp/x.json.'));
    fireEvent.click(screen.getByRole('button', { name: /Export/ }));
    press('JSON', 'Share / Email...');
    expect((await screen.findByRole('status')).textContent).toBe('Could not write /tmp/x.json.');
  });

  it('printing opens the print dialog and shows no toast', async () => {
    const print = vi.fn();
    vi.stubGlobal('print', print);
    open_menu();
    fireEvent.click(screen.getByRole('menuitem', { name: /Print \/ PDF/ }));
    await waitFor(() => expect(print).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(screen.getByRole('button', { name: /Export/ }).hasAttribute('disabled')).toBe(false));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('the panel is always open and shows the busy label in place of a trigger', async () => {
    let finish!: (path: string | null) => void;
    install_bridge(() => new Promise((resolve) => (finish = resolve)));
    render(<ExportMenu course={tides} variant="panel" />);
    expect(screen.queryByRole('button', { name: /^.?Export$/ })).toBeNull();
    press('JSON', 'Share / Email...');
    expect(screen.getByRole('status').textContent).toBe('Preparing JSON to share...');
    for (const b of within(screen.getByRole('menu')).getAllByRole('menuitem')) expect(b.hasAttribute('disabled')).toBe(true);
    await waitFor(() => expect(finish).toBeTypeOf('function'));
    await act(async () => finish(null));
  });
});
