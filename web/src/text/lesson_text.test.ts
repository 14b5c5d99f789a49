import { describe, expect, it } from 'vitest';
import lesson from './fixtures/lesson.md?raw';
import {
  drop_empty_blocks,
  drop_scaffold_lines,
  format_label_lines,
  isolate_photo_images,
  latex_delimiters_to_dollars,
  list_answer_options,
  mask_code,
  math_fences_to_dollars,
  normalize_lesson_text,
  promote_title_lines,
  strip_think,
} from './lesson_text';

const FENCE = '```';
const lines = (...l: string[]) => l.join('\n');

describe('side blocks and reasoning', () => {
  it.each<[string, string, string]>([
    ['a closed think element', '<think>plan the lesson</think>\n# Bread', '# Bread'],
    ['a think element still open', 'Intro\n<THINK mode="x">half a thought', 'Intro'],
    ['a grade block', `Good work.\n\n${FENCE}grade\n{"score": 3}\n${FENCE}\n\n\n\nNext.`, 'Good work.\n\nNext.'],
    ['a manual answer', `${FENCE}manual-answer {"found": true}${FENCE}\nPage 4 says so.`, 'Page 4 says so.'],
    ['a memory block', `Done.\n${FENCE}memory\n{"memories": []}\n${FENCE}`, 'Done.'],
    ['a tool call', `Here it is.\n${FENCE}tool_call\n{"name": "look_up", "arguments": {"query": "x"}}\n${FENCE}`, 'Here it is.'],
    ['the study block', `Done.\n${FENCE}study\n{"terms": []}\n${FENCE}`, 'Done.'],
  ])('removes %s', (_name, text, expected) => {
    expect(normalize_lesson_text(text)).toBe(expected);
  });

  it('strip_think on its own removes closed and open elements', () => {
    expect(strip_think('a<think>x</think>b<think>c')).toBe('ab');
  });
});

describe('drop_scaffold_lines', () => {
  it.each([
    '**Study block (required)**:',
    '## Visual for this module: a flowchart of fermentation',
    'MERMAID_DIAGRAM — fermentation steps',
    '  ### **Memory-block rules**',
    'Visual teaching (required):',
    'Illustrative image-prompt block below',
    'Photograph lines for real things:',
    'study-block RULES',
  ])('drops %j', (line) => {
    expect(drop_scaffold_lines(`Before\n${line}\nAfter`)).toBe('Before\nAfter');
  });

  it.each([
    'The visual for this module is a flowchart.',
    'Study block (required) comes last in every lesson',
    'Photo lines are short',
    'MERMAID_DIAGRAMS',
  ])('keeps %j', (line) => {
    expect(drop_scaffold_lines(`Before\n${line}\nAfter`)).toBe(`Before\n${line}\nAfter`);
  });
});

describe('list_answer_options', () => {
  it.each<[string, string, string]>([
    [
      'a question followed by option lines',
      lines('Which gas makes bread rise?', 'A) Oxygen', 'B) Carbon dioxide', 'C) Nitrogen'),
      lines('Which gas makes bread rise?', '- A) Oxygen', '- B) Carbon dioxide', '- C) Nitrogen'),
    ],
    [
      'a numbered question with its options on one line',
      '1. Which gas? A. Oxygen B. Carbon dioxide C. Nitrogen',
      lines('1. Which gas?', '   - A. Oxygen', '   - B. Carbon dioxide', '   - C. Nitrogen'),
    ],
    [
      'options after a numbered question line',
      lines('2. What does kneading build?', 'A. Starch', 'B. Gluten'),
      lines('2. What does kneading build?', '   - A. Starch', '   - B. Gluten'),
    ],
    [
      'an A line followed by a B line without a question',
      lines('Pick one.', 'A. Starch', 'B. Gluten'),
      lines('Pick one.', '- A. Starch', '- B. Gluten'),
    ],
    [
      'letters out of order end the list',
      lines('Which?', 'A) One', 'C) Three'),
      lines('Which?', '- A) One', 'C) Three'),
    ],
  ])('%s', (_name, text, expected) => {
    expect(list_answer_options(text)).toBe(expected);
  });

  it.each([
    ['a lone A line', lines('Plain text.', 'A. Lone line', '', 'More text.')],
    ['inline options without a question stem', 'Grade A. Good B. Fine'],
    ['a blank line between question and options', lines('Which?', '', 'A) One', 'B) Two').replace('B) Two', 'Next')],
  ])('leaves %s alone', (_name, text) => {
    expect(list_answer_options(text)).toBe(text);
  });
});

