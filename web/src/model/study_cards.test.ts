import { describe, expect, it } from 'vitest';
import { review_interval_ms } from './review_records';
import {
  add_album,
  answers_match,
  apply_card_answer,
  card_stats,
  choice_options,
  cloze_word,
  delete_album,
  due_cards,
  file_deck,
  group_cards_by_deck,
  make_card,
  make_cloze_card,
  make_manual_card,
  merge_cards,
  normalise_answer,
  normalise_card,
  parse_albums_text,
  parse_deck_text,
  read_card_list,
  remove_card,
  shelve_decks,
  type StudyCard,
} from './study_cards';

const NOW = 1_700_000_000_000;
const DAY = 86_400_000;
const origin = { documentId: 'c1', documentTitle: 'Tides' };

function card(front: string, back: string, fields: Partial<StudyCard> = {}): StudyCard {
  return { ...make_card(front, back, origin, 'manual'), ...fields };
}

describe('cloze cards', () => {
  it.each([
    ['the longest eligible word, first of a tie', 'The moon pulls oceans and oceans answer', 'moon pulls oceans', 'oceans'],
    ['stop words never win', 'Because through between tides rise', null, 'tides'],
    ['hyphenated words count', 'A well-known spring tide', null, 'well-known'],
    ['words under five letters never count', 'It is a big sea', null, null],
  ])('%s', (_, text, __, word) => {
    expect(cloze_word(text)).toBe(word);
  });

  it('blanks only the first occurrence of the word', () => {
    const c = make_cloze_card('  Oceans  rise;\n oceans fall ', origin);
    expect(c.front).toBe('______ rise; oceans fall');
    expect(c.back).toBe('Oceans rise; oceans fall');
    expect(c.source).toBe('highlight');
  });

  it('blanks the letters where they first occur, even inside an earlier longer word', () => {
    const c = make_cloze_card('Between the tween years', origin);
    expect(cloze_word('Between the tween years')).toBe('tween');
    expect(c.front).toBe('Be______ the tween years');
  });

  it('falls back to "Recall: " and at most 200 characters', () => {
    const text = Array.from({ length: 120 }, () => 'a sea').join(' ');
    const c = make_cloze_card(text, origin, 'highlight', ' Waves ');
    expect(c.front.startsWith('Recall: ')).toBe(true);
    expect(c.front.length).toBe('Recall: '.length + 200);
    expect(c.deck).toBe('Waves');
  });

  it('makes fresh ids and due-at-once review fields', () => {
    const a = make_manual_card(' a  b ', ' c\n d ', origin);
    const b = make_manual_card('a', 'b', origin);
    expect(a).toMatchObject({ front: 'a b', back: 'c d', streak: 0, misses: 0, lastSeen: 0, dueAt: 0, source: 'manual' });
    expect(a.id).toMatch(/^card-[0-9a-z]+-[0-9a-z]{5}$/);
    expect(a.id).not.toBe(b.id);
  });
});

describe('normalise_card', () => {
  it.each<[string, unknown, Partial<StudyCard> | null]>([
    ['no id gets a fresh one', { front: 'f', back: 'b' }, { front: 'f', back: 'b', source: 'highlight', origin: { documentId: '', documentTitle: '' } }],
    ['an older album field names the deck', { id: 'x', front: 'f', back: 'b', album: ' Sea ' }, { id: 'x', deck: 'Sea' }],
    ['deck wins over album', { id: 'x', front: 'f', back: 'b', deck: 'A', album: 'B' }, { deck: 'A' }],
    ['an unknown source reads as highlight', { front: 'f', back: 'b', source: 'csv' }, { source: 'highlight' }],
    ['numbers are converted and negatives clamp', { front: 'f', back: 'b', streak: '2', misses: -3, dueAt: 'x', lastSeen: 5 }, { streak: 2, misses: 0, dueAt: 0, lastSeen: 5 }],
    ['half an origin keeps the text field', { front: 'f', back: 'b', origin: { documentId: 7, documentTitle: 'T' } }, { origin: { documentId: '', documentTitle: 'T' } }],
    ['an empty back is dropped', { front: 'f', back: '' }, null],
    ['not an object is dropped', ['f', 'b'], null],
  ])('%s', (_, raw, expected) => {
    const c = normalise_card(raw);
    if (expected === null) return expect(c).toBeNull();
    expect(c).toMatchObject(expected);
    expect(c?.id).toMatch(/\S/);
  });

  it('a blank deck is absent', () => {
    expect(normalise_card({ front: 'f', back: 'b', deck: '  ' })).not.toHaveProperty('deck');
  });

  it('reads deck text and the lenient card list', () => {
    const text = JSON.stringify([{ id: 'a', front: 'f', back: 'b' }, { front: '', back: 'x' }, 3]);
    expect(parse_deck_text(text).map((c) => c.id)).toEqual(['a']);
    expect(parse_deck_text('{"id":1}')).toEqual([]);
    expect(parse_deck_text('not json')).toEqual([]);
    expect(read_card_list(JSON.stringify([{ id: 'a', front: '', back: 'b', extra: 1 }, { id: 2, front: 'f', back: 'b' }]))).toEqual([
      { id: 'a', front: '', back: 'b', extra: 1 },
    ]);
    expect(read_card_list('{')).toEqual([]);
  });
});

