import { describe, expect, it } from 'vitest';
import { sheet_name } from './workbook';

describe('sheet_name', () => {
  it.each<[string, string[], string]>([
    ['characters Excel refuses become spaces', ['a/b\\c?d*e[f]g:h'], 'a b c d e f g h'],
    ['an empty name', ['  '], 'Table'],
    ['a name made of refused characters', ['[?]'], 'Table'],
    ['a 40-character title', ['x'.repeat(40)], 'x'.repeat(31)],
    // The suffix fits inside 31 characters by cutting the base.
    ['its duplicate', ['x'.repeat(40), 'X'.repeat(40)], `${'X'.repeat(27)} (2)`],
    ['names differing only in case', ['Tides', 'TIDES'], 'TIDES (2)'],
    ['names differing only in refused characters', ['a:b', 'a/b'], 'a b (2)'],
    ['a third use', ['Tides', 'tides', 'Tides'], 'Tides (3)'],
    ['a table titled Checkpoints before the checkpoints', ['Checkpoints', 'Checkpoints'], 'Checkpoints (2)'],
    // Excel keeps "History" for itself and refuses apostrophes at either end.
    ['the reserved name', ['history'], 'history (2)'],
    ['apostrophes at the ends', ["'quoted'"], 'quoted'],
    ['control characters', ['Tab\fle'], 'Table'],
    // A cut never leaves half of a character made of two code units.
    ['a cut through an emoji', [`${'x'.repeat(30)}😀`], 'x'.repeat(30)],
  ])('names %s', (_name, wanted, expected) => {
    const used = new Set<string>();
    let last = '';
    for (const w of wanted) last = sheet_name(w, used);
    expect(last).toBe(expected);
    expect(last.length).toBeLessThanOrEqual(31);
    expect(used.has(expected.toLowerCase())).toBe(true);
  });
});