describe('format_label_lines', () => {
  it.each<[string, string, string]>([
    ['a stand-alone label', lines('Some text.', 'Key ideas:', 'Yeast eats sugar.'), lines('Some text.', '', '**Key ideas:**', '', 'Yeast eats sugar.')],
    ['a stand-alone label before a blank line', lines('Key ideas:  ', '', 'Text'), lines('**Key ideas:**', '', 'Text')],
    [
      'two label-value lines',
      lines('Intro.', 'Temperature: 24 to 27 °C', 'Time: 60 to 90 minutes', 'Then bake.'),
      lines('Intro.', '', '- **Temperature:** 24 to 27 °C', '- **Time:** 60 to 90 minutes', '', 'Then bake.'),
    ],
  ])('%s', (_name, text, expected) => {
    expect(format_label_lines(text)).toBe(expected);
  });

  it.each([
    ['one label-value line', lines('Intro.', 'Temperature: 24 °C', 'Then bake.')],
    ['indented labels', lines('  Key ideas:', '  Time: 60', '  Heat: 200')],
    ['a lower-case start', 'note: this stays'],
    ['a list item', '- Key ideas:'],
    ['a label of 42 characters', `A${'b'.repeat(41)}:`],
  ])('leaves %s alone', (_name, text) => {
    expect(format_label_lines(text)).toBe(text);
  });
});

describe('promote_title_lines', () => {
  it.each<[string, string, string]>([
    ['before a list, no headings yet', lines('Text.', '', 'Key stages', '- Mix'), lines('Text.', '', '## Key stages', '', '- Mix')],
    ['before a list when headings exist', lines('# Bread', '', 'Key stages', '1. Mix'), lines('# Bread', '', '### Key stages', '', '1. Mix')],
    ['before a long paragraph', lines('Why it rises', 'x'.repeat(81)), lines('## Why it rises', '', 'x'.repeat(81))],
    ['right after a heading', lines('# Bread', 'Key stages', '| a | b |'), lines('# Bread', '### Key stages', '', '| a | b |')],
  ])('promotes %s', (_name, text, expected) => {
    expect(promote_title_lines(text)).toBe(expected);
  });

  it.each([
    ['a line starting with Note', lines('', 'Note the timing', '- Mix')],
    ['a line ending with of', lines('', 'The parts of', '- Mix')],
    ['a sentence', lines('', 'Knead the dough.', '- Mix')],
    ['a line after prose', lines('Text.', 'Key stages', '- Mix')],
    ['a short next paragraph', lines('', 'Key stages', 'Mixing comes first.')],
    ['a long paragraph when headings exist', lines('# A', '', 'Why it rises', 'x'.repeat(81))],
    ['a bold line', lines('', '**Key stages**', '- Mix')],
    ['nine words', lines('', 'One two three four five six seven eight nine', '- Mix')],
  ])('leaves %s alone', (_name, text) => {
    expect(promote_title_lines(text)).toBe(text);
  });
});

describe('isolate_photo_images', () => {
  it.each<[string, string]>([
    ['See ![Yeast](photo:Yeast) under glass.', lines('See', '', '![Yeast](photo:Yeast)', '', 'under glass.')],
    ['![A](photo:a)![B](PICTURE: b)', lines('![A](photo:a)', '', '![B](PICTURE: b)')],
    ['  ![A](photo:a)  ', '![A](photo:a)'],
    ['Text ![chart](chart.png) text', 'Text ![chart](chart.png) text'],
  ])('%j', (text, expected) => {
    expect(isolate_photo_images(text)).toBe(expected);
  });
});

