// The PDF file of an export document: US-Letter pages in the PDF standard fonts, a cover page
// or a handout heading, the sections, key terms, references and checkpoints, and a page
// footer. Pure layout; the pictures arrive already fetched and rasterised. pdf-lib loads on
// the first build.

import type { PDFDocument, PDFFont, PDFImage, PDFPage, RGB } from 'pdf-lib';
import { export_date, type ExportBlock, type ExportImageBlock, type LessonExportDocument } from './document';

const PAGE: [number, number] = [612, 792];
const LEFT = 56;
const WIDTH = 500;
const TOP = 792 - 64;
const BOTTOM = 56;
const FOOTER_BASELINE = 28;
const BODY = 11;
const CODE_SIZE = 8;
const CODE_LINE = 10.4;
const CELL_SIZE = 9;
const CELL_LINE = 11.7;

export const INCOMPLETE_PDF = 'PDF export produced an incomplete file';

// ---- text the standard fonts can carry ----

const WIN_ANSI_SUBSTITUTES: Readonly<Record<string, string>> = {
  '‘': "'",
  '’': "'",
  '“': '"',
  '”': '"',
  '–': '-',
  '—': '-',
  '•': '-',
  '…': '...',
  '→': '->',
  '←': '<-',
};

/** The standard fonts carry only WinAnsi text: known look-alikes are swapped, the rest is "?". */
export function win_ansi_text(text: string): string {
  return text
    .replace(/[‘’“”–—•…→←]/g, (c) => WIN_ANSI_SUBSTITUTES[c])
    .replace(/[^\t\n\r\x20-\x7E\xA0-\xFF]/gu, '?');
}

/** Cuts a word wider than the width into pieces that fit, character by character. */
function breakWord(word: string, fits: (text: string) => boolean, out: string[]): string {
  let piece = '';
  for (const ch of word) {
    if (piece && !fits(piece + ch)) {
      out.push(piece);
      piece = ch;
    } else piece += ch;
  }
  return piece;
}

// The most kerning can move one joint between a line and the next word, per point of size:
// the largest kerning pair of the standard fonts is 0.18 of the size.
const JOINT_KERNING = 0.2;

/**
 * Greedy line filling. A candidate line's width is the line's width plus the next word's;
 * only kerning across the joint can differ from measuring the candidate whole, so a candidate
 * within that margin of the width is measured whole. With `keepSpaces` (code) a line keeps
 * its indentation and inner spacing; otherwise words are joined by single spaces.
 */
function fill(line: string, measure: (text: string) => number, width: number, size: number, keepSpaces: boolean, out: string[]): void {
  const words = keepSpaces ? line.replace(/\s+$/, '').match(/\s*\S+/g) ?? [] : line.split(/\s+/).filter(Boolean);
  if (!words.length) {
    out.push('');
    return;
  }
  const fits = (text: string) => measure(text) <= width;
  let current = '';
  let currentWidth = 0;
  let joints = 0;
  for (const word of words) {
    const joint = keepSpaces || !current ? word : ` ${word}`;
    let candidateWidth = currentWidth + measure(joint);
    joints++;
    if (Math.abs(candidateWidth - width) <= joints * JOINT_KERNING * size) {
      candidateWidth = measure(current + joint);
      joints = 0;
    }
    if (candidateWidth <= width) {
      current += joint;
      currentWidth = candidateWidth;
      continue;
    }
    const bare = current ? word.trimStart() : word;
    if (current) out.push(current);
    current = fits(bare) ? bare : breakWord(bare, fits, out);
    currentWidth = measure(current);
    joints = 0;
  }
  out.push(current);
}

export function wrap(text: string, font: PDFFont, size: number, width: number, keepSpaces = false): string[] {
  const measure = (candidate: string) => font.widthOfTextAtSize(candidate, size);
  const out: string[] = [];
  for (const line of win_ansi_text(text).split(/\r\n|\r|\n/)) fill(line, measure, width, size, keepSpaces, out);
  return out;
}

// ---- layout ----

