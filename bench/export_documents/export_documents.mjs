// Export builders benchmark: a 12-module course (about 120 KB of lessons with 24 tables,
// 24 code blocks, formulas and 12 resolved 800 x 400 PNG figures) built with each of the four
// builders, beside a floor from the same library in the same run: the same texts and pictures
// with no layout of ours (docx: one plain paragraph per text; pdf-lib: the texts pre-cut into
// 90-character lines in Helvetica 11; PptxGenJS and ExcelJS: the same slide texts and rows
// written directly, the deck compressed like the builder's). Target: each builder at most 2x
// its floor (medians).
// Usage: node export_documents.mjs [runs, default 11]
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { course } from './course.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '../../web');
const runs = Math.max(3, Number(process.argv[2] ?? 11));
const only = process.env.BENCH_ONLY;

// The page code is TypeScript; esbuild (already a page build tool) bundles it for node, with
// the libraries the builders load, so builders and floors share one copy of each.
const esbuild = createRequire(join(web, 'package.json'))('esbuild');
const out = mkdtempSync(join(tmpdir(), 'export-bench-'));
let lib;
try {
  await esbuild.build({
    stdin: {
      contents: `
        export { build_pdf } from './pdf';
        export { build_word } from './word';
        export { build_slides, slide_texts } from './slides';
        export { build_workbook } from './workbook';
        export { course_to_export_document } from './course_document';
        export { png } from './testing/png';
        export * as PdfLib from 'pdf-lib';
        export * as Docx from 'docx';
        export { default as PptxGenJS } from 'pptxgenjs';
        export { default as ExcelJS } from 'exceljs';
        export { default as JSZip } from 'jszip';
      `,
      resolveDir: join(web, 'src/export'),
      loader: 'ts',
    },
    bundle: true,
    format: 'esm',
    platform: 'node',
    target: 'es2022',
    outfile: join(out, 'exports.mjs'),
    logLevel: 'error',
    banner: { js: "import { createRequire as __cr } from 'node:module'; const require = __cr(import.meta.url);" },
  });
  lib = await import(pathToFileURL(join(out, 'exports.mjs')).href);
} finally {
  rmSync(out, { recursive: true, force: true });
}

// ---- the fixture course ----

const lessonBytes = course.modules.reduce((n, m) => n + m.messages[0].content.length, 0);
const document = lib.course_to_export_document(course);
// The pictures as the export pipeline leaves them: resolved to PNG bytes of known size.
const picture = lib.png(800, 400);
for (const section of document.sections) {
  for (const block of section.blocks) {
    if (block.type === 'image' && block.source?.kind === 'photo') Object.assign(block, { data: picture, format: 'png', width: 800, height: 400 });
  }
}
const blocks = document.sections.flatMap((s) => s.blocks);
const count = (type) => blocks.filter((b) => b.type === type).length;
const figures = blocks.filter((b) => b.type === 'image' && b.data).length;

// Every text of the document once, as the floors write it: each cell and each code line is a text.
function blockTexts(block) {
  switch (block.type) {
    case 'list':
      return block.items;
    case 'table':
      return [...block.headers, ...block.rows.flat()];
    case 'code':
      return block.source.split('\n');
    case 'image':
      return [block.caption];
    default:
      return [block.text];
  }
}
const texts = [document.title, ...document.sections.flatMap((s) => [s.title, ...s.blocks.flatMap(blockTexts)]), ...document.keyTerms.map((k) => `${k.term}: ${k.definition}`)];
const pictures = blocks.filter((b) => b.type === 'image' && b.data);

// ---- floors ----

async function pdfFloor() {
  const { PDFDocument, StandardFonts } = lib.PdfLib;
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  let page = doc.addPage([612, 792]);
  let y = 728;
  const line = (text) => {
    if (y < 70) {
      page = doc.addPage([612, 792]);
      y = 728;
    }
    page.drawText(text, { x: 56, y, size: 11, font });
    y -= 14.85;
  };
  for (const text of texts) {
    const plain = text.replace(/[^\x20-\x7E]/g, '?');
    for (let i = 0; i < plain.length; i += 90) line(plain.slice(i, i + 90));
  }
  for (const p of pictures) {
    const image = await doc.embedPng(p.data);
    page = doc.addPage([612, 792]);
    page.drawImage(image, { x: 56, y: 428, width: 500, height: 250 });
  }
  return doc.save({ useObjectStreams: false });
}

