import { describe, expect, it } from 'vitest';
import { find_text_matches, first_match, lowered_text } from './text_matches';

describe('case-insensitive matches in original offsets', () => {
  it.each<[string, string, string, Array<[number, number]>]>([
    ['no overlap: the search goes on after each match', 'aaaa', 'aa', [[0, 2], [2, 4]]],
    ['upper case in the text', 'Rain and RAIN', 'rain', [[0, 4], [9, 13]]],
    // "İ" lower-cases to two code units; a later match must not shift by one
    ['a match after a character that grows when lower-cased', 'İstanbul, istanbul', 'istanbul', [[10, 18]]],
    ['the grown character itself', 'İstanbul, istanbul', 'İSTANBUL', [[0, 8]]],
    ['a match ending in a grown character covers all of it', 'xİ', 'xi', [[0, 2]]],
    ['each grown character once', 'İİ', 'i̇', [[0, 1], [1, 2]]],
    ['an empty query', 'text', '', []],
    ['no match', 'text', 'xyz', []],
  ])('%s', (_name, text, query, expected) => {
    const found = find_text_matches(text, query).map((r) => [r.start, r.end]);
    expect(found).toEqual(expected);
    for (const [, end] of found) expect(end).toBeLessThanOrEqual(text.length);
  });

  it('a match after a grown character stays inside the text and covers the query', () => {
    const text = 'İİİ end';
    const [range] = find_text_matches(text, 'END');
    expect(text.slice(range!.start, range!.end)).toBe('end');
  });

  it('the first match of a lower-cased needle maps back to the original', () => {
    expect(first_match(lowered_text('Grüße aus İzmir'), 'i̇zmir')).toEqual({ start: 10, end: 15 });
    expect(first_match(lowered_text('İİ zmir'), 'zmir')).toEqual({ start: 3, end: 7 });
    expect(first_match(lowered_text('abc'), '')).toBeNull();
  });
});
