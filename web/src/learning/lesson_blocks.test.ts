import { describe, expect, it } from 'vitest';
import {
  dedupePictures,
  hash_text,
  photoKeysIn,
  photoSearchTerm,
  photoTermsIn,
  pictureKeyOf,
  split_lesson_blocks,
  split_unfinished_fence,
  splitPhotoDirectives,
  type LessonBlock,
} from './lesson_blocks';

const fence = (info: string, body: string) => '```' + info + '\n' + body + '\n```';

describe('split_lesson_blocks', () => {
  it.each<[string, string, LessonBlock | null]>([
    ['mermaid tag', fence('mermaid', 'A --> B'), { type: 'mermaid', source: 'A --> B' }],
    ['a text fence opening with graph theory', fence('text', 'graph theory is fun'), { type: 'mermaid', source: 'graph theory is fun' }],
    ['the same with a capital G', fence('text', 'Graph theory is fun'), { type: 'code', language: 'text', source: 'Graph theory is fun' }],
    ['a diagram keyword glued to more letters', fence('', 'graphs are fun'), { type: 'code', language: '', source: 'graphs are fun' }],
    ['a yaml fence holding an svg element', fence('yaml', '  <svg viewBox="0 0 10 10"></svg>'), { type: 'svg', source: '  <svg viewBox="0 0 10 10"></svg>' }],
    ['svg tag', fence('svg', '<g/>'), { type: 'svg', source: '<g/>' }],
    ['picture tag in any case', fence('Image-Prompt', 'a red fox'), { type: 'image-prompt', source: 'a red fox' }],
    ['flux tag', fence('flux', 'a lighthouse'), { type: 'image-prompt', source: 'a lighthouse' }],
    ['html tag', fence('html', '<p>hi</p>'), { type: 'sandbox', source: '<p>hi</p>' }],
    ['sandbox tag', fence('sandbox', '<b>x</b>'), { type: 'sandbox', source: '<b>x</b>' }],
    ['an html tag in capitals', fence('HTML', '<p>hi</p>'), { type: 'sandbox', source: '<p>hi</p>' }],
    ['tool_call', fence('tool_call', '{"name":"x"}'), null],
    ['worksheet', fence('worksheet', 'Q1'), null],
    ['info line with more words', fence('Python title="x"', 'print(1)'), { type: 'code', language: 'python', source: 'print(1)' }],
    ['no tag', fence('', 'plain'), { type: 'code', language: '', source: 'plain' }],
  ])('%s', (_, text, block) => {
    expect(split_lesson_blocks(`Before.\n\n${text}\n\nAfter.`)).toEqual([
      { type: 'markdown', text: 'Before.\n\n' },
      ...(block ? [block] : []),
      { type: 'markdown', text: '\n\nAfter.' },
    ]);
  });

  it('closes a fence on backticks that do not start a line and keeps an unclosed fence in the text', () => {
    expect(split_lesson_blocks('```js\nlet a = 1;```tail\n```py\nopen')).toEqual([
      { type: 'code', language: 'js', source: 'let a = 1;' },
      { type: 'markdown', text: 'tail\n```py\nopen' },
    ]);
  });

  it('splits the Markdown between fences at picture directives and makes no empty blocks', () => {
    expect(split_lesson_blocks('Intro\n![A fox](photo: red fox )\n' + fence('', 'x') + '\n\n')).toEqual([
      { type: 'markdown', text: 'Intro' },
      { type: 'photo', term: 'red fox', caption: 'A fox' },
      { type: 'markdown', text: '' },
      { type: 'code', language: '', source: 'x' },
    ]);
  });
});

describe('splitPhotoDirectives', () => {
  it('makes a block of a directive line only, and leaves one written inside a sentence as text', () => {
    expect(splitPhotoDirectives('See ![fox](photo:fox) here.\n  ![ Lighthouse ](PICTURE: a lighthouse at dusk)\t\nEnd')).toEqual([
      { type: 'markdown', text: 'See ![fox](photo:fox) here.' },
      { type: 'image-prompt', source: 'a lighthouse at dusk', caption: 'Lighthouse' },
      { type: 'markdown', text: 'End' },
    ]);
  });

  it('lists photo terms and keys in text order, without picture directives', () => {
    const text = '![Cell](photo:  Plant   Cell)\n![x](picture:a cell)\n![Yeast cells](photo:name)';
    expect(photoTermsIn(text)).toEqual(['Plant Cell', 'Yeast cells']);
    expect(photoKeysIn(text)).toEqual(['photo:plant cell', 'photo:yeast cells']);
  });
});

