// Study cards: the flashcard record, its constructors, the de-duplication rule, decks (every card
// with the same deck name), the review schedule shared with the checkpoint questions, answer
// matching, multiple-choice options and deck albums. Pure.

import { review_interval_ms } from './review_records';
import { is_plain_object } from './settings_store';

export type CardSource = 'highlight' | 'ai' | 'manual' | 'import';
export const CARD_SOURCES: readonly CardSource[] = ['highlight', 'ai', 'manual', 'import'];

export interface CardOrigin {
  documentId: string;
  documentTitle: string;
}

export interface StudyCard {
  id: string;
  front: string;
  back: string;
  origin: CardOrigin;
  /** Right answers in a row since the last miss. */
  streak: number;
  /** 0: never answered. */
  lastSeen: number;
  /** 0: due at once. */
  dueAt: number;
  misses: number;
  source: CardSource;
  /** Absent: the deck "Unfiled". */
  deck?: string;
}

export interface CardStats {
  total: number;
  due: number;
  /** Cards with a streak of four or more ("settled"). */
  learned: number;
}

export interface DeckSummary extends CardStats {
  name: string;
}

export interface StudyAlbums {
  albums: string[];
  deckAlbum: Record<string, string>;
}

export interface AlbumShelf {
  albums: Array<{ name: string; decks: DeckSummary[] }>;
  loose: DeckSummary[];
}

export const UNFILED = 'Unfiled';
export const CLOZE_BLANK = '______';
export const DUE_LIMIT = 20;
export const SETTLED_STREAK = 4;

const CLOZE_STOP_WORDS = new Set([
  'about', 'after', 'again', 'because', 'before', 'between', 'could', 'every', 'first', 'large', 'least', 'other',
  'since', 'their', 'there', 'these', 'those', 'through', 'under', 'until', 'where', 'which', 'while', 'would',
]);

export const squash_spaces = (text: string): string => text.replace(/\s+/g, ' ').trim();

/** "{prefix}-", the milliseconds in base 36, "-" and five random base-36 characters. */
export function timed_id(prefix: string, now = Date.now()): string {
  let tail = '';
  for (let i = 0; i < 5; i += 1) tail += Math.floor(Math.random() * 36).toString(36);
  return `${prefix}-${now.toString(36)}-${tail}`;
}

export const new_card_id = (now = Date.now()): string => timed_id('card', now);

export function make_card(front: string, back: string, origin: CardOrigin, source: CardSource, deck?: string): StudyCard {
  const card: StudyCard = {
    id: new_card_id(),
    front,
    back,
    origin: { documentId: origin.documentId, documentTitle: origin.documentTitle },
    streak: 0,
    lastSeen: 0,
    dueAt: 0,
    misses: 0,
    source,
  };
  const name = deck?.trim();
  if (name) card.deck = name;
  return card;
}

export function make_manual_card(
  front: string,
  back: string,
  origin: CardOrigin,
  source: CardSource = 'manual',
  deck?: string,
): StudyCard {
  return make_card(squash_spaces(front), squash_spaces(back), origin, source, deck);
}

/** The longest eligible word of a passage (the first of equally long ones), or null. */
export function cloze_word(text: string): string | null {
  let best: string | null = null;
  for (const [word] of text.matchAll(/[A-Za-z][A-Za-z-]*/g)) {
    if (word.length < 5 || CLOZE_STOP_WORDS.has(word.toLowerCase())) continue;
    if (best === null || word.length > best.length) best = word;
  }
  return best;
}

/** A fill-in-the-blank card: the passage with its cloze word blanked on the front. */
export function make_cloze_card(passage: string, origin: CardOrigin, source: CardSource = 'highlight', deck?: string): StudyCard {
  const text = squash_spaces(passage);
  const word = cloze_word(text);
  let front: string;
  if (word === null) {
    front = `Recall: ${text.slice(0, 200)}`;
  } else {
    const at = text.indexOf(word);
    front = text.slice(0, at) + CLOZE_BLANK + text.slice(at + word.length);
  }
  return make_card(front, text, origin, source, deck);
}