async function wordFloor() {
  const { Document, Packer, Paragraph, TextRun, ImageRun } = lib.Docx;
  const children = texts.map((text) => new Paragraph({ children: [new TextRun(text)] }));
  for (const p of pictures) children.push(new Paragraph({ children: [new ImageRun({ type: 'png', data: p.data, transformation: { width: 560, height: 280 } })] }));
  return new Uint8Array(await Packer.toArrayBuffer(new Document({ sections: [{ children }] })));
}

async function slidesFloor() {
  const deck = new lib.PptxGenJS();
  deck.layout = 'LAYOUT_WIDE';
  deck.addSlide().addText(document.title, { x: 0.6, y: 2.1, w: 12, h: 1.1 });
  for (const section of document.sections) {
    const bullets = lib.slide_texts(section.blocks);
    for (let i = 0; i < Math.max(1, bullets.length); i += 6) {
      const slide = deck.addSlide();
      slide.addText(section.title, { x: 0.5, y: 0.35, w: 12.3, h: 0.55 });
      if (bullets.length) slide.addText(bullets.slice(i, i + 6).map((text) => ({ text, options: { bullet: true, breakLine: true } })), { x: 0.7, y: 1.1, w: 12, h: 5.6 });
    }
    for (const block of section.blocks) {
      if (block.type !== 'table') continue;
      deck.addSlide().addTable([block.headers, ...block.rows].map((r) => r.map((text) => ({ text }))), { x: 0.5, y: 0.9, w: 12.3 });
    }
  }
  // PptxGenJS writes bytes uncompressed; the builder's deck leaves compressed, so this one is
  // compressed the same way and the two differ only in layout.
  const zip = await lib.JSZip.loadAsync(await deck.write({ outputType: 'uint8array' }));
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}

async function workbookFloor() {
  const workbook = new lib.ExcelJS.Workbook();
  document.tables.forEach((table, i) => {
    const sheet = workbook.addWorksheet(`Sheet ${i + 1}`);
    sheet.addRow(table.headers);
    for (const row of table.rows) sheet.addRow(row);
  });
  return new Uint8Array(await workbook.xlsx.writeBuffer());
}

// ---- timing ----

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
async function measure(fn) {
  let size = 0;
  const samples = [];
  await fn(); // warm-up: loads and compiles the library paths
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    const bytes = await fn();
    samples.push(performance.now() - t);
    size = bytes.length;
  }
  return { ms: median(samples), size };
}

console.log('Export builders (node; medians of %d runs after one warm-up)', runs);
console.log(
  'fixture: %d modules, %s KB of lessons, %d tables, %d code blocks, %d figures of 800 x 400',
  course.modules.length,
  (lessonBytes / 1024).toFixed(0),
  count('table'),
  count('code'),
  figures,
);
const pairs = [
  ['PDF (pdf-lib)', () => lib.build_pdf(document), pdfFloor],
  ['Word (docx)', () => lib.build_word(document), wordFloor],
  ['PowerPoint (PptxGenJS)', () => lib.build_slides(document), slidesFloor],
  ['Excel (ExcelJS)', () => lib.build_workbook(document), workbookFloor],
];
let worst = 0;
for (const [name, builder, floor] of pairs) {
  if (only && !name.includes(only)) continue;
  const b = await measure(builder);
  const f = await measure(floor);
  const ratio = b.ms / f.ms;
  worst = Math.max(worst, ratio);
  console.log(
    '%s: builder %s ms (%s KB), floor %s ms (%s KB), ratio %sx',
    name.padEnd(24),
    b.ms.toFixed(1).padStart(7),
    (b.size / 1024).toFixed(0),
    f.ms.toFixed(1).padStart(7),
    (f.size / 1024).toFixed(0),
    ratio.toFixed(2),
  );
}
console.log('worst ratio %sx (target at most 2x)', worst.toFixed(2));