const hex = (lib: typeof import('pdf-lib'), value: string): RGB =>
  lib.rgb(parseInt(value.slice(0, 2), 16) / 255, parseInt(value.slice(2, 4), 16) / 255, parseInt(value.slice(4, 6), 16) / 255);

interface TextStyle {
  font?: PDFFont;
  size?: number;
  indent?: number;
  lineHeight?: number;
  colour?: RGB;
  after?: number;
}

const palette = (lib: typeof import('pdf-lib')) => ({
  accent: hex(lib, '1F4E79'),
  body: hex(lib, '111827'),
  muted: hex(lib, '4B5563'),
  rule: hex(lib, '94A3B8'),
  codeBackground: hex(lib, 'F8FAFC'),
  tableHeader: hex(lib, '1F4E79'),
  white: lib.rgb(1, 1, 1),
});

class PdfLayout {
  page: PDFPage;
  y = TOP;
  readonly colours: ReturnType<typeof palette>;

  constructor(
    lib: typeof import('pdf-lib'),
    readonly doc: PDFDocument,
    readonly fonts: { regular: PDFFont; bold: PDFFont; italic: PDFFont; code: PDFFont },
  ) {
    this.colours = palette(lib);
    this.page = doc.addPage(PAGE);
  }

  newPage(): void {
    this.page = this.doc.addPage(PAGE);
    this.y = TOP;
  }

  gap(amount: number): void {
    this.y -= amount;
    if (this.y < BOTTOM) this.newPage();
  }

  text(text: string, style: TextStyle = {}): void {
    const font = style.font ?? this.fonts.regular;
    const size = style.size ?? BODY;
    const indent = style.indent ?? 0;
    const lineHeight = style.lineHeight ?? size * 1.35;
    const color = style.colour ?? this.colours.body;
    for (const line of wrap(text, font, size, WIDTH - indent)) {
      if (this.y - lineHeight < BOTTOM) this.newPage();
      this.page.drawText(line || ' ', { x: LEFT + indent, y: this.y - size, size, font, color });
      this.y -= lineHeight;
    }
    if (style.after) this.gap(style.after);
  }

  heading(text: string, level: 1 | 2 | 3): void {
    const size = level === 1 ? 16 : level === 2 ? 13 : 12;
    this.gap(level === 1 ? 12 : 8);
    // Never alone at the foot of a page: room for the heading and two body lines.
    if (this.y - (size * 1.35 + 2 * BODY * 1.35) < BOTTOM) this.newPage();
    this.text(text, { font: this.fonts.bold, size, after: 6 });
  }

  list(items: readonly string[], ordered: boolean): void {
    items.forEach((item, i) => this.text(`${ordered ? `${i + 1}. ` : '- '}${item}`, { indent: 12, after: 2 }));
    this.gap(6);
  }

  quote(text: string): void {
    this.text(text, { font: this.fonts.italic, indent: 16, colour: this.colours.muted, after: 10 });
  }

  questionAndAnswer(question: string, answer: string): void {
    const lines = wrap(question, this.fonts.regular, BODY, WIDTH).length + wrap(answer, this.fonts.regular, BODY, WIDTH).length;
    if (this.y - (lines * BODY * 1.35 + 12) < BOTTOM) this.newPage();
    this.text(question, { after: 2 });
    this.text(answer, { after: 8 });
  }

