import { describe, expect, it } from 'vitest';
import { getSchema } from '@tiptap/core';
import { study_extensions } from './editor_schema';
import {
  decode_sidecar,
  default_sidecar,
  empty_study_document,
  encode_study_document,
  parse_study_file,
  live_word_counts,
  start_document_path,
  study_document_title,
  study_plain_text,
  study_word_counts,
  type StudyNode,
} from './document';

const draft = { type: 'aiDraft', attrs: { at: 1, model: 'm' } };
const para = (...content: StudyNode[]): StudyNode => ({ type: 'paragraph', content });
const text = (value: string, marks?: StudyNode['marks']): StudyNode => (marks ? { type: 'text', text: value, marks } : { type: 'text', text: value });
const doc = (...content: StudyNode[]): StudyNode => ({ type: 'doc', content });

describe('word counts', () => {
  it.each([
    ['empty document', empty_study_document(), 0, 0],
    ['blank text', doc(para(text('   '))), 0, 0],
    ['two paragraphs do not run together', doc(para(text('one two')), para(text('three'))), 3, 0],
    ['adjacent text nodes join into one word', doc(para(text('bo'), text('ld', [{ type: 'bold' }]))), 1, 0],
    ['drafted words counted per text node', doc(para(text('mine '), text('the tutor wrote', [draft]))), 4, 3],
    [
      'list items separate words',
      doc({ type: 'bulletList', content: [{ type: 'listItem', content: [para(text('a'))] }, { type: 'listItem', content: [para(text('b'))] }] }),
      2,
      0,
    ],
    // split inside a word: the whole counts it once, the two drafted pieces count twice, capped at the total
    ['drafted capped at the total', doc(para(text('ab', [draft]), text('cd', [draft]))), 1, 1],
    // each paragraph alone would cap its own drafted words; the cap is on the whole document
    ['the cap applies to the whole, not to each block', doc(para(text('ab', [draft]), text('cd', [draft, { type: 'bold' }])), para(text('e f g'))), 4, 2],
    ['a picture and a rule between paragraphs', doc(para(text('a b')), { type: 'image', attrs: { src: 'x.png' } }, { type: 'horizontalRule' }, para(text('c'))), 3, 0],
  ])('%s', (_name, body, words, drafted) => {
    expect(study_word_counts(body)).toEqual({ words, draftedWords: drafted });
  });

  const schema = getSchema(study_extensions());
  it.each([
    ['paragraphs, a list and a table', doc(para(text('one two')), { type: 'bulletList', content: [{ type: 'listItem', content: [para(text('a')), para(text('b c'))] }] }, { type: 'table', content: [{ type: 'tableRow', content: [{ type: 'tableCell', content: [para(text('x'))] }, { type: 'tableCell', content: [para(text('y z'))] }] }] })],
    ['drafted words over the cap of one block', doc(para(text('ab', [draft]), text('cd', [draft, { type: 'bold' }])), para(text('e f g')))],
    ['a hard break joins words as the plain text does', doc(para(text('a'), { type: 'hardBreak' }, text('b')))],
  ])("the editor's own document counts as its JSON does: %s", (_name, body) => {
    const node = schema.nodeFromJSON(body);
    expect(live_word_counts(node)).toEqual(study_word_counts(node.toJSON() as StudyNode));
    // counted again from the kept block counts, after one block changed
    const changed = node.copy(node.content.replaceChild(0, schema.nodeFromJSON(para(text('new words here')))));
    expect(live_word_counts(changed)).toEqual(study_word_counts(changed.toJSON() as StudyNode));
  });

  it('writes a line break after every node with content but the document', () => {
    expect(study_plain_text(doc(para(text('a')), para(text('b'))))).toBe('a\nb\n');
  });
});

