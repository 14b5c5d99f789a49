// The study cards made from one document, kept in its side data: made from a selection, reviewed
// on the study cards' schedule, and graded in place.
import {
  apply_card_answer,
  card_stats,
  make_cloze_card,
  normalise_cards,
  type CardOrigin,
  type StudyCard,
} from '../../model/study_cards';
import type { StudyDocumentCard } from './document';

export const CARD_SELECTION_MIN = 12;
export const SELECT_A_SENTENCE = 'Select a sentence to make a card from.';

/** The side data's cards in the study-card format. */
export const document_cards = (cards: readonly StudyDocumentCard[]): StudyCard[] => normalise_cards(cards);

/** The side data's form of the cards. */
export const side_cards = (cards: readonly StudyCard[]): StudyDocumentCard[] => cards.map((card) => ({ ...card }));

/** A card from the selected text, or the sentence asking for a longer selection. */
export function card_from_selection(selected: string, origin: CardOrigin): { card: StudyCard } | { message: string } {
  const text = selected.trim();
  if (text.length < CARD_SELECTION_MIN) return { message: SELECT_A_SENTENCE };
  return { card: make_cloze_card(text, origin, 'highlight') };
}

/** The cards with one of them graded now. */
export function grade_document_card(cards: readonly StudyCard[], id: string, correct: boolean, now: number): StudyCard[] {
  return cards.map((card) => (card.id === id ? apply_card_answer(card, correct, now) : card));
}

/** "{due} due · {total} in the deck · {learned} settled". */
export function review_line(cards: readonly StudyCard[], now: number): string {
  const stats = card_stats(cards, now);
  return `${stats.due} due · ${stats.total} in the deck · ${stats.learned} settled`;
}
