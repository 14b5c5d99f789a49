import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { close_question, may_close_window, save_health } from '../model/save_health';
import { workspace_session } from '../model/workspace_store';
import { install_bridge, remove_bridge } from './testing/fake_bridge';
import { SaveProblems } from './SaveProblems';

afterEach(() => {
  cleanup();
  act(() => save_health.reset());
  workspace_session.library.publish(null);
  remove_bridge();
});

describe('what the window says about saving', () => {
  it('shows a failed save until a save goes through', () => {
    render(<SaveProblems learning />);
    expect(screen.queryByRole('alert')).toBeNull();
    act(() => save_health.failed('workspace', 'database or disk is full', () => {}));
    expect(screen.getByRole('alert').textContent).toBe('Your last changes are not saved: the disk is full.');
    act(() => save_health.succeeded('workspace'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['Keep the window open', false],
    ['Close anyway', true],
  ])('asks before the window closes with unsaved changes; "%s" closes: %s', async (button, closes) => {
    render(<SaveProblems learning={false} />);
    act(() => save_health.failed('readingPrefs', 'No space left on device', () => {}));
    let closing: Promise<boolean> = Promise.resolve(true);
    act(() => {
      closing = may_close_window();
    });
    expect(screen.getByRole('alertdialog').textContent).toContain('Your last changes are not saved. Close the window anyway?');
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(await closing).toBe(closes);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(close_question.get()).toBeNull();
  });

  it('says the library could not be read and, asked to keep working, sets the damaged file aside', async () => {
    const bridge = install_bridge();
    bridge.replies.set('set_aside_damaged_library', () => '/data/tessellon-damaged-20261218-050000.db');
    render(<SaveProblems learning />);
    act(() => workspace_session.library.publish({ unreadable: 'database disk image is malformed' }));
    expect(screen.getByRole('alert').textContent).toContain(
      'Your library could not be read (database disk image is malformed). Tessellon has not written over it',
    );
    expect(screen.getByRole('button', { name: 'Quit' })).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Keep working from this copy' }));
    });
    expect(bridge.commands()).toContain('set_aside_damaged_library');
    expect(screen.getByRole('status').textContent).toContain('The damaged library was kept as tessellon-damaged-20261218-050000.db');
  });
});