describe('photoSearchTerm', () => {
  it.each([
    ['Saccharomyces  cerevisiae', 'Yeast', 'Saccharomyces cerevisiae'],
    ['name', 'Baker’s yeast', 'Baker’s yeast'],
    ['term', 'Golden Gate Bridge', 'Golden Gate Bridge'],
    ['the short name here', 'Mitochondrion', 'Mitochondrion'],
    ['A PROPER TERM', 'Ribosome', 'Ribosome'],
    ['name of the thing', 'Nucleus', 'Nucleus'],
    ['…', 'Xylem', 'Xylem'],
    ['x', 'Phloem', 'Phloem'],
    ['name tag', 'Badge', 'name tag'],
  ])('%s with caption %s searches for %s', (term, caption, expected) => {
    expect(photoSearchTerm(term, caption)).toBe(expected);
  });
});

describe('picture keys and dedupePictures', () => {
  const photo = (term: string, caption = ''): LessonBlock => ({ type: 'photo', term, caption });
  const picture = (source: string): LessonBlock => ({ type: 'image-prompt', source });

  it('keys photos by their search term and pictures by their description', () => {
    expect(pictureKeyOf(photo('Red  Fox'))).toBe('photo:red fox');
    expect(pictureKeyOf(photo('name', 'Arctic Fox'))).toBe('photo:arctic fox');
    expect(pictureKeyOf(picture('  A Red\n Fox '))).toBe('picture:a red fox');
    expect(pictureKeyOf({ type: 'markdown', text: 'x' })).toBeNull();
  });

  it('keeps the first of repeated pictures, drops omitted ones and keeps every other block', () => {
    const text: LessonBlock = { type: 'markdown', text: 'same' };
    const blocks = [photo('red fox'), text, photo('Red   FOX', 'again'), picture('a fox'), text, picture('A fox'), photo('owl')];
    expect(dedupePictures(blocks, new Set(['photo:owl']))).toEqual([photo('red fox'), text, picture('a fox'), text]);
    expect(dedupePictures(blocks, null)).toHaveLength(5);
  });
});

describe('split_unfinished_fence', () => {
  it.each([
    ['every fence closed', 'a\n```js\nx\n```\nb', { finished: 'a\n```js\nx\n```\nb', pending: null, open: false }],
    ['an open mermaid fence', 'a\n```mermaid\nA-->', { finished: 'a\n', pending: { kind: 'figure' }, open: true }],
    ['an open image-prompt fence', 'a\n```image-prompt\nfox', { finished: 'a\n', pending: { kind: 'figure' }, open: true }],
    ['an open yaml fence with two lines', 'a\n```yaml\nk: 1\nv: 2', { finished: 'a\n', pending: { kind: 'code', text: 'k: 1\nv: 2' }, open: true }],
    ['an open json fence', 'a\n```json\n{"x"', { finished: 'a\n', pending: null, open: true }],
    ['an open study fence', 'a\n```study\n{', { finished: 'a\n', pending: null, open: true }],
    ['a fence just opened', 'a\n```', { finished: 'a\n', pending: null, open: true }],
    ['a tag line not yet ended', 'a\n```pyth', { finished: 'a\n', pending: { kind: 'code', text: 'pyth' }, open: true }],
    ['no tag', 'a\n```\nraw line', { finished: 'a\n', pending: { kind: 'code', text: '\nraw line' }, open: true }],
  ])('%s', (_, text, expected) => {
    expect(split_unfinished_fence(text)).toEqual(expected);
  });
});

describe('hash_text', () => {
  it('is 31 × h + unit in 32 bits, written as |h| in base 36', () => {
    expect(hash_text('')).toBe('0');
    expect(hash_text('a')).toBe((97).toString(36));
    expect(hash_text('ab')).toBe((97 * 31 + 98).toString(36));
    // Overflows wrap to a signed 32-bit value before the sign is dropped.
    let h = 0;
    for (const c of 'a fairly long diagram source') h = (h * 31 + c.charCodeAt(0)) | 0;
    expect(hash_text('a fairly long diagram source')).toBe(Math.abs(h).toString(36));
  });
});