describe('de-duplication', () => {
  const existing = [card('Tide', 'The rise and fall of the sea')];
  it.each<[string, StudyCard[], number]>([
    ['case and whitespace only', [card(' TIDE', 'the  rise and\nfall of the SEA ')], 0],
    ['same front, another back', [card('Tide', 'A current')], 1],
    ['a final full stop is another card', [card('Tide', 'The rise and fall of the sea.')], 1],
    ['a repeat within the same call is added once', [card('Neap', 'Small range'), card('neap', 'small range')], 1],
  ])('%s', (_, incoming, added) => {
    const result = merge_cards(existing, incoming);
    expect(result.added).toBe(added);
    expect(result.cards).toHaveLength(1 + added);
    expect(result.cards[0]).toBe(existing[0]);
  });

  it('a card in any deck is not added to another', () => {
    expect(merge_cards([card('a', 'b', { deck: 'X' })], [card('a', 'b', { deck: 'Y' })]).added).toBe(0);
  });

  it('remove_card drops by id', () => {
    const a = card('a', 'b');
    const b = card('c', 'd');
    expect(remove_card([a, b], a.id)).toEqual([b]);
  });
});

describe('decks and the schedule', () => {
  it('orders decks by due count, then by name', () => {
    const cards = [
      card('1', '1', { deck: 'beta', dueAt: 0 }),
      card('2', '2', { deck: 'Alpha', dueAt: 0 }),
      card('3', '3', { deck: 'Gamma', dueAt: 0 }),
      card('4', '4', { deck: 'Gamma', dueAt: 0 }),
      card('5', '5', { dueAt: NOW + DAY, streak: 4 }),
      card('6', '6', { deck: 'Unfiled', dueAt: NOW }),
    ];
    expect(group_cards_by_deck(cards, NOW).map((d) => [d.name, d.total, d.due])).toEqual([
      ['Gamma', 2, 2],
      ['Alpha', 1, 1],
      ['beta', 1, 1],
      ['Unfiled', 2, 1],
    ]);
    expect(card_stats(cards, NOW)).toEqual({ total: 6, due: 5, learned: 1 });
  });

  it('due_cards: most missed, then earliest, at most 20 by default', () => {
    const cards = Array.from({ length: 30 }, (_, i) => card(`f${i}`, `b${i}`, { dueAt: i < 25 ? NOW - i : NOW + 1, misses: i === 7 ? 3 : 0 }));
    const due = due_cards(cards, NOW);
    expect(due).toHaveLength(20);
    expect(due[0].front).toBe('f7');
    expect(due[1].front).toBe('f24');
    expect(due_cards(cards, NOW, 500)).toHaveLength(25);
  });

  it.each([
    [true, 0, 0, 1, 0],
    [true, 2, 1, 3, 1],
    [false, 3, 1, 0, 2],
    [false, 0, 0, 0, 1],
  ])('answer right=%s from streak %i lands on the interval of the new streak', (correct, streak, misses, next_streak, next_misses) => {
    const updated = apply_card_answer(card('a', 'b', { streak, misses }), correct, NOW);
    expect(updated).toMatchObject({ streak: next_streak, misses: next_misses, lastSeen: NOW, dueAt: NOW + review_interval_ms(next_streak) });
  });

  it('a new card answered right comes back in three days, a missed one in one', () => {
    expect(apply_card_answer(card('a', 'b'), true, NOW).dueAt).toBe(NOW + 3 * DAY);
    expect(apply_card_answer(card('a', 'b'), false, NOW).dueAt).toBe(NOW + DAY);
  });
});

