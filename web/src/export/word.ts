// The Word file of an export document, in one of two layouts: the paper layout (a student
// paper: title page, double spacing, Times New Roman 12 pt, key terms at the end) and the
// handout layout (a compact Calibri sheet). Touches no page document or window, so it runs in
// a worker as well as on the page. docx loads on the first build.

import type { Paragraph as DocxParagraph, Table as DocxTable, IRunOptions } from 'docx';
import { export_date, type ExportBlock, type ExportImageBlock, type LessonExportDocument } from './document';
import { xml_text } from './xml_text';

type Docx = typeof import('docx');
type BodyElement = DocxParagraph | DocxTable;

interface WordLayout {
  bodyFont: string;
  bodySize: number;
  line: number;
  firstLine?: number;
  headingFont: string;
  afterParagraph: number;
  afterListItem: number;
  headingSizes: [number, number, number];
  headingBefore: number;
  headingAfter: number;
  headingColour?: string;
}

// Sizes in half-points, spacing in twentieths of a point, line spacing in 240ths of a line.
const PAPER: WordLayout = {
  bodyFont: 'Times New Roman',
  bodySize: 24,
  line: 480,
  firstLine: 720,
  headingFont: 'Times New Roman',
  afterParagraph: 0,
  afterListItem: 0,
  headingSizes: [24, 24, 24],
  headingBefore: 360,
  headingAfter: 160,
};

const HANDOUT: WordLayout = {
  bodyFont: 'Calibri',
  bodySize: 22,
  line: 276,
  headingFont: 'Calibri',
  afterParagraph: 120,
  afterListItem: 60,
  headingSizes: [32, 26, 23],
  headingBefore: 280,
  headingAfter: 100,
  headingColour: '1F3A5F',
};

// Every line spacing names the "auto" rule: without it LibreOffice reads the value as an exact
// height, and a picture paragraph shows its diagram as a strip one line high.
const lines = (line: number) => ({ line, lineRule: 'auto' as const });

const A4 = { width: 11906, height: 16838 };
const MARGIN = 1440;
const TEXT_WIDTH = A4.width - 2 * MARGIN;
const PICTURE_BOX = { width: 560, height: 380 };
const UNKNOWN_PICTURE = { width: 560, height: 336 };
// Table cells and code blocks take their look from styles: thousands of cells and code lines
// then carry one style reference each, or none, instead of their own properties.
const TABLE_TEXT = 'TableText';
const CODE_BLOCK = 'CodeBlock';
const RULE = { style: 'single' as const, size: 4, color: '999999' };
const SHARED_STYLES = {
  paragraphStyles: [
    {
      id: TABLE_TEXT,
      name: 'Table Text',
      basedOn: 'Normal',
      run: { font: 'Times New Roman', size: 22 },
      paragraph: { spacing: { before: 0, after: 0, ...lines(276) } },
    },
    {
      id: CODE_BLOCK,
      name: 'Code Block',
      basedOn: 'Normal',
      run: { font: 'Courier New', size: 20 },
      paragraph: {
        shading: { type: 'clear' as const, fill: 'F5F5F5', color: 'auto' },
        border: { top: RULE, bottom: RULE, left: RULE, right: RULE },
        spacing: { before: 200, after: 200, ...lines(276) },
        indent: { left: 120, right: 120 },
      },
    },
  ],
};
const PAPER_FOOTER = '1-inch margins · double-spaced · Times New Roman 12 pt (APA/MLA student paper)';

class WordWriter {
  readonly body: BodyElement[] = [];

  constructor(
    readonly docx: Docx,
    readonly layout: WordLayout,
  ) {}

  run(text: string, options: Omit<IRunOptions, 'text'> = {}) {
    return new this.docx.TextRun({ ...options, text: xml_text(text) });
  }

  add(element: BodyElement): void {
    this.body.push(element);
  }

  paragraph(text: string, options: { italics?: boolean; quote?: boolean } = {}): void {
    const { layout } = this;
    const indent = options.quote ? { left: 720 } : layout.firstLine ? { firstLine: layout.firstLine } : undefined;
    this.add(
      new this.docx.Paragraph({
        children: [this.run(text, options.italics ? { italics: true } : {})],
        spacing: { after: layout.afterParagraph, ...lines(layout.line) },
        indent,
      }),
    );
  }

  list(items: readonly string[], ordered: boolean): void {
    items.forEach((item, i) => {
      const [first, ...nested] = item.split('\n');
      this.add(
        new this.docx.Paragraph({
          children: [
            this.run(`${ordered ? `${i + 1}. ` : '• '}${first}`),
            ...nested.map((line) => this.run(line, { break: 1 })),
          ],
          indent: { left: 720, hanging: 360 },
          spacing: { after: this.layout.afterListItem, ...lines(this.layout.line) },
        }),
      );
    });
  }

