// Opening a Word file as a study document: the reader's HTML turned into an editor document, and
// the report of what came through, what was simplified and what was left out.
import { load_mammoth } from '../docx_reader';
import { open_bounded_zip } from '../zip_limit';
import type { StudyNode } from './document';

export type Fidelity = 'kept' | 'simplified' | 'dropped';

export interface FidelityNote {
  fidelity: Fidelity;
  heading: string;
  detail: string;
}

const note = (fidelity: Fidelity, heading: string, detail: string): FidelityNote => ({ fidelity, heading, detail });

const HEADINGS = note('kept', 'Headings', 'Heading levels 1 to 3 came through.');
const DEEP_HEADINGS = note('simplified', 'Deep headings', 'Headings below level 3 became level 3.');
const LISTS = note('kept', 'Lists', 'Bulleted and numbered lists came through.');

/** What became of each element the Word reader produces, by its tag name. */
export const fidelity_notes: Readonly<Record<string, FidelityNote>> = {
  p: note('kept', 'Paragraphs', 'Text and paragraph breaks came through.'),
  h1: HEADINGS,
  h2: HEADINGS,
  h3: HEADINGS,
  h4: DEEP_HEADINGS,
  h5: DEEP_HEADINGS,
  h6: DEEP_HEADINGS,
  ul: LISTS,
  ol: LISTS,
  blockquote: note('kept', 'Quotations', 'Block quotations came through.'),
  table: note('kept', 'Tables', 'Rows, cells and header rows came through.'),
  pre: note('kept', 'Preformatted text', 'Kept as a code block.'),
  hr: note('kept', 'Dividers', 'Horizontal rules came through.'),
  img: note('dropped', 'Images', 'Pictures were left out. The text around them is unchanged.'),
  a: note('simplified', 'Links', 'Link text was kept; the address was not.'),
  sup: note('simplified', 'Footnotes and endnotes', 'Their text was kept inline, without the reference numbering.'),
};

export const PAGE_LAYOUT_NOTE = note('dropped', 'Page layout', 'Margins, columns, headers, footers and page numbering are not carried over.');

const MARKS: Record<string, string> = { strong: 'bold', b: 'bold', em: 'italic', i: 'italic', u: 'underline', code: 'code' };