describe('mathematics', () => {
  it.each<[string, string]>([
    ['so \\[ E = mc^2 \\] holds', 'so \n\n$$\nE = mc^2\n$$\n\n holds'],
    ['energy \\(E\\) rises', 'energy  $E$  rises'],
    ['`\\[ code \\]` and \\(x\\)', '`\\[ code \\]` and  $x$ '],
    ['\\(\\)', '\\(\\)'],
  ])('latex_delimiters_to_dollars %j', (text, expected) => {
    expect(latex_delimiters_to_dollars(text)).toBe(expected);
  });

  const short = 'a'.repeat(48);
  it.each<[string, string, string]>([
    ['a short formula joins the paragraphs', `Before\n\n${FENCE}math\n${short}\n${FENCE}\n\nafter`, `Before $${short}$ after`],
    ['49 characters make a display block', `Before\n\n${FENCE}latex\n${short}a\n${FENCE}\n\nafter`, `Before\n\n$$\n${short}a\n$$\n\nafter`],
    ['two lines make a display block', `Before\n${FENCE}TeX display\na\nb\n${FENCE}\nafter`, 'Before\n\n$$\na\nb\n$$\n\nafter'],
    ['an empty one becomes a space', `Before\n\n${FENCE}math\n\n${FENCE}\n\nafter`, 'Before after'],
    ['a text block is code', `${FENCE}text\nx\n${FENCE}`, `${FENCE}text\nx\n${FENCE}`],
  ])('math_fences_to_dollars: %s', (_name, text, expected) => {
    expect(math_fences_to_dollars(text)).toBe(expected);
  });

  it.each<[string, string, string]>([
    ['an empty fence', `A\n${FENCE}python\n\n  \n${FENCE}\nB`, 'A\n\nB'],
    ['an empty $$ pair', 'A\n$$\n \n$$\nB', 'A\n\nB'],
    ['two display formulas', '$$\nx\n$$\n\n$$\ny\n$$', '$$\nx\n$$\n\n$$\ny\n$$'],
    ['two code blocks', `${FENCE}\nx\n${FENCE}\n\n${FENCE}\ny\n${FENCE}`, `${FENCE}\nx\n${FENCE}\n\n${FENCE}\ny\n${FENCE}`],
    ['$$ inside code does not pair', `${FENCE}sh\necho $$\n${FENCE}\n$$\nx\n$$\n\n$$\ny\n$$`, `${FENCE}sh\necho $$\n${FENCE}\n$$\nx\n$$\n\n$$\ny\n$$`],
  ])('drop_empty_blocks: %s', (_name, text, expected) => {
    expect(drop_empty_blocks(text)).toBe(expected);
  });
});

describe('normalize_lesson_text', () => {
  it('tidies trailing spaces and blank runs, code included', () => {
    expect(normalize_lesson_text(`Text.   \n\n\n\n${FENCE}js\nlet a = 1;  \n\n\n\nlet b;\n${FENCE}\n`)).toBe(
      `Text.\n\n${FENCE}js\nlet a = 1;\n\nlet b;\n${FENCE}`,
    );
  });

  it.each([
    ['the old placeholder', 'Write @@CODE0@@ and `x` here.'],
    ['private-use characters', 'Odd \uE0000\uE001 and \uE001 text with `code` in it.'],
  ])('keeps %s written by the model', (_name, text) => {
    expect(normalize_lesson_text(text)).toBe(text);
  });

  it('treats a fence still being streamed as code', () => {
    const streaming = `Intro.\n\n${FENCE}mermaid\nflowchart TD\n  A[Mix] --> B[Bake]\nNote: keep`;
    expect(normalize_lesson_text(streaming)).toBe(streaming);
  });

  it('cleans the fixture lesson', () => {
    expect(normalize_lesson_text(lesson)).toBe(lines(
      '# Module 2: How Bread Rises',
      '',
      'Bread rises because yeast turns sugar into carbon dioxide [1]. The gas is trapped by a stretchy gluten network [2–3], and the oven sets the structure.',
      '',
      'Here is the flow',
      '',
      '```mermaid',
      'graph LR',
      '  A[Mix flour (and water)] --> B[Knead]',
      '  B --> C[Proof]',
      '  C --> D[Bake]',
      '```',
      '',
      '### Key stages',
      '',
      '- Mixing hydrates the flour.',
      '- Kneading builds gluten.',
      '- Proofing lets the yeast work.',
      '',
      "![Baker's yeast under a microscope](photo:Saccharomyces cerevisiae)",
      '',
      'Each cell is about five micrometres across.',
      '',
      '## The chemistry',
      '',
      'The overall reaction is  $C_6H_{12}O_6 \\to 2\\,C_2H_5OH + 2\\,CO_2$ , and the energy released is',
      '',
      '$$',
      '\\Delta G \\approx -235\\ \\text{kJ/mol}',
      '$$',
      '',
      'The gas obeys $PV = nRT$ so a warmer dough rises faster. A loaf with 500 g of flour at 65 % hydration holds 325 g of water, so the remaining headroom is 175 g before the dough turns to batter.',
      '',
      '```python',
      '# proof timer — these lines must stay exactly as written',
      'A. not an option',
      'Note: not a label',
      'hydration = water / flour  # = 0.65',
      'print(f"{hydration:.0%}")  \\[ stays \\]',
      '![x](photo:not a picture)',
      '```',
      '',
      'Use `A. inline` and `Note: inline` as written.',
      '',
      '- **Temperature:** 24 to 27 °C',
      '- **Time:** 60 to 90 minutes',
      '',
      '**Check yourself:**',
      '',
      'Which gas makes bread rise?',
      '- A) Oxygen',
      '- B) Carbon dioxide',
      '- C) Nitrogen',
      '',
      'What does kneading build?',
      '- A. Starch',
      '- B. Gluten',
      '- C. Sugar',
    ));
  });

  it('goes through every prefix of the fixture without throwing', () => {
    for (let end = 0; end <= lesson.length; end++) {
      // the study block, the reasoning and the tool call never show, even half-written
      expect(normalize_lesson_text(lesson.slice(0, end))).not.toMatch(/"terms"|The learner asked|proofing loaf/);
    }
  });
});

