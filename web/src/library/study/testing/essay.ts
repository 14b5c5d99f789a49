// Study documents as the editor writes them, for the export, print and import tests.
import type { StudyNode } from '../document';

type Mark = 'bold' | 'italic' | 'underline' | 'code' | 'aiDraft';

export const text = (value: string, ...marks: Mark[]): StudyNode =>
  marks.length > 0 ? { type: 'text', text: value, marks: marks.map((type) => ({ type })) } : { type: 'text', text: value };
export const para = (...content: StudyNode[]): StudyNode => (content.length > 0 ? { type: 'paragraph', content } : { type: 'paragraph' });
export const heading = (level: number, value: string): StudyNode => ({ type: 'heading', attrs: { level }, content: [text(value)] });
export const item = (...content: StudyNode[]): StudyNode => ({ type: 'listItem', content });
export const bullets = (...items: StudyNode[]): StudyNode => ({ type: 'bulletList', content: items });
export const numbered = (...items: StudyNode[]): StudyNode => ({ type: 'orderedList', attrs: { start: 1 }, content: items });
export const cell = (value: string, header = false): StudyNode => ({ type: header ? 'tableHeader' : 'tableCell', content: [para(text(value))] });
export const row = (...cells: StudyNode[]): StudyNode => ({ type: 'tableRow', content: cells });
export const doc = (...content: StudyNode[]): StudyNode => ({ type: 'doc', content });

const words = (n: number, word: string): string => Array(n).fill(word).join(' ');

/**
 * An essay with every block and mark the exports know: headings, marks, a drafted sentence,
 * nested bullets, a numbered list, a quotation, code, a rule, a picture and a table. 360 words
 * are the learner's and 120 the tutor's, so its notice says 120 of 480 (25%).
 */
export function sample_essay(title = 'Tides and the Moon'): StudyNode {
  return doc(
    heading(1, title),
    para(text('Plain start, '), text('bold words', 'bold'), text(', '), text('italic words', 'italic'), text(', '), text('underlined words', 'underline'), text(' and '), text('inline_code()', 'code'), text('.')),
    para(text('Drafted sentence about the tidal bulge.', 'aiDraft')),
    heading(2, 'Causes'),
    bullets(item(para(text('Outer bullet')), bullets(item(para(text('Inner bullet'))))), item(para(text('Second outer')))),
    numbered(item(para(text('First step'))), item(para(text('Second step'))), item(para(text('Third step')))),
    para(),
    { type: 'blockquote', content: [para(text('Quoted line from a set text.'))] },
    { type: 'codeBlock', attrs: { language: null }, content: [text('first_line()\n</pre><script>alert(1)</script>')] },
    { type: 'horizontalRule' },
    { type: 'image', attrs: { src: 'https://example.org/d.png', alt: 'diagram', title: null } },
    { type: 'table', content: [row(cell('Moon', true), cell('Sun', true)), row(cell('pulls'), cell('also pulls'))] },
    heading(3, 'Own words'),
    para(text(words(318, 'mine'))),
    para(text(words(114, 'tutor'), 'aiDraft')),
  );
}