describe('document files', () => {
  it('encodes compact with the keys in file order and the counts', () => {
    const body = doc(para(text('one '), text('two', [draft])));
    const encoded = encode_study_document(body, { ...default_sidecar(), style: 'mla' });
    expect(encoded).toBe(
      `{"version":1,"words":2,"draftedWords":1,"body":${JSON.stringify(body)},"sidecar":{"comments":[],"sources":[],"style":"mla","cards":[]}}`,
    );
    expect(parse_study_file(encoded)).toEqual({ doc: body, sidecar: { ...default_sidecar(), style: 'mla' }, readable: true });
  });

  it.each([
    ['not JSON', 'not json'],
    ['body null (migrated file)', '{"body":null,"draftedWords":0,"sidecar":null,"version":1,"words":0}'],
    ['body without content', '{"body":{"type":"doc"}}'],
    ['body of another type', '{"body":{"type":"paragraph","content":[]}}'],
    ['an array', '[]'],
  ])('%s opens empty and unreadable', (_name, file) => {
    expect(parse_study_file(file)).toEqual({ doc: empty_study_document(), sidecar: default_sidecar(), readable: false });
  });

  const comment = { id: 'c1', body: 'Good', quote: 'q', at: 1, grounding: [], resolved: false };
  it.each([
    ['missing', undefined, default_sidecar()],
    ['null', null, default_sidecar()],
    ['a number', 3, default_sidecar()],
    ['an array is the comment list', [comment, { id: 2, body: 'x' }], { ...default_sidecar(), comments: [comment] }],
    [
      'entries without their text keys dropped',
      {
        comments: [comment, { id: 'c2' }, 'text'],
        sources: [{ id: 's', title: 'T' }, { id: 's2', title: 5 }],
        cards: [{ id: 'k', front: 'f', back: 'b' }, { id: 'k2', front: 'f' }],
        style: 'chicago',
      },
      { comments: [comment], sources: [{ id: 's', title: 'T' }], cards: [{ id: 'k', front: 'f', back: 'b' }], style: 'chicago' },
    ],
    ['unknown style and lists that are not arrays', { comments: {}, sources: 'x', cards: null, style: 'harvard' }, default_sidecar()],
  ])('side data %s', (_name, sidecar, expected) => {
    expect(decode_sidecar(sidecar)).toEqual(expected);
  });

  it.each([
    ['Essay.tesdoc', 'Essay'],
    ['Essays/Week 3/Essay.TESDOC', 'Essay'],
    ['a.tesdoc.tesdoc', 'a.tesdoc'],
    ['Notes', 'Notes'],
  ])('title of %s is %s', (path, title) => {
    expect(study_document_title(path)).toBe(title);
  });
});

describe('the document named at start', () => {
  it.each([
    ['a relative path as it is', 'Essays/Essay.tesdoc', '/home/a/Study', 'Essays/Essay.tesdoc'],
    ['an absolute path under the root', '/home/a/Study/Essays/Essay.tesdoc', '/home/a/Study', 'Essays/Essay.tesdoc'],
    ['the root with a trailing slash', '/home/a/Study/E.tesdoc', '/home/a/Study/', 'E.tesdoc'],
    ['a sibling folder sharing the prefix', '/home/a/Study2/E.tesdoc', '/home/a/Study', null],
    ['outside the root', '/etc/passwd', '/home/a/Study', null],
    ['no root known', '/home/a/Study/E.tesdoc', null, null],
    ['a Windows path under the extended root', 'C:\\Users\\a\\Study\\Week 1\\E.tesdoc', '\\\\?\\C:\\Users\\a\\Study', 'Week 1/E.tesdoc'],
    ['a Windows path in another letter case', 'c:\\users\\a\\study\\E.tesdoc', '\\\\?\\C:\\Users\\a\\Study', 'E.tesdoc'],
    ['a network path under the extended network root', '\\\\server\\Share\\Study\\E.tesdoc', '\\\\?\\UNC\\server\\share\\Study', 'E.tesdoc'],
    ['a path given in the extended form itself', '\\\\?\\C:\\Users\\a\\Study\\E.tesdoc', '\\\\?\\C:\\Users\\a\\Study', 'E.tesdoc'],
  ])('%s', (_name, doc, root, expected) => {
    expect(start_document_path(doc, root)).toBe(expected);
  });
});
