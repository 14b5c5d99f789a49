import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import type { StudyNode } from './document';
import { fidelityHeadline, htmlToDoc, read_docx_document, summariseFidelity, type Fidelity } from './import_docx';
import { sample_essay } from './testing/essay';
import { build_word_file } from './word_file';

// Reading and building Word files can take seconds on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const FIXTURES = path.resolve(__dirname, '../../../../tests/fixtures/study');

const notes = (tags: string[]) => summariseFidelity(tags).map((n) => `${n.fidelity} ${n.heading}`);

describe('the import report', () => {
  it.each<[string, string[], string[]]>([
    ['only the page layout for nothing known', ['div', 'span'], ['dropped Page layout']],
    ['worst first, first appearance among equals', ['p', 'img', 'a', 'h5'], ['dropped Images', 'dropped Page layout', 'simplified Links', 'simplified Deep headings', 'kept Paragraphs']],
    // h1 and h4 are two headings of their own, not one group.
    ['deep headings apart from headings', ['h1', 'h4', 'h2'], ['dropped Page layout', 'simplified Deep headings', 'kept Headings']],
    ['ul and ol share one note, once', ['ul', 'ol', 'ul'], ['dropped Page layout', 'kept Lists']],
    ['every kept block', ['blockquote', 'table', 'pre', 'hr', 'sup'], ['dropped Page layout', 'simplified Footnotes and endnotes', 'kept Quotations', 'kept Tables', 'kept Preformatted text', 'kept Dividers']],
  ])('%s', (_name, tags, expected) => {
    expect(notes(tags)).toEqual(expected);
  });

  const of = (...fidelities: Fidelity[]) => fidelities.map((fidelity, i) => ({ fidelity, heading: `h${i}`, detail: '' }));
  it.each([
    [of('kept'), 'Everything in the file came through.'],
    [of('dropped'), 'The text came through. 1 thing was left out.'],
    [of('dropped', 'dropped', 'kept'), 'The text came through. 2 things were left out.'],
    [of('simplified'), 'The text came through. 1 was simplified.'],
    [of('dropped', 'simplified', 'simplified'), 'The text came through. 1 thing was left out, and 2 were simplified.'],
  ])('headline %#', (input, expected) => {
    expect(fidelityHeadline(input)).toBe(expected);
  });
});

const text = (value: string, ...marks: string[]): StudyNode =>
  marks.length ? { type: 'text', text: value, marks: marks.map((type) => ({ type })) } : { type: 'text', text: value };
const p = (...content: StudyNode[]): StudyNode => ({ type: 'paragraph', content });