/** An element's text nodes, each with the marks of the elements around it (each mark once). */
function inline_content(element: Element): StudyNode[] {
  const nodes: StudyNode[] = [];
  const walk = (node: Node, marks: readonly string[]): void => {
    if (node.nodeType === Node.TEXT_NODE) {
      const text = node.textContent ?? '';
      if (text !== '') nodes.push(marks.length > 0 ? { type: 'text', text, marks: marks.map((type) => ({ type })) } : { type: 'text', text });
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const mark = MARKS[(node as Element).tagName.toLowerCase()];
    const inner = mark && !marks.includes(mark) ? [...marks, mark] : marks;
    node.childNodes.forEach((child) => walk(child, inner));
  };
  walk(element, []);
  return nodes;
}

function paragraph(element: Element): StudyNode {
  const content = inline_content(element);
  return content.length > 0 ? { type: 'paragraph', content } : { type: 'paragraph' };
}

const direct_children = (element: Element, tags: readonly string[]): Element[] =>
  Array.from(element.children).filter((child) => tags.includes(child.tagName.toLowerCase()));

function block(element: Element, tag: string): StudyNode | null {
  const heading = /^h([1-6])$/.exec(tag);
  if (heading) {
    return { type: 'heading', attrs: { level: Math.min(Number(heading[1]), 3) }, content: inline_content(element) };
  }
  switch (tag) {
    case 'ul':
    case 'ol':
      return {
        type: tag === 'ul' ? 'bulletList' : 'orderedList',
        content: direct_children(element, ['li']).map((li) => ({ type: 'listItem', content: [paragraph(li)] })),
      };
    case 'table':
      return {
        type: 'table',
        content: Array.from(element.querySelectorAll('tr')).map((tr) => ({
          type: 'tableRow',
          content: direct_children(tr, ['th', 'td']).map((cell) => ({
            type: cell.tagName.toLowerCase() === 'th' ? 'tableHeader' : 'tableCell',
            content: [paragraph(cell)],
          })),
        })),
      };
    case 'blockquote':
      return { type: 'blockquote', content: [paragraph(element)] };
    case 'pre': {
      const text = element.textContent ?? '';
      return text === '' ? { type: 'codeBlock' } : { type: 'codeBlock', content: [{ type: 'text', text }] };
    }
    case 'hr':
      return { type: 'horizontalRule' };
    default: {
      const content = inline_content(element);
      return content.length > 0 ? { type: 'paragraph', content } : null;
    }
  }
}

/**
 * The editor document of the Word reader's HTML, and the tag names met on the way. The HTML is
 * parsed into a detached document, where no picture loads and no script runs.
 */
export function htmlToDoc(html: string): { doc: StudyNode; seen: string[] } {
  const parsed = new DOMParser().parseFromString(`<div>${html}</div>`, 'text/html');
  const root = parsed.body.firstElementChild;
  const seen: string[] = [];
  const content: StudyNode[] = [];
  for (const element of Array.from(root?.children ?? [])) {
    const tag = element.tagName.toLowerCase();
    seen.push(tag);
    for (const inner of Array.from(element.querySelectorAll('img, a, sup'))) seen.push(inner.tagName.toLowerCase());
    const node = block(element, tag);
    if (node) content.push(node);
  }
  return { doc: { type: 'doc', content: content.length > 0 ? content : [{ type: 'paragraph' }] }, seen };
}

const SEVERITY: Record<Fidelity, number> = { kept: 0, simplified: 1, dropped: 2 };

/** The report's notes: the worst per heading, the page layout always, worst first. */
export function summariseFidelity(tags: readonly string[]): FidelityNote[] {
  const by_heading = new Map<string, FidelityNote>();
  for (const tag of tags) {
    const found = fidelity_notes[tag];
    if (!found) continue;
    const known = by_heading.get(found.heading);
    if (!known) by_heading.set(found.heading, found);
    else if (SEVERITY[found.fidelity] > SEVERITY[known.fidelity]) by_heading.set(found.heading, found);
  }
  by_heading.set(PAGE_LAYOUT_NOTE.heading, PAGE_LAYOUT_NOTE);
  // A stable sort keeps the order of first appearance among equals.
  return [...by_heading.values()].sort((a, b) => SEVERITY[b.fidelity] - SEVERITY[a.fidelity]);
}

/** The report's heading: how much was left out and how much simplified. */
export function fidelityHeadline(notes: readonly FidelityNote[]): string {
  const t = notes.filter((n) => n.fidelity === 'dropped').length;
  const n = notes.filter((x) => x.fidelity === 'simplified').length;
  if (t === 0 && n === 0) return 'Everything in the file came through.';
  const parts: string[] = [];
  if (t > 0) parts.push(t === 1 ? `${t} thing was left out` : `${t} things were left out`);
  if (n > 0) parts.push(n === 1 ? `${n} was simplified` : `${n} were simplified`);
  return `The text came through. ${parts.join(', and ')}.`;
}

export interface DocxImport {
  doc: StudyNode;
  notes: FidelityNote[];
  headline: string;
  /** What the reader itself said about the file. */
  messages: string[];
}

/** Reads a Word file into a study document with its report; a file that cannot be read throws. */
export async function read_docx_document(bytes: Uint8Array): Promise<DocxImport> {
  await open_bounded_zip(bytes);
  const reader = await load_mammoth();
  // The reader leaves underlining out unless it is mapped.
  const result = await reader.convertToHtml({ arrayBuffer: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer }, { styleMap: ['u => u'] });
  const { doc, seen } = htmlToDoc(result.value);
  const notes = summariseFidelity(seen);
  return { doc, notes, headline: fidelityHeadline(notes), messages: result.messages.map((m) => m.message) };
}
