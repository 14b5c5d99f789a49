import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import { MarkdownBlock } from './markdown_block';

afterEach(cleanup);

// Runs in its own file: the renderer must not have been loaded yet.
describe('a Markdown block before its renderer has loaded', () => {
  it('keeps the room of its text but shows none of its source', () => {
    const root = render(<MarkdownBlock text={'## Two bulges\n\nA second bulge forms on the far side.'} />).container;
    const pending = root.querySelector('.markdown-pending')!;
    expect(pending.getAttribute('aria-busy')).toBe('true');
    expect([...pending.querySelectorAll('p')].map((p) => p.textContent)).toEqual(['## Two bulges', 'A second bulge forms on the far side.']);
    const sheet = fs.readFileSync(path.join(__dirname, '..', 'styles', 'lesson_blocks.css'), 'utf8');
    expect(sheet).toMatch(/\.markdown-pending\s*\{\s*visibility:\s*hidden;\s*\}/);
  });
});
