import { describe, expect, it } from 'vitest';
import type { ExportBlock } from './document';
import { FIGURE_CAPTION, lesson_to_blocks, plain_inline_text } from './lesson_blocks';

const F = '```';
const lines = (...l: string[]) => l.join('\n');

describe('plain_inline_text', () => {
  it.each([
    ['a link', 'See [the chart](https://x.org/a) now', 'See the chart now'],
    ['inline code', 'Run `npm test` first', 'Run npm test first'],
    ['bold and underscored bold', '**Tides** and __moons__', 'Tides and moons'],
    ['single emphasis after a space or "("', 'an *odd* word (_really_).', 'an odd word (really).'],
    // A lone asterisk inside a word is no emphasis.
    ['asterisks inside words', '2*3*4 stays', '2*3*4 stays'],
    ['a rule', ' - - - ', ''],
    ['leftover fences and white space', '```  a \t b', 'a b'],
    ['an inline formula', 'ratio $\\frac{a}{b}$', 'ratio (a / b)'],
  ])('flattens %s', (_name, text, expected) => {
    expect(plain_inline_text(text)).toBe(expected);
  });
});

describe('lesson_to_blocks: code pieces', () => {
  it.each<[string, string, ExportBlock[]]>([
    ['a fence tagged json', `${F}json\n{"a": 1}\n${F}`, []],
    ['a fence tagged study', `${F}study\n{"terms": []}\n${F}`, []],
    ['an untagged fence holding study keys', `${F}\n{"quiz": []}\n${F}`, []],
    ['a fence tagged tool_call', `${F}tool_call\nlook_up\n${F}`, []],
    ['an empty fence', `${F}js\n\n${F}`, []],
    ['an untagged fence', `${F}\nplain text\n${F}`, [{ type: 'code', language: '', source: 'plain text' }]],
    ['a fence with an info string', `${F}Python title="x"\nprint(1)\n\n${F}`, [{ type: 'code', language: 'python', source: 'print(1)\n' }]],
    [
      'a Mermaid fence',
      `${F}mermaid\ngraph TD; A-->B\n${F}`,
      [{ type: 'image', caption: FIGURE_CAPTION, source: { kind: 'mermaid', key: 'graph TD; A-->B' } }],
    ],
    [
      'an sd_image_prompt fence',
      `${F}sd_image_prompt\na lighthouse\n${F}`,
      [{ type: 'image', caption: FIGURE_CAPTION, source: { kind: 'mermaid', key: 'a lighthouse' } }],
    ],
    [
      'an untagged fence holding SVG',
      `${F}\n  <svg viewBox="0 0 1 1"></svg>\n${F}`,
      [{ type: 'image', caption: FIGURE_CAPTION, source: { kind: 'svg', key: '  <svg viewBox="0 0 1 1"></svg>' } }],
    ],
    [
      'an untagged fence starting with a diagram word',
      `${F}\nSequenceDiagram\nA->>B: hi\n${F}`,
      [{ type: 'image', caption: FIGURE_CAPTION, source: { kind: 'mermaid', key: 'SequenceDiagram\nA->>B: hi' } }],
    ],
  ])('reads %s', (_name, text, expected) => {
    expect(lesson_to_blocks(text)).toEqual(expected);
  });
});