describe('the Word reader HTML as an editor document', () => {
  it.each<[string, string, StudyNode[]]>([
    ['headings below 3 become 3', '<h1>a</h1><h5>b</h5>', [
      { type: 'heading', attrs: { level: 1 }, content: [text('a')] },
      { type: 'heading', attrs: { level: 3 }, content: [text('b')] },
    ]],
    ['marks gathered on the way down, each once', '<p><strong>b<em>bi<b>bi</b></em></strong><u>u</u><code>c</code></p>', [
      p(text('b', 'bold'), text('bi', 'bold', 'italic'), text('bi', 'bold', 'italic'), text('u', 'underline'), text('c', 'code')),
    ]],
    ['links and superscripts give their text without marks', '<p>see <a href="https://x.org">x</a><sup><a href="#n1">[1]</a></sup></p>', [p(text('see '), text('x'), text('[1]'))]],
    ['list items of direct li children, nested lists joining the item', '<ol><li>one<ul><li>inner</li></ul></li><li>two</li></ol>', [
      { type: 'orderedList', content: [{ type: 'listItem', content: [p(text('one'), text('inner'))] }, { type: 'listItem', content: [p(text('two'))] }] },
    ]],
    ['table rows from anywhere inside, th and td cells', '<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>c</td></tr></tbody></table>', [
      { type: 'table', content: [
        { type: 'tableRow', content: [{ type: 'tableHeader', content: [p(text('h'))] }] },
        { type: 'tableRow', content: [{ type: 'tableCell', content: [p(text('c'))] }] },
      ] },
    ]],
    ['quotation, code and rule', '<blockquote><p>q</p></blockquote><pre>a &lt;b&gt;\nc</pre><hr>', [
      { type: 'blockquote', content: [p(text('q'))] },
      { type: 'codeBlock', content: [text('a <b>\nc')] },
      { type: 'horizontalRule' },
    ]],
    ['empty paragraphs are left out', '<p></p><p>x</p><p><img src="a.png"></p>', [p(text('x'))]],
    ['nothing gives one empty paragraph', '', [{ type: 'paragraph' }]],
  ])('%s', (_name, html, content) => {
    expect(htmlToDoc(html).doc).toEqual({ type: 'doc', content });
  });

  it('records every block tag and the pictures, links and superscripts inside', () => {
    expect(htmlToDoc('<p>a<img src="x.png"><a href="#">l</a></p><h5>d</h5><table><tr><td><sup>1</sup></td></tr></table>').seen).toEqual([
      'p', 'img', 'a', 'h5', 'table', 'sup',
    ]);
  });

  it('runs no script and leaves handlers inert while reading', () => {
    const seen = window as unknown as { __imported?: number };
    htmlToDoc('<p><img src="x" onerror="window.__imported = 1"><script>window.__imported = 2</script>t</p>');
    expect(seen.__imported).toBeUndefined();
  });
});

describe('Word files opened', () => {
  it('a paragraph with a picture and a link, then a level-5 heading, gives the report in order', async () => {
    const read = await read_docx_document(new Uint8Array(fs.readFileSync(path.join(FIXTURES, 'picture_link_heading.docx'))));
    expect(read.notes.map((n) => `${n.fidelity} ${n.heading}`)).toEqual([
      'dropped Images', 'dropped Page layout', 'simplified Links', 'simplified Deep headings', 'kept Paragraphs',
    ]);
    expect(read.headline).toBe('The text came through. 2 things were left out, and 2 were simplified.');
    expect(read.doc.content?.[1]).toEqual({ type: 'heading', attrs: { level: 3 }, content: [text('A fifth-level heading')] });
    expect(JSON.stringify(read.doc)).toContain('the tide tables');
  });

  it('our own Word file reads back with its headings, lists, table and marks', async () => {
    const read = await read_docx_document(await build_word_file(sample_essay()));
    const blocks = read.doc.content ?? [];
    expect(blocks.filter((b) => b.type === 'heading').map((b) => [b.attrs?.level, b.content?.[0]?.text])).toEqual([
      [1, 'Tides and the Moon'], [2, 'Causes'], [3, 'Own words'],
    ]);
    const marked = (mark: string) => blocks.flatMap((b) => b.content ?? []).filter((t) => t.marks?.some((m) => m.type === mark)).map((t) => t.text);
    expect(marked('bold')).toEqual(['bold words']);
    expect(marked('italic')).toContain('italic words');
    expect(marked('underline')).toEqual(['underlined words']);
    const lists = blocks.filter((b) => b.type === 'bulletList' || b.type === 'orderedList');
    expect(lists.map((l) => [l.type, JSON.stringify(l).match(/"text":"[^"]*"/g)])).toEqual([
      ['bulletList', ['"text":"Outer bullet"', '"text":"Inner bullet"', '"text":"Second outer"']],
      ['orderedList', ['"text":"First step"', '"text":"Second step"', '"text":"Third step"']],
    ]);
    const table = blocks.find((b) => b.type === 'table');
    expect(table?.content?.map((r) => r.content?.map((c) => [c.type, c.content?.[0]?.content?.[0]?.text]))).toEqual([
      [['tableHeader', 'Moon'], ['tableHeader', 'Sun']],
      [['tableCell', 'pulls'], ['tableCell', 'also pulls']],
    ]);
    expect(read.headline).toBe('The text came through. 1 thing was left out.');
  });
});