  image(block: ExportImageBlock): void {
    const { docx } = this;
    const caption = block.caption.trim() ? block.caption : '';
    if (block.data) {
      const w = Math.max(1, block.width || UNKNOWN_PICTURE.width);
      const h = Math.max(1, block.height || UNKNOWN_PICTURE.height);
      const scale = Math.min(1, PICTURE_BOX.width / w, PICTURE_BOX.height / h);
      const picture = new docx.ImageRun({
        type: block.format === 'png' ? 'png' : 'jpg',
        data: block.data,
        transformation: { width: Math.round(w * scale), height: Math.round(h * scale) },
      });
      this.add(
        new docx.Paragraph({
          children: [picture],
          alignment: docx.AlignmentType.CENTER,
          spacing: { before: 160, after: caption ? 60 : 160, ...lines(276) },
        }),
      );
    }
    if (!caption) return;
    this.add(
      new docx.Paragraph({
        children: [this.run(caption, { italics: true, size: this.layout.bodySize - 2, color: '555555' })],
        alignment: block.data ? docx.AlignmentType.CENTER : docx.AlignmentType.LEFT,
        spacing: { after: 200 },
      }),
    );
  }

  table(headers: readonly string[], rows: readonly (readonly string[])[]): void {
    const { docx } = this;
    const columns = Math.max(1, headers.length);
    const percent = Math.round(100 / columns);
    const row = (cells: readonly string[], header: boolean) =>
      new docx.TableRow({
        children: Array.from(
          { length: columns },
          (_, c) =>
            new docx.TableCell({
              width: { size: percent, type: docx.WidthType.PERCENTAGE },
              shading: header ? { type: docx.ShadingType.CLEAR, fill: 'EFEFEF', color: 'auto' } : undefined,
              // Every cell holds a paragraph, even an empty one: Word refuses a cell without.
              children: [new docx.Paragraph({ style: TABLE_TEXT, children: [this.run(cells[c] ?? '', header ? { bold: true } : {})] })],
            }),
        ),
      });
    this.add(
      new docx.Table({
        width: { size: 100, type: docx.WidthType.PERCENTAGE },
        columnWidths: Array(columns).fill(Math.floor(TEXT_WIDTH / columns)),
        // The table's own and inside borders line every cell on all four sides.
        borders: { top: RULE, bottom: RULE, left: RULE, right: RULE, insideHorizontal: RULE, insideVertical: RULE },
        rows: [row(headers, true), ...rows.map((r) => row(r, false))],
      }),
    );
    this.add(new docx.Paragraph({}));
  }

  code(language: string, source: string): void {
    const { docx } = this;
    this.add(
      new docx.Paragraph({
        style: CODE_BLOCK,
        children: [
          this.run(language || 'code', { italics: true, font: 'Times New Roman', size: 16, color: '666666' }),
          ...source.split(/\r\n?|\n/).map((line) => this.run(line || ' ', { break: 1 })),
        ],
      }),
    );
  }

  block(block: ExportBlock): void {
    const { docx, layout } = this;
    switch (block.type) {
      case 'heading': {
        const heading = [docx.HeadingLevel.HEADING_1, docx.HeadingLevel.HEADING_2, docx.HeadingLevel.HEADING_3][block.level - 1];
        this.add(new docx.Paragraph({ heading, spacing: { ...lines(layout.line) }, children: [this.run(block.text)] }));
        return;
      }
      case 'paragraph':
        return this.paragraph(block.text);
      case 'quote':
        return this.paragraph(block.text, { italics: true, quote: true });
      case 'list':
        return this.list(block.items, block.ordered);
      case 'image':
        return this.image(block);
      case 'table':
        return this.table(block.headers, block.rows);
      case 'code':
        return this.code(block.language, block.source);
    }
  }
}

function headingStyles(layout: WordLayout) {
  const style = (level: 0 | 1 | 2) => ({
    run: { font: layout.headingFont, size: layout.headingSizes[level], bold: true, color: layout.headingColour },
    paragraph: { spacing: { before: layout.headingBefore, after: layout.headingAfter, ...lines(layout.line) } },
  });
  return { heading1: style(0), heading2: style(1), heading3: style(2) };
}