describe('lesson_to_blocks: Markdown lines', () => {
  it.each<[string, string, ExportBlock[]]>([
    [
      'picture lines',
      lines('![The *moon*]( photo : Full moon )', '![x](PICTURE:a harbour at dawn)', '![y](https://x.org/a.png)'),
      [
        { type: 'image', caption: 'The moon', source: { kind: 'photo', key: 'Full moon' } },
        { type: 'image', caption: 'x', source: { kind: 'picture', key: 'a harbour at dawn' } },
        { type: 'paragraph', text: 'y' },
      ],
    ],
    [
      'headings, losing one trailing colon, and four marks as a paragraph',
      lines('# One', '### Three:', '#### Four stays', '## '),
      [
        { type: 'heading', level: 1, text: 'One' },
        { type: 'heading', level: 3, text: 'Three' },
        { type: 'paragraph', text: '#### Four stays' },
      ],
    ],
    ['a bold line', '**Why it matters**:', [{ type: 'heading', level: 3, text: 'Why it matters' }]],
    [
      'a table with cells cleaned',
      lines('| a | **b** |', '| :--- | ---: |', '| 1 | $x$ |', '| 2 |', 'after'),
      [
        { type: 'table', headers: ['a', 'b'], rows: [['1', 'x'], ['2']] },
        { type: 'paragraph', text: 'after' },
      ],
    ],
    [
      'table lines without a separator row, each a paragraph of its own',
      lines('| a | b |', '| 1 | 2 |'),
      [
        { type: 'paragraph', text: '| a | b |' },
        { type: 'paragraph', text: '| 1 | 2 |' },
      ],
    ],
    [
      'a numbered list with answer options and a deeper bullet',
      lines('1. Which pulls?', '   - A) The moon', '   - B) Mars', '   - a note', '2) Next'),
      [{ type: 'list', ordered: true, items: ['Which pulls?\n    A) The moon\n    B) Mars\n    – a note', 'Next'] }],
    ],
    [
      'bold items, which count as ordered',
      lines('**1. Mix**', '**2. Knead**:'),
      [{ type: 'list', ordered: true, items: ['Mix', 'Knead'] }],
    ],
    [
      'a loose list, which stays one list',
      lines('1. One', '', '2. Two', '', 'Para'),
      [
        { type: 'list', ordered: true, items: ['One', 'Two'] },
        { type: 'paragraph', text: 'Para' },
      ],
    ],
    [
      // a blank line and an item of the other kind end the list: the bullets get no numbers
      'bullets after a blank line below a numbered list',
      lines('1. One', '2. Two', '', '- loose', '- ends'),
      [
        { type: 'list', ordered: true, items: ['One', 'Two'] },
        { type: 'list', ordered: false, items: ['loose', 'ends'] },
      ],
    ],
    [
      'a numbered list after a blank line below bullets',
      lines('- loose', '', '1. One', '2. Two'),
      [
        { type: 'list', ordered: false, items: ['loose'] },
        { type: 'list', ordered: true, items: ['One', 'Two'] },
      ],
    ],
    [
      'a deeper bullet after a blank line still nests under its item',
      lines('1. One', '', '   - a note', '2. Two'),
      [{ type: 'list', ordered: true, items: ['One\n    – a note', 'Two'] }],
    ],
    ['a bullet list', lines('- one', '* two', '+ three'), [{ type: 'list', ordered: false, items: ['one', 'two', 'three'] }]],
    [
      'quotes gathered and cleaned',
      lines('> Two bulges,', '>two *tides*.', '>', 'next'),
      [
        { type: 'quote', text: 'Two bulges, two tides.' },
        { type: 'paragraph', text: 'next' },
      ],
    ],
    [
      'a paragraph joined until a block starts',
      lines('The moon', 'pulls the sea.', '- item'),
      [
        { type: 'paragraph', text: 'The moon pulls the sea.' },
        { type: 'list', ordered: false, items: ['item'] },
      ],
    ],
    ['a paragraph of JSON', '{"note": "x"}', []],
    ['a bare study object', 'Intro.\n\n{"terms": [{"term": "x"}]}', [{ type: 'paragraph', text: 'Intro.' }]],
  ])('reads %s', (_name, text, expected) => {
    expect(lesson_to_blocks(text)).toEqual(expected);
  });

  it('keeps Markdown and code pieces in order', () => {
    expect(lesson_to_blocks(`Before\n${F}js\nx()\n${F}\nAfter`).map((b) => b.type)).toEqual(['paragraph', 'code', 'paragraph']);
  });
});
