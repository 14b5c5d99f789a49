import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { AI_OUTPUT_EVENT } from '../generation/engine';
import { AiCautionCorner, CORNER_FRESH_MS } from './ai_caution';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the corner caution', () => {
  it('is fresh until 8 s after the last announced output, every announcement restarting the wait', () => {
    vi.useFakeTimers();
    const { container, unmount } = render(<AiCautionCorner />);
    const note = container.querySelector('.ai-caution-corner')!;
    expect(note.getAttribute('aria-hidden')).toBe('true');
    expect(note.textContent).toBe('AI can make mistakes — check your work.');
    expect(note.classList.contains('is-fresh')).toBe(false);
    act(() => void window.dispatchEvent(new CustomEvent(AI_OUTPUT_EVENT)));
    expect(note.classList.contains('is-fresh')).toBe(true);
    act(() => void vi.advanceTimersByTime(CORNER_FRESH_MS - 1000));
    act(() => void window.dispatchEvent(new CustomEvent(AI_OUTPUT_EVENT)));
    act(() => void vi.advanceTimersByTime(CORNER_FRESH_MS - 1));
    expect(note.classList.contains('is-fresh')).toBe(true);
    act(() => void vi.advanceTimersByTime(1));
    expect(note.classList.contains('is-fresh')).toBe(false);
    // Removed, it leaves no timer behind.
    act(() => void window.dispatchEvent(new CustomEvent(AI_OUTPUT_EVENT)));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
