import { describe, expect, it } from 'vitest';
import { extract_card_array, parse_ai_deck_reply, parse_pasted_cards } from './card_import';

const origin = { documentId: '', documentTitle: 'Tides' };
const pairs = (cards: Array<{ front: string; back: string }>) => cards.map((c) => [c.front, c.back]);

describe('the model reply', () => {
  it.each([
    ['a fenced json block with prose around it', 'Here you go:\n```JSON\n[{"term":"Tide","meaning":"Rise and fall."}]\n```\nEnjoy [sic].', [['Tide', 'Rise and fall.']]],
    ['a bare array with text around it', 'Sure! [{"term":" Neap  tide","meaning":"Small\\nrange."}] Done.', [['Neap tide', 'Small range.']]],
    ['no array', 'I cannot help with that.', []],
    ['a closing bracket before the opening one', '] and [', []],
    ['an object, not an array', '{"term":"x","meaning":"y"}', []],
    ['broken JSON', '[{"term": "x",]', []],
    ['items that are not usable', '[1, {"term":"x","meaning":2}, {"term":"","meaning":"y"}, {"term":"ok","meaning":"fine"}]', [['ok', 'fine']]],
    ['a repeated term in another letter case', '[{"term":"Tide","meaning":"a"},{"term":"TIDE","meaning":"b"}]', [['Tide', 'a']]],
  ])('%s', (_, reply, expected) => {
    const cards = parse_ai_deck_reply(reply, origin);
    expect(pairs(cards)).toEqual(expected);
    for (const c of cards) expect(c).toMatchObject({ source: 'ai', origin, streak: 0 });
    for (const c of cards) expect(c).not.toHaveProperty('deck');
  });

  it('takes the first 20 of 30 items', () => {
    const reply = JSON.stringify(Array.from({ length: 30 }, (_, i) => ({ term: `t${i}`, meaning: `m${i}` })));
    const cards = parse_ai_deck_reply(reply, origin);
    expect(cards).toHaveLength(20);
    expect(cards[19].front).toBe('t19');
  });

  it('extract_card_array fails without an array', () => {
    expect(() => extract_card_array('nothing here')).toThrow();
    expect(extract_card_array('```\n[1]\n```')).toEqual([1]);
  });
});

describe('pasted lines', () => {
  it.each([
    ['a tab splits first', 'tide\tthe rise = fall', [['tide', 'the rise = fall']]],
    ['" - " comes before ": " in the table', 'Tide - rise: and fall', [['Tide', 'rise: and fall']]],
    ['an em dash and an en dash', 'a \u2014 b\nc \u2013 d', [['a', 'b'], ['c', 'd']]],
    ['"=" without spaces', 'a=b', [['a', 'b']]],
    ['" : " and a bare colon', 'a : b\nc:d', [['a', 'b'], ['c', 'd']]],
    ['a colon at the very end has no back', 'term:', []],
    ['a line without a separator is skipped', 'just words\n\n  \nx = y', [['x', 'y']]],
    ['Windows line ends read like line feeds', 'a = b\r\nc = d\r\n', [['a', 'b'], ['c', 'd']]],
  ])('%s', (_, text, expected) => {
    const cards = parse_pasted_cards(text, origin, 'Sea');
    expect(pairs(cards)).toEqual(expected);
    for (const c of cards) expect(c).toMatchObject({ source: 'import', origin, deck: 'Sea' });
  });

  it('without a deck name the cards are unfiled', () => {
    expect(parse_pasted_cards('a = b', origin)[0]).not.toHaveProperty('deck');
  });
});