const count_of = (value: unknown): number => {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

const filled = (value: unknown): value is string => typeof value === 'string' && value !== '';

export function normalise_card(value: unknown): StudyCard | null {
  if (!is_plain_object(value) || !filled(value.front) || !filled(value.back)) return null;
  const origin = is_plain_object(value.origin) ? value.origin : {};
  const source = CARD_SOURCES.includes(value.source as CardSource) ? (value.source as CardSource) : 'highlight';
  const card: StudyCard = {
    id: filled(value.id) ? value.id : new_card_id(),
    front: value.front,
    back: value.back,
    origin: {
      documentId: typeof origin.documentId === 'string' ? origin.documentId : '',
      documentTitle: typeof origin.documentTitle === 'string' ? origin.documentTitle : '',
    },
    streak: count_of(value.streak),
    lastSeen: count_of(value.lastSeen),
    dueAt: count_of(value.dueAt),
    misses: count_of(value.misses),
    source,
  };
  const deck = value.deck === undefined || value.deck === null ? value.album : value.deck;
  if (typeof deck === 'string' && deck.trim() !== '') card.deck = deck.trim();
  return card;
}

export function normalise_cards(value: unknown): StudyCard[] {
  if (!Array.isArray(value)) return [];
  const out: StudyCard[] = [];
  for (const item of value) {
    const card = normalise_card(item);
    if (card) out.push(card);
  }
  return out;
}

function parse_json(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export const parse_deck_text = (text: string): StudyCard[] => normalise_cards(parse_json(text));

/** The lenient reader of a stored card list: items with text id, front and back, unchanged. */
export function read_card_list(text: string): StudyCard[] {
  const value = parse_json(text);
  if (!Array.isArray(value)) return [];
  return value.filter(
    (item): item is StudyCard =>
      is_plain_object(item) && typeof item.id === 'string' && typeof item.front === 'string' && typeof item.back === 'string',
  );
}

/** The de-duplication key: front and back, whitespace squashed, lower case. */
export const card_key = (card: Pick<StudyCard, 'front' | 'back'>): string =>
  squash_spaces(`${card.front}\u0000${card.back}`).toLowerCase();

export const same_card = (a: Pick<StudyCard, 'front' | 'back'>, b: Pick<StudyCard, 'front' | 'back'>): boolean =>
  card_key(a) === card_key(b);

/** Appends each new card that the list (with those appended before it) does not hold yet. */
export function merge_cards(current: readonly StudyCard[], incoming: readonly StudyCard[]): { cards: StudyCard[]; added: number } {
  const keys = new Set(current.map(card_key));
  const cards = [...current];
  for (const card of incoming) {
    const key = card_key(card);
    if (keys.has(key)) continue;
    keys.add(key);
    cards.push(card);
  }
  return { cards, added: cards.length - current.length };
}

export const remove_card = (cards: readonly StudyCard[], id: string): StudyCard[] => cards.filter((c) => c.id !== id);

export const deck_name_of = (card: Pick<StudyCard, 'deck'>): string => card.deck?.trim() || UNFILED;

export const cards_in_deck = (cards: readonly StudyCard[], name: string): StudyCard[] =>
  cards.filter((c) => deck_name_of(c) === name);

export function card_stats(cards: readonly StudyCard[], now: number): CardStats {
  let due = 0;
  let learned = 0;
  for (const c of cards) {
    if (c.dueAt <= now) due += 1;
    if (c.streak >= SETTLED_STREAK) learned += 1;
  }
  return { total: cards.length, due, learned };
}

/** One summary per deck: most due first, then by name in the learner's locale order. */
export function group_cards_by_deck(cards: readonly StudyCard[], now: number): DeckSummary[] {
  const groups = new Map<string, StudyCard[]>();
  for (const c of cards) {
    const name = deck_name_of(c);
    const group = groups.get(name);
    if (group) group.push(c);
    else groups.set(name, [c]);
  }
  return [...groups].map(([name, group]) => ({ name, ...card_stats(group, now) })).sort((a, b) => b.due - a.due || a.name.localeCompare(b.name));
}

/** Due now, most missed first, then the earliest due; ties keep list order. */
export function due_cards(cards: readonly StudyCard[], now: number, limit = DUE_LIMIT): StudyCard[] {
  return cards
    .filter((c) => c.dueAt <= now)
    .sort((a, b) => b.misses - a.misses || a.dueAt - b.dueAt)
    .slice(0, limit);
}

export function apply_card_answer(card: StudyCard, correct: boolean, now: number): StudyCard {
  const streak = correct ? card.streak + 1 : 0;
  return {
    ...card,
    streak,
    misses: correct ? card.misses : card.misses + 1,
    lastSeen: now,
    dueAt: now + review_interval_ms(streak),
  };
}

export const is_ai_card = (card: Pick<StudyCard, 'source'>): boolean => card.source === 'ai';

export const normalise_answer = (text: string): string => squash_spaces(text).toLowerCase().replace(/[.,;:!?'"()]+$/, '');

export function answers_match(typed: string, back: string): boolean {
  const answer = normalise_answer(typed);
  return answer !== '' && answer === normalise_answer(back);
}

/** The card's back and at most count - 1 other distinct backs, in list order. */
export function choice_options(card: StudyCard, cards: readonly StudyCard[], count = 4): string[] {
  const right = squash_spaces(card.back);
  const options = [right];
  const taken = new Set([normalise_answer(right)]);
  for (const other of cards) {
    if (options.length >= count) break;
    if (other.id === card.id) continue;
    const back = squash_spaces(other.back);
    const key = normalise_answer(back);
    if (back === '' || taken.has(key)) continue;
    taken.add(key);
    options.push(back);
  }
  return options;
}

// ---- deck albums ----

export const default_albums = (): StudyAlbums => ({ albums: [], deckAlbum: {} });

export function normalise_albums(value: unknown): StudyAlbums {
  if (!is_plain_object(value)) return default_albums();
  const albums: string[] = [];
  if (Array.isArray(value.albums)) {
    for (const item of value.albums) {
      if (typeof item !== 'string') continue;
      const name = item.trim();
      if (name !== '' && !albums.includes(name)) albums.push(name);
    }
  }
  const deckAlbum: Record<string, string> = {};
  if (is_plain_object(value.deckAlbum)) {
    for (const [deck, album] of Object.entries(value.deckAlbum)) {
      if (typeof album === 'string' && albums.includes(album.trim())) deckAlbum[deck] = album.trim();
    }
  }
  return { albums, deckAlbum };
}

export function parse_albums_text(text: string | null | undefined): StudyAlbums {
  if (!text) return default_albums();
  return normalise_albums(parse_json(text));
}

export function add_album(albums: StudyAlbums, name: string): StudyAlbums {
  const trimmed = name.trim();
  if (trimmed === '' || albums.albums.includes(trimmed)) return albums;
  return { ...albums, albums: [...albums.albums, trimmed] };
}

export function delete_album(albums: StudyAlbums, name: string): StudyAlbums {
  const deckAlbum = Object.fromEntries(Object.entries(albums.deckAlbum).filter(([, album]) => album !== name));
  return { albums: albums.albums.filter((a) => a !== name), deckAlbum };
}

export function file_deck(albums: StudyAlbums, deck: string, album: string | null): StudyAlbums {
  const deckAlbum = { ...albums.deckAlbum };
  if (album !== null && albums.albums.includes(album)) deckAlbum[deck] = album;
  else delete deckAlbum[deck];
  return { ...albums, deckAlbum };
}

export function shelve_decks(albums: StudyAlbums, decks: readonly DeckSummary[]): AlbumShelf {
  const shelf: AlbumShelf = { albums: albums.albums.map((name) => ({ name, decks: [] })), loose: [] };
  for (const deck of decks) {
    const album = Object.hasOwn(albums.deckAlbum, deck.name) ? albums.deckAlbum[deck.name] : undefined;
    const entry = album === undefined ? undefined : shelf.albums.find((a) => a.name === album);
    if (entry) entry.decks.push(deck);
    else shelf.loose.push(deck);
  }
  return shelf;
}

/** A uniformly shuffled copy (Fisher-Yates from the last element down). */
export function shuffle_list<T>(items: readonly T[]): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i -= 1) {
    const j = Math.floor(Math.random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}
