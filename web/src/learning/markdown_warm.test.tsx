import { cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import LessonContent from './LessonContent';
import { MarkdownBlock } from './markdown_block';

const warmed = vi.hoisted(() => ({ count: 0 }));
vi.mock('./markdown_renderer', async (original) => {
  const real = await original<typeof import('./markdown_renderer')>();
  return {
    ...real,
    warm_markdown: () => {
      warmed.count++;
      real.warm_markdown();
    },
  };
});

afterEach(cleanup);

// This file runs in a module scope of its own, so the renderer starts out not loaded.
describe('while an answer is awaited', () => {
  it('the renderer is loaded and run once, so the first piece is drawn as Markdown at once', async () => {
    render(<LessonContent content="" streaming theme="light" />);
    await waitFor(() => expect(warmed.count).toBe(1));
    cleanup();

    const first = render(<MarkdownBlock text="**first**" />).container;
    expect(first.querySelector('strong')?.textContent).toBe('first');

    // A later awaited answer does not parse the sample again.
    render(<LessonContent content="" streaming theme="light" />);
    expect(warmed.count).toBe(1);
  });
});
