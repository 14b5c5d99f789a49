// The study document as a Word file: its blocks in order, the tutor's drafted text shaded, and
// the drafting notice at the end. docx loads on the first build.
import type { Paragraph as DocxParagraph, Table as DocxTable, IRunOptions } from 'docx';
import { xml_text } from '../../export/xml_text';
import type { StudyNode } from './document';
import { block_plain_text, export_blocks, type ExportRun, type StudyExportBlock } from './export_blocks';
import { drafting_notice } from './export_names';

type Docx = typeof import('docx');
type BodyElement = DocxParagraph | DocxTable;

const ORDERED = 'study-ordered';
const CODE_FONT = 'Consolas';
const DRAFTED_FILL = 'E8F1F5';
// Word nests lists three levels deep here; deeper items stay at the third.
const MAX_LIST_LEVEL = 2;

function text_runs(docx: Docx, runs: readonly ExportRun[]) {
  return runs.map((run) => {
    const options: IRunOptions = {
      text: xml_text(run.text),
      ...(run.bold ? { bold: true } : {}),
      ...(run.italic ? { italics: true } : {}),
      ...(run.underline ? { underline: {} } : {}),
      ...(run.code ? { font: CODE_FONT } : {}),
      ...(run.ai ? { shading: { type: docx.ShadingType.CLEAR, color: 'auto', fill: DRAFTED_FILL } } : {}),
    };
    return new docx.TextRun(options);
  });
}

function table(docx: Docx, rows: Extract<StudyExportBlock, { type: 'table' }>['rows']): DocxTable {
  // Every row gets as many cells as the widest one, each holding a paragraph: Word refuses a
  // table whose rows disagree with its grid, or a cell without a paragraph.
  const columns = Math.max(1, ...rows.map((row) => row.cells.length));
  return new docx.Table({
    width: { size: 100, type: docx.WidthType.PERCENTAGE },
    rows: rows.map(
      (row) =>
        new docx.TableRow({
          // Only header rows carry the flag: a reader may take the flag switched off for one.
          ...(row.header ? { tableHeader: true } : {}),
          children: Array.from(
            { length: columns },
            (_, c) => new docx.TableCell({ children: [new docx.Paragraph({ children: text_runs(docx, row.cells[c] ?? []) })] }),
          ),
        }),
    ),
  });
}

function element(docx: Docx, block: StudyExportBlock, list: number): BodyElement {
  switch (block.type) {
    case 'heading': {
      const heading = [docx.HeadingLevel.HEADING_1, docx.HeadingLevel.HEADING_2, docx.HeadingLevel.HEADING_3][block.level - 1];
      return new docx.Paragraph({ heading, children: text_runs(docx, block.runs) });
    }
    case 'list-item': {
      const level = Math.min(block.depth - 1, MAX_LIST_LEVEL);
      return new docx.Paragraph({
        children: text_runs(docx, block.runs),
        ...(block.ordered ? { numbering: { reference: ORDERED, level, instance: list } } : { bullet: { level } }),
      });
    }
    case 'quote':
      return new docx.Paragraph({ children: text_runs(docx, block.runs), indent: { left: 720 }, spacing: { before: 120, after: 120 } });
    case 'code':
      // A line feed inside a run's text is not a line break in Word: each line after the first
      // starts with a break.
      return new docx.Paragraph({
        shading: { type: docx.ShadingType.CLEAR, color: 'auto', fill: 'F4F4F4' },
        children: xml_text(block.text)
          .split(/\r\n?|\n/)
          .map((line, i) => new docx.TextRun({ text: line, font: CODE_FONT, ...(i > 0 ? { break: 1 } : {}) })),
      });
    case 'rule':
      return new docx.Paragraph({ border: { bottom: { style: docx.BorderStyle.SINGLE, size: 6, color: '999999' } } });
    case 'image':
      return new docx.Paragraph({
        alignment: docx.AlignmentType.CENTER,
        children: [new docx.TextRun({ text: xml_text(block_plain_text(block)), italics: true })],
      });
    case 'table':
      return table(docx, block.rows);
    case 'paragraph':
      return new docx.Paragraph({ children: text_runs(docx, block.runs) });
  }
}

/** The Word file of a study document. */
export async function build_word_file(doc: StudyNode): Promise<Uint8Array> {
  const docx = await import('docx');
  // Each run of list items is a list of its own, numbered from 1 again.
  let list = 0;
  const body: BodyElement[] = export_blocks(doc).map((block, i, blocks) => {
    if (block.type === 'list-item' && blocks[i - 1]?.type !== 'list-item') list += 1;
    return element(docx, block, list);
  });
  const notice = drafting_notice(doc);
  if (notice !== null) {
    body.push(new docx.Paragraph({}));
    body.push(
      new docx.Paragraph({
        border: { top: { style: docx.BorderStyle.SINGLE, size: 6, color: 'CCCCCC' } },
        children: [new docx.TextRun({ text: xml_text(notice), italics: true, size: 18, color: '555555' })],
      }),
    );
  }
  const file = new docx.Document({
    creator: 'Tessellon',
    numbering: {
      config: [
        {
          reference: ORDERED,
          levels: [0, 1, 2].map((level) => ({
            level,
            format: docx.LevelFormat.DECIMAL,
            text: `%${level + 1}.`,
            alignment: docx.AlignmentType.START,
          })),
        },
      ],
    },
    sections: [{ children: body.length > 0 ? body : [new docx.Paragraph({})] }],
  });
  return new Uint8Array(await docx.Packer.toArrayBuffer(file));
}