function paperBody(w: WordWriter, document: LessonExportDocument): void {
  const { docx } = w;
  const centred = (text: string, after: number, bold = false) =>
    new docx.Paragraph({
      alignment: docx.AlignmentType.CENTER,
      spacing: { after, ...lines(480) },
      children: [w.run(text, { ...(bold ? { bold } : {}), font: 'Times New Roman', size: 24 })],
    });
  w.add(new docx.Paragraph({ spacing: { before: 1440 } }));
  w.add(centred(document.title, 200, true));
  w.add(centred(document.subtitle || 'Tessellon course export', 200));
  w.add(centred(export_date(), 400));
  w.add(new docx.Paragraph({ children: [new docx.TextRun({ break: 1 })] }));
  const heading1 = (text: string, before: number, pageBreakBefore = false) =>
    new docx.Paragraph({
      heading: docx.HeadingLevel.HEADING_1,
      pageBreakBefore,
      spacing: { before, after: 200, ...lines(480) },
      children: [w.run(text, { bold: true, font: 'Times New Roman', size: 24 })],
    });
  for (const section of document.sections) {
    // The first section shares the title page; every later one starts a page.
    w.add(heading1(section.title, 240, w.body.length > 6));
    for (const block of section.blocks) w.block(block);
  }
  if (document.keyTerms.length) {
    w.add(heading1('Key Terms', 360));
    for (const { term, definition } of document.keyTerms) w.paragraph(`${term}: ${definition}`);
  }
}

function handoutBody(w: WordWriter, document: LessonExportDocument): void {
  const { docx } = w;
  w.add(
    new docx.Paragraph({
      spacing: { after: 60, ...lines(276) },
      children: [w.run(document.title, { font: 'Calibri', size: 40, bold: true, color: '1F3A5F' })],
    }),
  );
  if (document.subtitle) {
    w.add(
      new docx.Paragraph({
        spacing: { after: document.nameLine ? 120 : 240 },
        children: [w.run(document.subtitle, { size: 22, color: '555555' })],
      }),
    );
  }
  if (document.nameLine) {
    w.add(
      new docx.Paragraph({
        spacing: { before: 120, after: 280 },
        children: [w.run('Name: ______________________________', { size: 22 }), w.run('        Date: ______________', { size: 22 })],
      }),
    );
  }
  for (const section of document.sections) {
    if (section.title) {
      w.add(
        new docx.Paragraph({
          heading: docx.HeadingLevel.HEADING_1,
          spacing: { before: 320, after: 120 },
          children: [w.run(section.title, { font: 'Calibri', size: 32, bold: true, color: '1F3A5F' })],
        }),
      );
    }
    for (const block of section.blocks) w.block(block);
  }
}

function pageDecorations(w: WordWriter, document: LessonExportDocument, handout: boolean) {
  const { docx } = w;
  type Alignment = (typeof docx.AlignmentType)[keyof typeof docx.AlignmentType];
  const line = (kind: 'Header' | 'Footer', alignment: Alignment, children: InstanceType<Docx['TextRun']>[]) => ({
    default: new docx[kind]({ children: [new docx.Paragraph({ alignment, children })] }),
  });
  const pageNumber = (options: Omit<IRunOptions, 'children'>) => new docx.TextRun({ ...options, children: [docx.PageNumber.CURRENT] });
  if (handout) {
    const lead = `${document.subtitle ? `${document.subtitle} · ` : ''}${document.title} · page `;
    const style = { size: 18, color: '777777' };
    return { footers: line('Footer', docx.AlignmentType.CENTER, [w.run(lead, style), pageNumber(style)]) };
  }
  const style = { font: 'Times New Roman', size: 20 };
  return {
    headers: line('Header', docx.AlignmentType.RIGHT, [w.run(`${document.title}  `, { ...style, italics: true }), pageNumber(style)]),
    footers: line('Footer', docx.AlignmentType.CENTER, [w.run(PAPER_FOOTER, { italics: true, font: 'Times New Roman', size: 16, color: '666666' })]),
  };
}

export async function build_word(document: LessonExportDocument): Promise<Uint8Array> {
  const docx = await import('docx');
  const handout = document.layout === 'handout';
  const layout = handout ? HANDOUT : PAPER;
  const w = new WordWriter(docx, layout);
  if (handout) handoutBody(w, document);
  else paperBody(w, document);
  const file = new docx.Document({
    creator: 'Tessellon',
    title: xml_text(document.title),
    styles: {
      default: {
        document: { run: { font: layout.bodyFont, size: layout.bodySize }, paragraph: { spacing: { ...lines(layout.line) } } },
        ...headingStyles(layout),
      },
      ...SHARED_STYLES,
    },
    sections: [
      {
        properties: {
          page: {
            size: { ...A4, orientation: docx.PageOrientation.PORTRAIT },
            margin: { top: MARGIN, right: MARGIN, bottom: MARGIN, left: MARGIN, header: 708, footer: 708 },
          },
        },
        ...pageDecorations(w, document, handout),
        children: w.body,
      },
    ],
  });
  return new Uint8Array(await docx.Packer.toArrayBuffer(file));
}
