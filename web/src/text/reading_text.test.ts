import { describe, expect, it } from 'vitest';
import { reading_text } from './reading_text';

describe('reading_text', () => {
  it.each([
    ['strong and emphasis', 'The **moon** pulls *harder* on __near__ water', 'The moon pulls harder on near water'],
    ['a heading and a list', '## Spring tides\n- New moon\n2. Full moon', 'Spring tides\nNew moon\nFull moon'],
    ['a link and a picture', 'See [NOAA](https://noaa.gov) ![a bulge](x.png)', 'See NOAA a bulge'],
    ['inline code and a quote', '> Use `tide()` here', 'Use tide() here'],
    ['a code fence keeps its code', '```python\nprint(1)\n```', 'print(1)'],
    ['a table', '| Place | Range |\n|---|---|\n| Fundy | 16 m |', 'Place Range\n\nFundy 16 m'],
    // Underscores inside a word and a lone star are the learner's text, not marks.
    ['snake_case and 2 * 3', 'call snake_case_name with 2 * 3', 'call snake_case_name with 2 * 3'],
  ])('%s', (_name, text, expected) => {
    expect(reading_text(text)).toBe(expected);
  });

  it('leaves out the study block and reasoning', () => {
    const text = '<think>plan</think>Tides rise twice a day.\n\n```study\n{"terms":[{"term":"Tide","definition":"rise"}],"quiz":[]}\n```';
    expect(reading_text(text)).toBe('Tides rise twice a day.');
  });
});
