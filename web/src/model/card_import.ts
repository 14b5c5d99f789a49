// Many study cards at once: the model's reply to an AI deck prompt, and a pasted list of one card
// per line. Pure.

import { is_plain_object } from './settings_store';
import { make_manual_card, squash_spaces, type CardOrigin, type StudyCard } from './study_cards';

export const AI_DECK_LIMIT = 20;

/** Tried in this order; the first that occurs anywhere in a line splits it. */
export const PASTE_SEPARATORS = ['\t', ' \u2014 ', ' \u2013 ', ' - ', ' = ', ' : ', ': ', ':', '='] as const;

/** The JSON array of a reply, from a fenced block when there is one; throws when there is none. */
export function extract_card_array(reply: string): unknown {
  const fenced = /```(?:json)?\s*([\s\S]*?)```/i.exec(reply);
  const text = (fenced ? fenced[1] : reply).trim();
  const start = text.indexOf('[');
  const end = text.lastIndexOf(']');
  if (start < 0 || end <= start) throw new Error('The reply holds no card list.');
  return JSON.parse(text.slice(start, end + 1)) as unknown;
}

export function parse_ai_deck_reply(reply: string, origin: CardOrigin): StudyCard[] {
  let value: unknown;
  try {
    value = extract_card_array(reply);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const cards: StudyCard[] = [];
  const terms = new Set<string>();
  for (const item of value) {
    if (cards.length >= AI_DECK_LIMIT) break;
    if (!is_plain_object(item)) continue;
    const term = typeof item.term === 'string' ? squash_spaces(item.term) : '';
    const meaning = typeof item.meaning === 'string' ? squash_spaces(item.meaning) : '';
    if (term === '' || meaning === '' || terms.has(term.toLowerCase())) continue;
    terms.add(term.toLowerCase());
    cards.push(make_manual_card(term, meaning, origin, 'ai'));
  }
  return cards;
}

export function parse_pasted_cards(text: string, origin: CardOrigin, deck?: string): StudyCard[] {
  const cards: StudyCard[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '') continue;
    const separator = PASTE_SEPARATORS.find((s) => line.includes(s));
    if (separator === undefined) continue;
    const at = line.indexOf(separator);
    const front = line.slice(0, at).trim();
    const back = line.slice(at + separator.length).trim();
    if (front !== '' && back !== '') cards.push(make_manual_card(front, back, origin, 'import', deck));
  }
  return cards;
}