describe('code comes out byte-identical', () => {
  // A small seeded generator, so a failure names a seed that reproduces it.
  const random = (seed: number) => () => {
    seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648;
    return seed / 2_147_483_648;
  };
  const PIECES = [
    'A. option', 'B) two', 'C. three', 'D) four', '**Label:**', 'Key ideas:', 'Time: 60', 'Note: x',
    '\\[ x \\]', '\\(y\\)', '\\]', '![p](photo:Eiffel Tower)', '![q](picture: a storm)', '@@CODE0@@', '@@CODE12@@',
    '\uE0000\uE001', '\uE001', '\uE002', 'graph LR A[x] --> B[y]', 'flowchart TD', 'Visual for this module', '$$',
    '$x$', '- item', '1. first', '{', '}', '[3]', 'x = 1', '# heading', '<b>', 'https://x.y', 'Photo lines:',
    'Which?', 'Why?', '’', '…', 'MERMAID_DIAGRAM', 'the', 'Short Title', '    ', '\t',
  ];

  const codeLines = (next: () => number, max: number) =>
    Array.from({ length: 1 + Math.floor(next() * max) }, () =>
      Array.from({ length: 1 + Math.floor(next() * 4) }, () => PIECES[Math.floor(next() * PIECES.length)])
        .join(' ')
        .trimEnd(),
    );

  it.each(Array.from({ length: 100 }, (_, i) => i + 1))('seed %i', (seed) => {
    const next = random(seed);
    const body = codeLines(next, 6).join('\n').replace(/\n{2,}/g, '\n').replace(/^\s*$/, 'x');
    const fenced = `${FENCE}${['python', 'text', '', 'mermaid', 'markdown'][Math.floor(next() * 5)]}\n${body}\n${FENCE}`;
    const inline = `\`${codeLines(next, 1)[0].trim() || 'x'}\``;
    // prose around the code gets the same pieces; a line that echoes the prompt is dropped whole, so the
    // line holding the inline code starts with a plain word
    const prose = codeLines(next, 5);
    const text = [prose[0], '', fenced, '', `See ${prose[1] ?? ''} ${inline} ${prose[2] ?? 'end'}`, ...prose.slice(3)].join('\n');
    const shown = normalize_lesson_text(text);
    expect(shown).toContain(fenced);
    expect(shown).toContain(inline);
  });

  it('mask_code restores exactly what it masked', () => {
    const text = 'a `x ```y``` z` b\n```\nA. q\n```\n`\uE000` ```open\nB) r';
    const masked = mask_code(text);
    expect(masked.text).not.toMatch(/`/);
    expect(masked.restore(masked.text)).toBe(text);
  });
});
