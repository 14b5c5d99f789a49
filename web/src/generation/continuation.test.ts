import { describe, expect, it } from 'vitest';
import { build_continuation_prompt, looks_cut_off, merge_continuation } from './continuation';

const BODY = 'Tides are the regular rise and fall of the sea.\n\n';

describe('looks_cut_off', () => {
  it.each([
    ['the last line stops after a stop word', true, `${BODY}The pull of the moon is strongest on the`],
    ['a stop word followed only by punctuation', true, `${BODY}The bulge of water moves with the moon because —`],
    ['the last line ends with a full stop', false, `${BODY}The moon pulls the ocean toward it.`],
    ['a closing quote or bracket after the full stop', false, `${BODY}Sailors called it "the flood."`],
    ['a word and a citation mark', false, `${BODY}Spring tides come twice a month [3]`],
    ['a word and a web address', false, `${BODY}The tables come from NOAA https://tidesandcurrents.noaa.gov`],
    ['a stop word before a citation mark', true, `${BODY}The range depends on the shape of [2]`],
    ['a table separator row', true, `${BODY}| Tide | Height |\n|:---|---:|`],
    ['an unclosed code fence', true, `${BODY}\`\`\`mermaid\nflowchart LR\n  A --> B.`],
    ['a closed fence last', false, `${BODY}\`\`\`mermaid\nflowchart LR\n  A --> B\n\`\`\``],
    ['a trailing comma', true, `${BODY}The moon, the sun, and the shape of the coast,`],
    ['an opening bracket', true, `${BODY}Two forces matter here (`],
    ['a sentence of four words without an end', true, `${BODY}The water keeps on rising`],
    ['three words without an end', false, `${BODY}Keep on rising`],
    ['a heading with nothing under it', true, `${BODY}## Why there are two tides a day`],
    ['a bold line that ends a sentence', false, `${BODY}**The moon does the pulling.**`],
    ['a line ending in a colon', false, `${BODY}Here is what happens next:`],
    ['a bullet stopped after a stop word', true, `${BODY}- Neap tides happen when the sun and`],
    ['an odd backtick in the last line', true, `${BODY}Run the \`tide --table command now`],
    ['a text under 24 characters', false, 'The pull of the moon is'],
    ['a failure message', false, 'Failed to generate this lesson because the model stopped with'],
    ['an unreachable service', false, 'Could not reach http://127.0.0.1:11434: connection refused and the'],
  ])('%s → %s', (_what, expected, text) => {
    expect(looks_cut_off(text)).toBe(expected);
  });
});

describe('merge_continuation', () => {
  const existing = 'The moon pulls the water on the near side of the Earth toward it, and';
  it.each([
    ['plain glue', existing, ' the far side bulges too.', `${existing} the far side bulges too.`],
    [
      'a preamble and then the last 30 characters again',
      existing,
      `Sure, here's the rest: ${existing.slice(-30)} the far side bulges too.`,
      `${existing} the far side bulges too.`,
    ],
    ['"Continuing from where I left off"', existing, 'Continuing from where I left off... the far side', `${existing}the far side`],
    ['a byte-order mark', existing, '\uFEFF the far side', `${existing} the far side`],
    ['the existing last word repeated once', existing, 'and the far side', `${existing} the far side`],
    ['the last word in another case', 'Water moves AND', 'and then it falls', 'Water moves AND then it falls'],
    ['a stream cut mid-word, continued from the word', 'The moon pulls the oce', 'ocean toward it.', 'The moon pulls the ocean toward it.'],
    ['a stream cut mid-word, continued inside it', 'The moon pulls the oce', 'an toward it.', 'The moon pulls the ocean toward it.'],
    // a whole stop word at the end is not part of the next word that begins with it
    ['a new word that begins with the last stop word', 'It is explained in the', 'theory of relativity.', 'It is explained in the theory of relativity.'],
    ['the last stop word repeated before a new word', 'It is explained in the', 'the theory of relativity.', 'It is explained in the theory of relativity.'],
    ['a new word after a space', 'It is explained in the', ' theory of relativity.', 'It is explained in the theory of relativity.'],
    ['an overlap shorter than 8 characters is kept', 'It rises fast', 's fast and slow', 'It rises fasts fast and slow'],
  ])('%s', (_what, before, continuation, expected) => {
    expect(merge_continuation(before, continuation)).toBe(expected);
  });

  it('drops the longest overlap, up to 240 characters', () => {
    const long = 'x'.repeat(100) + 'The tide tables list each high water in local time, and each low';
    const tail = long.slice(-240);
    expect(merge_continuation(long, `${tail} water too.`)).toBe(`${long} water too.`);
  });
});

describe('build_continuation_prompt', () => {
  const persona = { name: 'Ada', preferences: 'Use metric units.', studentName: 'Sam' };
  const text = `${'a'.repeat(5000)}THE END`;

  it.each([
    ['lesson', 'Tides', 'You were writing Module 2 (Module 2) of a course on "Tides".'],
    ['module-chat', 'Tides', 'You were answering a follow-up in Module 2 of a course on "Tides".'],
    ['general', '', 'You were answering in a general learning chat.'],
  ] as const)('names what was being written for a %s', (kind, topic, line) => {
    const prompt = build_continuation_prompt(kind, text, persona, topic, 2);
    expect(prompt).toContain(line);
    expect(prompt.startsWith("You are Ada, Sam's personal teacher.")).toBe(true);
    expect(prompt).toContain('Use metric units.');
    expect(prompt).toContain('Output ONLY the continuation that should be glued onto the end of the existing text.');
    expect(prompt.endsWith('Ada continuation:')).toBe(true);
  });

  it('shows the last 4,500 characters and, apart, the last 280', () => {
    const prompt = build_continuation_prompt('lesson', text, { name: '', preferences: '', studentName: '' }, 'Tides', 1, 'Why tides');
    expect(prompt).toContain('Module 1 (Why tides)');
    expect(prompt).toContain(`Existing text (it stops where you were cut off):\n"""\n${text.slice(-4500)}\n"""`);
    expect(prompt).toContain(`The last characters were:\n"""\n${text.slice(-280)}\n"""`);
    expect(prompt.endsWith('Tutor continuation:')).toBe(true);
  });
});
