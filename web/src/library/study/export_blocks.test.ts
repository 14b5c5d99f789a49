import { describe, expect, it } from 'vitest';
import { block_plain_text, export_blocks, type StudyExportBlock } from './export_blocks';
import { bullets, cell, doc, heading, item, numbered, para, row, sample_essay, text } from './testing/essay';

describe('export blocks', () => {
  it.each<[string, ReturnType<typeof doc>, StudyExportBlock[]]>([
    ['a heading of level 2 and 3 keeps it', doc(heading(2, 'B'), heading(3, 'C')), [
      { type: 'heading', level: 2, runs: [{ text: 'B' }] },
      { type: 'heading', level: 3, runs: [{ text: 'C' }] },
    ]],
    // The editor allows only 1 to 3; anything else reads as 1.
    ['a heading of another level is level 1', doc(heading(5, 'E')), [{ type: 'heading', level: 1, runs: [{ text: 'E' }] }]],
    ['an empty paragraph between two is left out', doc(para(text('a')), para(), para(text('  ')), para(text('b'))), [
      { type: 'paragraph', runs: [{ text: 'a' }] },
      { type: 'paragraph', runs: [{ text: 'b' }] },
    ]],
    ['marks become flags, the drafting mark ai', doc(para(text('x', 'bold', 'italic'), text('y', 'underline', 'code'), text('z', 'aiDraft'))), [
      { type: 'paragraph', runs: [{ text: 'x', bold: true, italic: true }, { text: 'y', underline: true, code: true }, { text: 'z', ai: true }] },
    ]],
    ['a nested bullet list is one level deeper', doc(bullets(item(para(text('out')), bullets(item(para(text('in'))))))), [
      { type: 'list-item', ordered: false, depth: 1, runs: [{ text: 'out' }] },
      { type: 'list-item', ordered: false, depth: 2, runs: [{ text: 'in' }] },
    ]],
    ['a numbered list inside a bullet keeps its own kind', doc(bullets(item(para(text('out')), numbered(item(para(text('in'))))))), [
      { type: 'list-item', ordered: false, depth: 1, runs: [{ text: 'out' }] },
      { type: 'list-item', ordered: true, depth: 2, runs: [{ text: 'in' }] },
    ]],
    // Inside a list an empty item is still an item.
    ['an empty list item stays', doc(numbered(item(para()))), [{ type: 'list-item', ordered: true, depth: 1, runs: [] }]],
    ['a quotation gives one quote per child', doc({ type: 'blockquote', content: [para(text('q1')), para(text('q2'))] }), [
      { type: 'quote', runs: [{ text: 'q1' }] },
      { type: 'quote', runs: [{ text: 'q2' }] },
    ]],
    ['code, a rule and a picture', doc({ type: 'codeBlock', content: [text('a\nb')] }, { type: 'horizontalRule' }, { type: 'image', attrs: { src: 's.png' } }), [
      { type: 'code', text: 'a\nb' },
      { type: 'rule' },
      { type: 'image', src: 's.png', alt: '' },
    ]],
    ['a table marks rows holding a header cell', doc({ type: 'table', content: [row(cell('h', true), cell('x')), row(cell('1'), cell('2'))] }), [
      { type: 'table', rows: [{ header: true, cells: [[{ text: 'h' }], [{ text: 'x' }]] }, { header: false, cells: [[{ text: '1' }], [{ text: '2' }]] }] },
    ]],
    ['a table without rows is left out', doc({ type: 'table', content: [] }), []],
  ])('%s', (_name, input, expected) => {
    expect(export_blocks(input)).toEqual(expected);
  });

  it('walk the sample essay in order', () => {
    expect(export_blocks(sample_essay()).map((b) => (b.type === 'list-item' ? `${b.ordered ? 'ol' : 'ul'}${b.depth}` : b.type))).toEqual([
      'heading', 'paragraph', 'paragraph', 'heading', 'ul1', 'ul2', 'ul1', 'ol1', 'ol1', 'ol1', 'quote', 'code', 'rule', 'image', 'table', 'heading', 'paragraph', 'paragraph',
    ]);
  });
});

describe('the plain text of a block', () => {
  it.each<[string, StudyExportBlock, string]>([
    ['a picture with alt text', { type: 'image', src: '', alt: 'diagram' }, '[Image: diagram]'],
    ['a picture without', { type: 'image', src: '', alt: '' }, '[Image]'],
    ['a rule', { type: 'rule' }, ''],
    ['code', { type: 'code', text: 'x <y>' }, 'x <y>'],
    ['a table', { type: 'table', rows: [{ header: true, cells: [[{ text: 'a' }, { text: 'b' }], [{ text: 'c' }]] }, { header: false, cells: [[{ text: '1' }], []] }] }, 'ab\tc\n1\t'],
    ['runs', { type: 'quote', runs: [{ text: 'a', bold: true }, { text: 'b' }] }, 'ab'],
  ])('%s', (_name, block, expected) => {
    expect(block_plain_text(block)).toBe(expected);
  });
});
