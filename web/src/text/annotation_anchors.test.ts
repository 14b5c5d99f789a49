import { describe, expect, it } from 'vitest';
import type { Annotation } from '../model/study_store';
import {
  count_occurrences_before,
  find_annotation_at,
  highlights_markdown_section,
  orphaned_annotations,
  place_annotations,
} from './annotation_anchors';

const note = (quote: string, occurrence = 0, extra: Partial<Annotation> = {}): Annotation => ({
  id: `${quote}-${occurrence}`,
  courseId: 'c',
  moduleNumber: 1,
  quote,
  occurrence,
  note: '',
  colour: 'yellow',
  createdAt: 0,
  ...extra,
});

const LESSON = 'The tide rises.\n\nThe tide  falls. The tide turns.';

describe('anchoring', () => {
  it.each([
    ['the first occurrence', 'The tide', 0, 0],
    ['the third occurrence', 'The tide', 2, 32],
    ['an occurrence that does not exist', 'The tide', 3, -1],
    // White-space runs match as single spaces, in the quote and in the lesson.
    ['a quote across a paragraph break', 'rises. The\ttide', 0, 9],
    ['an empty quote', '  ', 0, -1],
  ])('finds %s', (_name, quote, occurrence, expected) => {
    expect(find_annotation_at(LESSON, quote, occurrence)).toBe(expected);
  });

  it('counts occurrences without overlap', () => {
    expect(find_annotation_at('aaaa', 'aa', 1)).toBe(2);
    expect(find_annotation_at('aaaa', 'aa', 2)).toBe(-1);
    expect(count_occurrences_before(LESSON, 'The tide', 32)).toBe(2);
    expect(count_occurrences_before(LESSON, 'The tide', -1)).toBe(0);
    expect(count_occurrences_before(LESSON, '', 40)).toBe(0);
  });

  it('places found annotations in lesson order, ties in given order, and lists the rest as orphans', () => {
    const later = note('turns');
    const early = note('rises');
    const tieA = note('The tide', 1, { id: 'a' });
    const tieB = note('The tide', 1, { id: 'b' });
    const gone = note('ebbs');
    const all = [later, tieA, early, gone, tieB];
    expect(place_annotations(LESSON, all).map((p) => p.annotation.id)).toEqual([early.id, 'a', 'b', later.id]);
    expect(orphaned_annotations(LESSON, all)).toEqual([gone]);
  });
});

describe('highlights_markdown_section', () => {
  it('lists found highlights in lesson order, the second with its note', () => {
    const section = highlights_markdown_section(LESSON, [
      note('The tide turns.', 0, { note: '  Twice a day.  ' }),
      note('The  tide\nrises.'),
    ]);
    expect(section).toBe('\n\n## Your highlights\n\n> The tide rises.\n\n> The tide turns.\n>\n> **Note:** Twice a day.\n');
  });

  it('keeps every line of a note inside the quotation', () => {
    expect(highlights_markdown_section(LESSON, [note('rises', 0, { note: 'one\ntwo' })])).toBe(
      '\n\n## Your highlights\n\n> rises\n>\n> **Note:** one\n> two\n',
    );
  });

  it('is empty when only orphaned highlights exist', () => {
    expect(highlights_markdown_section(LESSON, [note('ebbs'), note('The tide', 5)])).toBe('');
  });
});
