import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { GeneralChat } from '../model/workspace';
import { SearchPalette, type PaletteMode } from './SearchPalette';
import { ShortcutTable } from './ShortcutTable';
import { capturing_row, default_bindings, effective_bindings } from './shortcuts';
import { current_reading_prefs, save_reading_prefs, normalise_reading_prefs } from './reading_prefs';
import { use_shortcuts, dispatch_shortcut } from './use_shortcuts';

afterEach(() => {
  cleanup();
  capturing_row.publish(null);
});
beforeEach(() => void save_reading_prefs(normalise_reading_prefs({})));

const chats: GeneralChat[] = [
  { id: 'h1', title: 'Harbour notes', updatedAt: 0, messages: [{ id: 'm', role: 'user', content: 'The spring tide came early.' }] },
  { id: 'h2', title: 'Tide log', updatedAt: 0, messages: [{ id: 'm', role: 'user', content: 'Low water.' }] },
];

function palette(mode: PaletteMode) {
  const on = { run: vi.fn(), open: vi.fn(), close: vi.fn() };
  render(<SearchPalette mode={mode} bindings={default_bindings()} courses={[]} chats={chats} onRun={on.run} onOpenHit={on.open} onClose={on.close} />);
  const input = screen.getByRole('combobox');
  return { on, input };
}

describe('the palette', () => {
  it('command mode: filters, wraps with the arrows and runs the picked command, then closes', () => {
    const { on, input } = palette('commands');
    expect(screen.getByRole('dialog', { name: 'Command palette' })).toBeTruthy();
    expect(input.getAttribute('placeholder')).toBe('Run a command…');
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: 'zoom' } });
    expect(screen.getAllByRole('option').map((o) => o.querySelector('.palette-label')!.textContent)).toEqual(['Zoom in', 'Zoom out', 'Reset zoom']);
    expect(screen.getAllByRole('option')[0]!.textContent).toContain('Ctrl + =');
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(input.getAttribute('aria-activedescendant')).toBe('palette-row-2');
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(input.getAttribute('aria-activedescendant')).toBe('palette-row-0');
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(on.run).toHaveBeenCalledWith('view.zoomIn');
    expect(on.close).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['Search all courses and chats', 'search.global'],
    ['Command palette', 'palette.open'],
  ])('"%s" picked from the palette runs and leaves the palette open', (label, id) => {
    const { on, input } = palette('commands');
    fireEvent.change(input, { target: { value: label } });
    const row = screen.getAllByRole('option').find((o) => o.querySelector('.palette-label')!.textContent === label)!;
    fireEvent.click(row);
    expect(on.run).toHaveBeenCalledWith(id);
    expect(on.close).not.toHaveBeenCalled();
  });

  it('Enter with no rows only closes', () => {
    const { on, input } = palette('commands');
    fireEvent.change(input, { target: { value: 'qqqq' } });
    expect(screen.getByText('Nothing matches “qqqq”.')).toBeTruthy();
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(on.run).not.toHaveBeenCalled();
    expect(on.close).toHaveBeenCalledTimes(1);
  });

  it('search mode: asks for two letters, then opens the clicked hit', () => {
    const { on, input } = palette('search');
    expect(screen.getByRole('dialog', { name: 'Search courses and chats' })).toBeTruthy();
    fireEvent.change(input, { target: { value: 't' } });
    expect(screen.getByText('Type at least two letters.')).toBeTruthy();
    fireEvent.change(input, { target: { value: 'spring tide' } });
    const [row] = screen.getAllByRole('option');
    expect(row!.querySelector('mark')!.textContent).toBe('spring tide');
    fireEvent.click(row!);
    expect(on.open).toHaveBeenCalledWith(expect.objectContaining({ kind: 'chat', chatId: 'h1' }));
    expect(on.close).toHaveBeenCalled();
  });

  it('Escape and a press on the backdrop close it', () => {
    const { on, input } = palette('commands');
    fireEvent.keyDown(input, { key: 'Escape' });
    fireEvent.mouseDown(document.querySelector('.palette-backdrop')!);
    expect(on.close).toHaveBeenCalledTimes(2);
  });
});