describe('answers and options', () => {
  it.each([
    ['Mitochondrion', ' mitochondrion ', true],
    ['the  powerhouse', 'The powerhouse.', true],
    ['powerhouse?!"', 'powerhouse', true],
    ['', '', false],
    ['  ', '.', false],
    ['power house', 'powerhouse', false],
  ])('%j against %j', (typed, back, match) => {
    expect(answers_match(typed, back)).toBe(match);
  });

  it('normalise_answer keeps inner punctuation', () => {
    expect(normalise_answer(' A, b. ')).toBe('a, b');
  });

  it('never offers the right answer twice, and keeps list order', () => {
    const target = card('t', ' Right  answer ');
    const cards = [
      card('1', 'right answer.'),
      target,
      card('2', 'Wrong one'),
      card('3', '   '),
      card('4', 'wrong one!'),
      card('5', 'Second'),
      card('6', 'Third'),
      card('7', 'Fourth'),
    ];
    expect(choice_options(target, cards, 4)).toEqual(['Right answer', 'Wrong one', 'Second', 'Third']);
  });

  it('one other usable back gives two options; none gives one', () => {
    const target = card('t', 'x');
    expect(choice_options(target, [target, card('o', 'y')])).toEqual(['x', 'y']);
    expect(choice_options(target, [target, card('o', 'X.')])).toEqual(['x']);
  });
});

describe('albums', () => {
  it('reads stored albums: trimmed, without repeats, dropping filings of missing albums', () => {
    const text = JSON.stringify({ albums: [' Sea ', 'Sea', '', 3, 'Sky'], deckAlbum: { Tides: ' Sea', Waves: 'Gone', Wind: 4 } });
    expect(parse_albums_text(text)).toEqual({ albums: ['Sea', 'Sky'], deckAlbum: { Tides: 'Sea' } });
    expect(parse_albums_text('')).toEqual({ albums: [], deckAlbum: {} });
    expect(parse_albums_text('nope')).toEqual({ albums: [], deckAlbum: {} });
    expect(parse_albums_text('{"albums":"Sea"}')).toEqual({ albums: [], deckAlbum: {} });
  });

  it('adds, files, unfiles and deletes', () => {
    let a = add_album(add_album({ albums: [], deckAlbum: {} }, ' Sea '), 'Sky');
    expect(add_album(a, 'Sea')).toBe(a);
    expect(add_album(a, '  ')).toBe(a);
    a = file_deck(file_deck(a, 'Tides', 'Sea'), 'Waves', 'Sea');
    a = file_deck(a, 'Wind', 'Sky');
    expect(a.deckAlbum).toEqual({ Tides: 'Sea', Waves: 'Sea', Wind: 'Sky' });
    expect(file_deck(a, 'Wind', 'Nowhere').deckAlbum).toEqual({ Tides: 'Sea', Waves: 'Sea' });
    expect(file_deck(a, 'Tides', null).deckAlbum).toEqual({ Waves: 'Sea', Wind: 'Sky' });
    expect(delete_album(a, 'Sea')).toEqual({ albums: ['Sky'], deckAlbum: { Wind: 'Sky' } });
  });

  it('shelves decks by album in album order and the rest loose', () => {
    const deck = (name: string) => ({ name, total: 1, due: 0, learned: 0 });
    const shelf = shelve_decks({ albums: ['Sky', 'Sea'], deckAlbum: { Tides: 'Sea', Wind: 'Sky', Waves: 'Sea' } }, [
      deck('Waves'),
      deck('Rain'),
      deck('Tides'),
      deck('toString'),
    ]);
    expect(shelf.albums.map((a) => [a.name, a.decks.map((d) => d.name)])).toEqual([
      ['Sky', []],
      ['Sea', ['Waves', 'Tides']],
    ]);
    expect(shelf.loose.map((d) => d.name)).toEqual(['Rain', 'toString']);
  });
});
