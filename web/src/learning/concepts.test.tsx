import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { StudyTerm } from '../model/workspace';
import type { ConceptContext } from './concepts';
import { load_markdown_renderer, MarkdownBlock } from './markdown_block';

beforeAll(async () => {
  await load_markdown_renderer();
});
afterEach(cleanup);

const terms = (...names: string[]): StudyTerm[] => names.map((term) => ({ term, needsPhoto: false }));
const context = (list: StudyTerm[], highlight = true, badges = true): ConceptContext => ({
  terms: list,
  highlight,
  badges,
  topic: 'Biology',
  seen: new Map(),
});

function drawLesson(blocks: string[], ctx: ConceptContext) {
  return render(
    <div>
      {blocks.map((text, i) => (
        <MarkdownBlock key={i} text={text} context={ctx} block={String(i)} />
      ))}
    </div>,
  ).container;
}

/** The marked words in reading order, with "*" after each that carries a badge. */
const marks = (root: HTMLElement) =>
  [...root.querySelectorAll('.concept-wrap')].map((w) => (w.querySelector('mark')?.textContent ?? w.firstChild!.textContent) + (w.querySelector('.concept-badge') ? '*' : ''));

describe('concept marks', () => {
  it('marks the longer term first and badges each term once at its first occurrence, across blocks', () => {
    const root = drawLesson(
      ['The Cell Membrane wraps the cell.', '- A cell divides.\n- The cell membrane stays.', '# Cells'],
      context(terms('cell', 'cell membrane')),
    );
    expect(marks(root)).toEqual(['Cell Membrane*', 'cell*', 'cell', 'cell membrane', 'Cell']);
    expect(root.querySelector('h1 .concept-wrap')!.parentElement!.textContent).toBe('Cells');
  });

  it('never marks terms in code, code blocks, links or drawings', () => {
    const root = drawLesson(
      [
        'Use `cell` here, see [the cell](https://example.com/cell) and <svg viewBox="0 0 9 9"><text x="1" y="5">cell</text></svg>.',
        '```\ncell\n```',
        '    cell()',
        'Finally a cell.',
      ],
      context(terms('cell')),
    );
    expect(marks(root)).toEqual(['cell*']);
    expect(root.querySelector('.concept-wrap')!.closest('p')!.textContent).toBe('Finally a cell.');
  });

  it('with highlighting off still badges each first occurrence, unmarked', () => {
    const root = drawLesson(['An enzyme and an Enzyme.'], context(terms('enzyme'), false, true));
    expect(root.querySelector('mark')).toBeNull();
    expect([...root.querySelectorAll('.concept-wrap')].map((w) => w.textContent)).toEqual(['enzyme', 'Enzyme']);
    expect(root.querySelectorAll('.concept-badge')).toHaveLength(1);
  });

  it('with badges off marks every occurrence without a badge; with neither, changes nothing', () => {
    expect(marks(drawLesson(['Ions and ions.'], context(terms('ion'), true, false)))).toEqual(['Ion', 'ion']);
    cleanup();
    const plain = drawLesson(['Ions and ions.'], context(terms('ion'), false, false));
    expect(plain.querySelector('.concept-wrap')).toBeNull();
  });

  it('keeps badges in place when the same text is drawn again', () => {
    const ctx = context(terms('atom'));
    const { container, rerender } = render(<MarkdownBlock text="An atom, an atom." context={ctx} block="0" />);
    rerender(<MarkdownBlock text="An atom, an atom." context={{ ...ctx }} block="0" />);
    expect(marks(container)).toEqual(['atom*', 'atom']);
  });
});

describe('ConceptBadge', () => {
  it('opens a popover that says when no card was found, and closes on Escape or a press outside', async () => {
    drawLesson(['Read about [osmosis](https://example.com) and <a href="https://example.com/x">diffusion</a>: diffusion.'], context(terms('diffusion')));
    const badge = screen.getByRole('button', { name: 'Show notes for diffusion' });
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    await act(async () => {
      badge.dispatchEvent(click);
    });
    expect(click.defaultPrevented).toBe(true);
    expect(badge.getAttribute('aria-expanded')).toBe('true');
    const popover = await screen.findByRole('dialog', { name: 'diffusion notes' });
    expect(popover.parentElement).toBe(document.body);
    expect(await screen.findByText('No encyclopedia match for this term yet.')).toBeTruthy();
    act(() => {
      fireEvent.keyDown(document, { key: 'Escape' });
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => fireEvent.click(badge));
    act(() => {
      fireEvent.pointerDown(document.body);
    });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
