import { describe, expect, it } from 'vitest';
import { card_from_selection, document_cards, grade_document_card, review_line, side_cards } from './document_cards';
import { review_interval_ms } from '../../model/review_records';

const origin = { documentId: 'Essay.tesdoc', documentTitle: 'Essay' };
const DAY = 86_400_000;

describe('cards of a document', () => {
  it.each([
    ['eleven characters', '  Short text  ', false],
    ['twelve characters', 'Twelve chars', true],
  ])('a selection of %s', (_name, text, made) => {
    const result = card_from_selection(text, origin);
    expect('card' in result).toBe(made);
    if (!made) expect(result).toEqual({ message: 'Select a sentence to make a card from.' });
  });

  it('makes a fill-in card from the selection, due at once and pointing at the document', () => {
    const result = card_from_selection(' Photosynthesis  turns light\ninto sugar. ', origin);
    expect('card' in result && result.card).toMatchObject({
      front: '______ turns light into sugar.',
      back: 'Photosynthesis turns light into sugar.',
      origin,
      source: 'highlight',
      streak: 0,
      dueAt: 0,
      misses: 0,
    });
  });

  it('reads side data leniently and grades one card in place', () => {
    const cards = document_cards([
      { id: 'a', front: 'F', back: 'B', origin, streak: 3, dueAt: 0 },
      { id: 'b', front: 'F2', back: 'B2', streak: 4, dueAt: 10 * DAY },
      { id: 'c', front: '', back: 'no front' },
    ]);
    expect(cards.map((c) => c.id)).toEqual(['a', 'b']);
    expect(review_line(cards, DAY)).toBe('1 due · 2 in the deck · 1 settled');
    const graded = grade_document_card(cards, 'a', true, DAY);
    expect(graded[0]).toMatchObject({ id: 'a', streak: 4, lastSeen: DAY, misses: 0 });
    expect(graded[0].dueAt).toBeGreaterThan(DAY);
    expect(graded[1]).toBe(cards[1]);
    expect(review_line(graded, DAY)).toBe('0 due · 2 in the deck · 2 settled');
    const missed = grade_document_card(graded, 'b', false, DAY);
    expect(missed[1]).toMatchObject({ streak: 0, misses: 1, lastSeen: DAY, dueAt: DAY + review_interval_ms(0) });
    expect(side_cards(missed)[1]).toEqual(missed[1]);
  });
});
