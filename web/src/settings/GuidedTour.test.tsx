import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { GuidedTour } from './GuidedTour';

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

const key = (k: string) => fireEvent.keyDown(window, { key: k });

describe('GuidedTour', { timeout: 30_000 }, () => {
  it('without its control on screen the card is centred with the fallback line', () => {
    render(<GuidedTour onDone={() => {}} />);
    screen.getByText('Step 1 of 4');
    screen.getByText('This control appears here once you are in a lesson.');
    expect(document.querySelector('.tour-spotlight')).toBeNull();
    expect(document.querySelector('.tour-dim')).not.toBeNull();
  });

  it('Enter walks the steps and ends the tour on the fourth; Back returns', () => {
    const done = vi.fn();
    render(<GuidedTour onDone={done} />);
    act(() => key('Enter'));
    screen.getByText('Start Module 1');
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    screen.getByText('Learning Presets');
    act(() => key('Enter'));
    act(() => key('Enter'));
    act(() => key('Enter'));
    screen.getByText('Step 4 of 4');
    screen.getByRole('button', { name: 'Done' });
    expect(done).not.toHaveBeenCalled();
    act(() => key('Enter'));
    expect(done).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['Escape', () => key('Escape')],
    ['"Skip tour"', () => fireEvent.click(screen.getByRole('button', { name: 'Skip tour' }))],
  ])('%s ends the tour', (_name, end) => {
    const done = vi.fn();
    render(<GuidedTour onDone={done} />);
    act(end);
    expect(done).toHaveBeenCalledTimes(1);
  });
});
