import { describe, expect, it } from 'vitest';
import { document_title, file_size_text, relative_time_text, word_line_text, words_text } from './formats';

const now = 1_800_000_000_000;
const S = 1000;
const M = 60 * S;
const H = 60 * M;
const D = 24 * H;

describe('relative times', () => {
  it.each([
    [0, 'just now'],
    [-5 * S, 'just now'],
    [44 * S, 'just now'],
    [45 * S, '1 min ago'],
    [59 * M, '59 min ago'],
    [60 * M, 'an hour ago'],
    [90 * M, '2 hours ago'],
    [23 * H, '23 hours ago'],
    [24 * H, 'yesterday'],
    [36 * H, '2 days ago'],
    [29 * D, '29 days ago'],
    [30 * D, 'a month ago'],
    [45 * D, '2 months ago'],
  ])('%i ms ago is %s', (ago, expected) => {
    expect(relative_time_text(now - ago, now)).toBe(expected);
  });
});

describe('sizes, word lines and titles', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1_048_576, '1.0 MB'],
    [5 * 1_048_576 + 104_858, '5.1 MB'],
  ])('%i bytes is %s', (bytes, expected) => {
    expect(file_size_text(bytes)).toBe(expected);
  });

  it.each([
    [0, 0, 'Empty'],
    [1234, 0, '1,234 words, all yours'],
    [480, 120, '480 words · 120 from the tutor (25%)'],
    [3, 1, '3 words · 1 from the tutor (33%)'],
  ])('%i words with %i drafted', (total, drafted, expected) => {
    expect(word_line_text(total, drafted, 'en-US')).toBe(expected);
  });

  it('says word for one', () => {
    expect([words_text(1), words_text(0), words_text(2)]).toEqual(['1 word', '0 words', '2 words']);
  });

  const p = (t: string) => ({ type: 'paragraph', content: [{ type: 'text', text: t }] });
  it.each([
    ['nothing written', { type: 'doc', content: [{ type: 'paragraph' }] }, 'Untitled'],
    ['first heading wins', { type: 'doc', content: [p('Intro'), { type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: '  The   War ' }] }] }, 'The War'],
    ['first block with text', { type: 'doc', content: [p('  '), p('Second')] }, 'Second'],
    [
      'text nodes join, blocks separate',
      { type: 'doc', content: [{ type: 'blockquote', content: [p('one'), { type: 'paragraph', content: [{ type: 'text', text: 'tw' }, { type: 'text', text: 'o' }] }] }] },
      'one two',
    ],
    ['81 characters cut to 79 and an ellipsis', { type: 'doc', content: [p('x'.repeat(81))] }, `${'x'.repeat(79)}…`],
    ['80 characters kept', { type: 'doc', content: [p('y'.repeat(80))] }, 'y'.repeat(80)],
  ])('title: %s', (_name, body, expected) => {
    expect(document_title(body)).toBe(expected);
  });
});