  table(headers: readonly string[], rows: readonly (readonly string[])[]): void {
    const columns = Math.max(1, headers.length);
    const width = WIDTH / columns;
    const fitted = (cells: readonly string[]) => Array.from({ length: columns }, (_, c) => cells[c] ?? '');
    [fitted(headers), ...rows.map(fitted)].forEach((cells, r) => {
      const header = r === 0;
      const font = header ? this.fonts.bold : this.fonts.regular;
      const cellLines = cells.map((cell) => wrap(cell, font, CELL_SIZE, width - 10));
      const height = Math.max(1, ...cellLines.map((l) => l.length)) * CELL_LINE + 10;
      if (this.y - height < BOTTOM) this.newPage();
      const top = this.y;
      const { page } = this;
      if (header) page.drawRectangle({ x: LEFT, y: top - height, width: WIDTH, height, color: this.colours.tableHeader });
      const rule = { thickness: 0.6, color: this.colours.rule };
      for (let c = 0; c <= columns; c++) {
        page.drawLine({ start: { x: LEFT + c * width, y: top }, end: { x: LEFT + c * width, y: top - height }, ...rule });
      }
      page.drawLine({ start: { x: LEFT, y: top }, end: { x: LEFT + WIDTH, y: top }, ...rule });
      page.drawLine({ start: { x: LEFT, y: top - height }, end: { x: LEFT + WIDTH, y: top - height }, ...rule });
      const color = header ? this.colours.white : this.colours.body;
      cellLines.forEach((lines, c) =>
        lines.forEach((line, k) => {
          if (line) page.drawText(line, { x: LEFT + c * width + 5, y: top - 5 - CELL_SIZE - k * CELL_LINE, size: CELL_SIZE, font, color });
        }),
      );
      this.y -= height;
    });
    this.gap(12);
  }

  code(source: string): void {
    const lines = source
      .replace(/\t/g, '  ')
      .replace(/\r\n?/g, '\n')
      .split('\n')
      .flatMap((line) => wrap(line, this.fonts.code, CODE_SIZE, WIDTH - 16, true));
    let next = 0;
    while (next < lines.length) {
      const remaining = lines.length - next;
      const fit = Math.floor((this.y - BOTTOM - 14) / CODE_LINE);
      let take = Math.min(fit, remaining);
      // The next page never starts with a lone last line.
      if (remaining - take === 1) take--;
      if (take <= 0) {
        if (this.y < TOP) {
          this.newPage();
          continue;
        }
        take = Math.min(remaining, Math.max(1, fit)); // a whole page is the most a box can get
      }
      const height = take * CODE_LINE + 14;
      const top = this.y;
      this.page.drawRectangle({
        x: LEFT,
        y: top - height,
        width: WIDTH,
        height,
        color: this.colours.codeBackground,
        borderColor: this.colours.rule,
        borderWidth: 0.6,
      });
      for (let k = 0; k < take; k++) {
        const line = lines[next + k];
        if (line.trim()) {
          this.page.drawText(line, { x: LEFT + 8, y: top - 7 - CODE_SIZE - k * CODE_LINE, size: CODE_SIZE, font: this.fonts.code, color: this.colours.body });
        }
      }
      next += take;
      this.y -= height;
      if (next < lines.length) this.newPage();
    }
    this.gap(10);
  }

  async image(block: ExportImageBlock): Promise<void> {
    let picture: PDFImage | null = null;
    if (block.data) {
      try {
        picture = block.format === 'png' ? await this.doc.embedPng(block.data) : await this.doc.embedJpg(block.data);
      } catch {
        picture = null; // a picture that cannot be embedded leaves its caption
      }
    }
    if (!picture) {
      if (block.caption) this.quote(block.caption);
      return;
    }
    // The pipeline rasterises figures at twice their size and reports their natural size.
    const w = block.width && block.width > 0 ? block.width : picture.width;
    const h = block.height && block.height > 0 ? block.height : picture.height;
    const scale = Math.min(1, WIDTH / w, 300 / h);
    const [dw, dh] = [w * scale, h * scale];
    if (this.y - (dh + 8 + (block.caption ? 10 * 1.35 + 4 : 0)) < BOTTOM) this.newPage();
    this.page.drawImage(picture, { x: LEFT + (WIDTH - dw) / 2, y: this.y - dh, width: dw, height: dh });
    this.y -= dh + 4;
    if (block.caption) this.text(block.caption, { font: this.fonts.italic, size: 10, colour: this.colours.muted, after: 10 });
    else this.gap(10);
  }

  async block(block: ExportBlock): Promise<void> {
    switch (block.type) {
      case 'heading':
        return this.heading(block.text, block.level);
      case 'paragraph':
        return this.text(block.text, { after: 8 });
      case 'quote':
        return this.quote(block.text);
      case 'list':
        return this.list(block.items, block.ordered);
      case 'table':
        return this.table(block.headers, block.rows);
      case 'code':
        return this.code(block.source);
      case 'image':
        return this.image(block);
    }
  }
}