function Keys({ run, bindings }: { run: (id: string) => void; bindings: Record<string, string> }) {
  use_shortcuts(bindings, run);
  return <textarea aria-label="composer" />;
}

describe('the shortcut hook', () => {
  it.each<[string, KeyboardEventInit, 'composer' | 'body', string | null]>([
    ['Ctrl+K in the composer', { key: 'k', ctrlKey: true }, 'composer', 'palette.open'],
    ['a user chord Alt+R in the composer', { key: 'r', altKey: true }, 'composer', null],
    ['a user chord Alt+R elsewhere', { key: 'r', altKey: true }, 'body', 'tab.reopen'],
    ['an auto-repeated press', { key: 'PageDown', ctrlKey: true, repeat: true }, 'body', null],
    ['a held key first press', { key: 'PageDown', ctrlKey: true }, 'body', 'tab.next'],
    ['an unbound chord', { key: 'j', ctrlKey: true }, 'body', null],
  ])('%s', (_name, init, where, expected) => {
    const run = vi.fn();
    render(<Keys run={run} bindings={effective_bindings({ 'tab.reopen': 'Alt+R' })} />);
    const target = where === 'composer' ? screen.getByLabelText('composer') : document.body;
    const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    expect(run.mock.calls.map((c) => c[0])).toEqual(expected ? [expected] : []);
    expect(event.defaultPrevented).toBe(expected !== null);
  });

  it('runs nothing while a row of the shortcut table is capturing', () => {
    const run = vi.fn();
    capturing_row.publish('tab.new');
    const event = new KeyboardEvent('keydown', { key: 'k', ctrlKey: true });
    expect(dispatch_shortcut(event, default_bindings(), run)).toBe(false);
    expect(run).not.toHaveBeenCalled();
  });
});

describe('the shortcut table', () => {
  const row = (id: string) => document.querySelector(`tr[data-command="${id}"]`)!;
  const chord_button = (id: string) => row(id).querySelector<HTMLButtonElement>('.shortcut-chord')!;
  const press = (init: KeyboardEventInit) => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { ...init, cancelable: true })));

  it('captures Ctrl+K on the new-tab row, marks the clash, and Ctrl+K still opens the palette', async () => {
    render(<ShortcutTable />);
    fireEvent.click(chord_button('tab.new'));
    expect(chord_button('tab.new').textContent).toBe('Press a key…');
    press({ key: 'Shift', shiftKey: true });
    expect(capturing_row.get()).toBe('tab.new');
    press({ key: 'k', ctrlKey: true });
    await waitFor(() => expect(chord_button('tab.new').textContent).toBe('Ctrl + K'));
    expect(current_reading_prefs().bindings).toEqual({ 'tab.new': 'Ctrl+K' });
    expect(chord_button('tab.new').className).toContain('is-clashing');
    expect(chord_button('palette.open').className).toContain('is-clashing');
    expect(row('tab.new').textContent).toContain('Also Command palette');
    expect(row('palette.open').textContent).toContain('Also New tab');
    expect(screen.getByRole('status').textContent).toBe('Two actions share a key. The one higher in this table wins.');
  });

  it('Escape cancels; a bare key is captured but dropped, keeping the default', async () => {
    render(<ShortcutTable />);
    fireEvent.click(chord_button('tab.new'));
    press({ key: 'Escape' });
    expect(capturing_row.get()).toBeNull();
    expect(chord_button('tab.new').textContent).toBe('Ctrl + T');
    fireEvent.click(chord_button('tab.new'));
    press({ key: 'r' });
    await waitFor(() => expect(capturing_row.get()).toBeNull());
    expect(current_reading_prefs().bindings).toEqual({});
    expect(chord_button('tab.new').textContent).toBe('Ctrl + T');
  });

  it('Clear unbinds a command and "Reset all shortcuts" restores it', async () => {
    render(<ShortcutTable />);
    fireEvent.click(row('palette.open').querySelector('.shortcut-clear')!);
    await waitFor(() => expect(chord_button('palette.open').textContent).toBe('Not set'));
    expect(row('palette.open').querySelector('.shortcut-clear')).toBeNull();
    fireEvent.click(screen.getByText('Reset all shortcuts'));
    await waitFor(() => expect(chord_button('palette.open').textContent).toBe('Ctrl + K'));
  });
});
