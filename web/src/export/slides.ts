// The PowerPoint deck of an export document: a title slide, each section's texts as bullet
// slides of six, and each table on a slide of its own. No pictures. Touches no page document
// or window, so it runs in a worker as well as on the page. PptxGenJS loads on the first build.

import type { ExportBlock, LessonExportDocument } from './document';
import { xml_text } from './xml_text';

const BULLETS_PER_SLIDE = 6;
const TABLE_WIDTH = 12.3;

/** A section's bullet texts in block order; tables and code give none. */
export function slide_texts(blocks: readonly ExportBlock[]): string[] {
  const texts: string[] = [];
  for (const block of blocks) {
    if (block.type === 'list') texts.push(...block.items);
    else if (block.type === 'paragraph' || block.type === 'quote' || block.type === 'heading') texts.push(block.text);
    else if (block.type === 'image') texts.push(block.caption);
  }
  return texts.map(xml_text).filter((t) => t.trim());
}

/** Groups of six; a section without texts still gets one empty group. */
function groups<T>(items: readonly T[]): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += BULLETS_PER_SLIDE) out.push(items.slice(i, i + BULLETS_PER_SLIDE));
  return out.length ? out : [[]];
}

export async function build_slides(document: LessonExportDocument): Promise<Uint8Array> {
  const { default: PptxGenJS } = await import('pptxgenjs');
  const deck = new PptxGenJS();
  deck.layout = 'LAYOUT_WIDE';
  deck.title = xml_text(document.title);
  deck.author = 'Tessellon';

  const cover = deck.addSlide();
  cover.addText(xml_text(document.title), { x: 0.6, y: 2.1, w: 12, h: 1.1, fontSize: 32, bold: true, fontFace: 'Calibri' });
  cover.addText(xml_text(document.subtitle || 'Course slides'), { x: 0.6, y: 3.3, w: 12, h: 0.5, fontSize: 16, color: '555555' });

  for (const section of document.sections) {
    const title = xml_text(section.title);
    groups(slide_texts(section.blocks)).forEach((group, i) => {
      const slide = deck.addSlide();
      slide.addText(i ? `${title} (cont.)` : title, { x: 0.5, y: 0.35, w: 12.3, h: 0.55, fontSize: 22, bold: true });
      if (!group.length) return;
      slide.addText(
        group.map((text) => ({ text, options: { bullet: true, breakLine: true } })),
        { x: 0.7, y: 1.1, w: 12, h: 5.6, fontSize: 16, valign: 'top' },
      );
    });
    for (const block of section.blocks) {
      if (block.type !== 'table') continue;
      // Every row gets exactly one cell per column: a ragged table grid makes PowerPoint
      // repair the file.
      const columns = Math.max(1, block.headers.length);
      const fitted = (cells: readonly string[]) => Array.from({ length: columns }, (_, c) => xml_text(cells[c] ?? ''));
      const border = { type: 'solid' as const, pt: 0.5, color: '999999' };
      const slide = deck.addSlide();
      slide.addText(title, { x: 0.5, y: 0.3, w: 12.3, h: 0.4, fontSize: 16, bold: true });
      slide.addTable(
        [
          fitted(block.headers).map((text) => ({ text, options: { bold: true, color: 'FFFFFF', fill: { color: '1F4E79' } } })),
          ...block.rows.map((row) => fitted(row).map((text) => ({ text }))),
        ],
        {
          x: 0.5,
          y: 0.9,
          w: TABLE_WIDTH,
          h: 5.8,
          fontSize: 12,
          border: [border, border, border, border],
          colW: Array(columns).fill(TABLE_WIDTH / columns),
        },
      );
    }
  }
  return without_missing_overrides((await deck.write({ outputType: 'uint8array' })) as Uint8Array);
}

/**
 * PptxGenJS 4.0.1 declares a slide master for every slide in the package's content types but
 * writes only the first; a declaration of a part that does not exist makes the package
 * invalid, so those declarations go.
 */
async function without_missing_overrides(bytes: Uint8Array): Promise<Uint8Array> {
  const { default: JSZip } = await import('jszip');
  const zip = await JSZip.loadAsync(bytes);
  const types = zip.file('[Content_Types].xml');
  if (!types) return bytes;
  const xml = await types.async('string');
  const kept = xml.replace(/<Override PartName="\/([^"]+)"[^>]*\/>/g, (override, part: string) => (zip.file(part) ? override : ''));
  if (kept === xml) return bytes;
  zip.file('[Content_Types].xml', kept);
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}