function opening(layout: PdfLayout, document: LessonExportDocument): void {
  const { fonts, colours } = layout;
  if (document.layout === 'handout') {
    layout.text(document.title, { font: fonts.bold, size: 20, colour: colours.accent, after: 4 });
    if (document.subtitle) layout.text(document.subtitle, { colour: colours.muted, after: 6 });
    if (document.nameLine) layout.text('Name: ______________________________        Date: ______________', { after: 10 });
    layout.gap(6);
    return;
  }
  layout.y = 792 - 160;
  layout.text('TESSELLON', { font: fonts.bold, colour: colours.accent, after: 16 });
  layout.text(document.title, { font: fonts.bold, size: 28, after: 10 });
  layout.text(document.subtitle || 'Course export', { size: 13, colour: colours.muted, after: 8 });
  layout.text(export_date(), { colour: colours.muted });
  layout.newPage();
}

function backMatter(layout: PdfLayout, document: LessonExportDocument): void {
  if (document.keyTerms.length) {
    layout.heading('Key Terms', 1);
    for (const { term, definition } of document.keyTerms) layout.text(`${term} — ${definition}`, { after: 8 });
  }
  if (document.sources?.length) {
    layout.heading('References', 1);
    const items = document.sources.map((s) => {
      const by = [s.publisher, s.license].filter(Boolean).join(' · ');
      return `${s.title}${by ? ` — ${by}` : ''}${s.url ? `. ${s.url}` : ''}${s.note ? ` (${s.note})` : ''}`;
    });
    layout.list(items, false);
  }
  if (document.checkpoints.length) {
    layout.heading('Checkpoints', 1);
    for (const c of document.checkpoints) layout.questionAndAnswer(`Q: ${c.question}`, `A: ${c.answer}`);
  }
}

function footers(layout: PdfLayout): void {
  const pages = layout.doc.getPages();
  pages.forEach((page, i) => {
    const text = `Page ${i + 1} of ${pages.length}`;
    const width = layout.fonts.regular.widthOfTextAtSize(text, 9);
    page.drawText(text, { x: (PAGE[0] - width) / 2, y: FOOTER_BASELINE, size: 9, font: layout.fonts.regular, color: layout.colours.muted });
  });
}

/** A saved PDF is whole when it starts with its header and ends with its end-of-file mark. */
export function is_complete_pdf(bytes: Uint8Array): boolean {
  if (bytes.length < 16) return false;
  const ascii = (from: number, to: number) => String.fromCharCode(...bytes.subarray(from, to));
  return ascii(0, 5) === '%PDF-' && ascii(Math.max(0, bytes.length - 48), bytes.length).includes('%%EOF');
}

export async function build_pdf(document: LessonExportDocument): Promise<Uint8Array> {
  const lib = await import('pdf-lib');
  const doc = await lib.PDFDocument.create();
  const [regular, bold, italic, code] = await Promise.all(
    [lib.StandardFonts.Helvetica, lib.StandardFonts.HelveticaBold, lib.StandardFonts.HelveticaOblique, lib.StandardFonts.Courier].map(
      (name) => doc.embedFont(name),
    ),
  );
  const layout = new PdfLayout(lib, doc, { regular, bold, italic, code });
  opening(layout, document);
  for (const section of document.sections) {
    if (section.title) layout.heading(section.title, 1);
    for (const block of section.blocks) await layout.block(block);
  }
  backMatter(layout, document);
  footers(layout);
  doc.setTitle(document.title);
  doc.setAuthor('Tessellon');
  doc.setCreator('Tessellon');
  doc.setProducer('Tessellon');
  const bytes = await doc.save({ useObjectStreams: false, addDefaultPage: false });
  if (!is_complete_pdf(bytes)) throw new Error(INCOMPLETE_PDF);
  return bytes.slice();
}
