// @vitest-environment node
// The four builders' files, read back by programs that share no code with them: qpdf and
// poppler for PDF, python-docx and openpyxl for Word and Excel, and LibreOffice, which opens
// every office file and turns it into a PDF that poppler reads.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import JSZip from 'jszip';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  libreOfficeToPdf,
  officeFacts,
  pdfImages,
  pdfInfo,
  pdfPages,
  pdfWords,
  qpdfCheck,
} from '../../../tests/readers/export_readers.mjs';
import type { ExportBlock, LessonExportDocument } from './document';
import { build_pdf } from './pdf';
import { build_slides } from './slides';
import { export_document, paragraphs, worst_case_document } from './testing/documents';
import { png } from './testing/png';
import { build_word } from './word';
import { build_workbook } from './workbook';

const BUILDERS = { pdf: build_pdf, docx: build_word, pptx: build_slides, xlsx: build_workbook };
type Extension = keyof typeof BUILDERS;

const folder = mkdtempSync(join(tmpdir(), 'export-read-back-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const files = new Map<string, string>();
const converted = new Map<string, string | null>();
const file = (name: string): string => files.get(name)!;
const lo = (name: string): string => {
  const pdf = converted.get(name);
  if (!pdf) throw new Error(`LibreOffice could not open ${name}`);
  return pdf;
};

const section = (title: string, blocks: ExportBlock[]) => ({ title, blocks });
const bullets = (count: number): ExportBlock[] => [{ type: 'list', ordered: false, items: Array.from({ length: count }, (_, i) => `Bullet ${i + 1}`) }];
const codeLines = (count: number) => Array.from({ length: count }, (_, i) => `line ${String(i + 1).padStart(2, '0')}`).join('\n');
const TERMS = [{ term: 'Tidal bulge', definition: 'water heaped up by the pull of the moon' }];

// name -> [extension, document]
const CASES: Record<string, [Extension, LessonExportDocument]> = {
  'pdf-course': [
    'pdf',
    export_document({
      subtitle: '2 modules',
      sections: [section('Module 1: Pull', paragraphs(3)), section('Module 2: Bulges', paragraphs(2))],
      keyTerms: TERMS,
      sources: [{ title: 'NOAA', url: 'https://oceanservice.noaa.gov', publisher: 'NOAA', note: 'tides' }],
      checkpoints: [{ question: 'Why two bulges?', answer: 'The Earth is pulled too.' }],
    }),
  ],
  'pdf-empty': ['pdf', export_document()],
  'pdf-handout': ['pdf', export_document({ layout: 'handout', nameLine: true, sections: [section('Part', paragraphs(1))] })],
  // After 26 one-line paragraphs a level-1 heading would have less than two body lines below it.
  'pdf-heading-foot': ['pdf', export_document({ layout: 'handout', sections: [section('', [...paragraphs(26), { type: 'heading', level: 1, text: 'Late heading' }, ...paragraphs(1, 'After')])] })],
  // After 9 paragraphs 39 code lines fit: one would be left alone for the next page.
  'pdf-code-foot': ['pdf', export_document({ layout: 'handout', sections: [section('', [...paragraphs(9), { type: 'code', language: 'text', source: codeLines(40) }])] })],
  'pdf-long-word': ['pdf', export_document({ layout: 'handout', sections: [section('', [{ type: 'paragraph', text: `Start ${'w'.repeat(300)} end` }])] })],
  'pdf-emoji': ['pdf', export_document({ title: 'Tides 😀 ok' })],
  'pdf-pictures': [
    'pdf',
    export_document({
      layout: 'handout',
      sections: [
        section('', [
          { type: 'image', caption: 'Wide figure', data: png(2000, 1000), format: 'png', width: 2000, height: 1000 },
          { type: 'image', caption: 'Tall figure', data: png(100, 900), format: 'png', width: 100, height: 900 },
          { type: 'image', caption: 'Broken figure', data: new TextEncoder().encode('not a png at all'), format: 'png', width: 10, height: 10 },
        ]),
      ],
    }),
  ],
  'docx-paper': [
    'docx',
    export_document({
      title: 'Tides Paper',
      sections: [
        section('Module 1: Pull', [
          ...paragraphs(2),
          { type: 'table', headers: [], rows: [['only', 'dropped']] },
          { type: 'table', headers: ['a', 'b'], rows: [['1', '2', 'extra'], ['3']] },
          { type: 'image', caption: 'Sizeless', data: png(40, 40), format: 'png' },
          { type: 'image', caption: 'Wide', data: png(2000, 1000), format: 'png', width: 2000, height: 1000 },
          { type: 'image', caption: '' },
          { type: 'list', ordered: true, items: ['Question\n    A) one\n    B) two'] },
        ]),
        section('Module 2: Bulges', paragraphs(2, 'Second module paragraph')),
      ],
      keyTerms: TERMS,
    }),
  ],
  'docx-handout': [
    'docx',
    export_document({ title: 'Tides Sheet', layout: 'handout', sections: [section('Part one', paragraphs(2))], keyTerms: TERMS }),
  ],
  'pptx-deck': [
    'pptx',
    export_document({
      sections: [
        section('Thirteen', bullets(13)),
        section('Only code', [{ type: 'code', language: 'js', source: 'x()' }]),
        section('With table', [{ type: 'paragraph', text: 'Intro' }, { type: 'table', headers: ['h1', 'h2'], rows: [['c1'], ['d1', 'd2', 'd3']] }]),
      ],
    }),
  ],
  'xlsx-tables': [
    'xlsx',
    export_document({
      tables: [
        { title: 'T'.repeat(40), headers: ['Short', 'Long'], rows: [['a', 'x'.repeat(100)]] },
        { title: 't'.repeat(40), headers: ['One'], rows: [['b']] },
        { title: 'Checkpoints', headers: ['Q'], rows: [] },
      ],
      checkpoints: [{ question: 'Why?', answer: 'Because.', options: ['Because.', 'No'] }],
    }),
  ],
  'xlsx-lesson': ['xlsx', export_document({ checkpoints: [{ question: 'Why?', answer: 'Because.' }] })],
  'worst-pdf': ['pdf', worst_case_document()],
  'worst-docx': ['docx', worst_case_document()],
  'worst-pptx': ['pptx', worst_case_document()],
  'worst-xlsx': ['xlsx', worst_case_document()],
};

beforeAll(async () => {
  for (const [name, [extension, document]] of Object.entries(CASES)) {
    const path = join(folder, `${name}.${extension}`);
    writeFileSync(path, await BUILDERS[extension](document));
    files.set(name, path);
  }
  const office = [...files.entries()].filter(([, path]) => !path.endsWith('.pdf'));
  libreOfficeToPdf(office.map(([, path]) => path)).forEach((pdf: string | null, i: number) => converted.set(office[i][0], pdf));
}, 600_000);

// Every case below runs reader processes (qpdf, poppler, python-docx, openpyxl), which a busy
// machine can hold for seconds.
vi.setConfig({ testTimeout: 120_000 });

const pageOf = (words: { page: number; text: string }[], text: string) => words.find((w) => w.text === text)?.page;

describe('PDF files', () => {
  it('pass qpdf, on US-Letter pages, with Tessellon as author, creator and producer', () => {
    for (const name of Object.keys(CASES).filter((n) => CASES[n][0] === 'pdf')) {
      expect(qpdfCheck(file(name)), name).toMatchObject({ ok: true });
      const { info, sizes } = pdfInfo(file(name));
      expect(sizes.every(([w, h]: number[]) => w === 612 && h === 792), name).toBe(true);
      expect([info.Author, info.Creator, info.Producer], name).toEqual(['Tessellon', 'Tessellon', 'Tessellon']);
    }
    expect(pdfInfo(file('pdf-course')).info.Title).toBe('Tides');
  });

  it('start with a cover page and end with key terms, references and checkpoints', () => {
    const pages = pdfPages(file('pdf-course'));
    expect(pages[0]).toMatch(/TESSELLON\s+Tides\s+2 modules/);
    const rest = pages.slice(1).join('\n');
    for (const text of ['Module 2: Bulges', 'Key Terms', 'Tidal bulge - water heaped', 'References', 'NOAA - NOAA. https://oceanservice.noaa.gov (tides)', 'Checkpoints', 'Q: Why two bulges?', 'A: The Earth is pulled too.']) {
      expect(rest).toContain(text);
    }
  });

  it('number an empty document\'s cover and empty page 1 and 2 of 2', () => {
    const pages = pdfPages(file('pdf-empty'));
    expect(pages).toHaveLength(2);
    expect(pages[0]).toContain('Page 1 of 2');
    expect(pages[1].trim()).toBe('Page 2 of 2');
  });

  it('give a handout with a name line no cover', () => {
    const pages = pdfPages(file('pdf-handout'));
    expect(pages).toHaveLength(1);
    const lines = pages[0].split('\n').map((l: string) => l.trim()).filter(Boolean);
    expect(lines.slice(0, 2)).toEqual(['Tides', 'Name: ______________________________ Date: ______________']);
    expect(pages[0]).not.toContain('TESSELLON');
  });

  it('move a heading near the foot of a page to the next page', () => {
    const words = pdfWords(file('pdf-heading-foot'));
    expect(pageOf(words, '26.')).toBe(1);
    expect(pageOf(words, 'Late')).toBe(2);
  });

  it('split a long code block so no page starts with its last line alone', () => {
    const pages = pdfPages(file('pdf-code-foot'));
    expect(pages).toHaveLength(2);
    expect(pages[0]).toContain('line 38');
    expect(pages[0]).not.toContain('line 39');
    expect(pages[1]).toMatch(/line 39\s+line 40/);
  });

  it('break a 300-character word into lines inside the margin', () => {
    const words = pdfWords(file('pdf-long-word')).filter((w: { text: string }) => /^w+$/.test(w.text));
    expect(words.length).toBeGreaterThan(1);
    expect(words.map((w: { text: string }) => w.text).join('')).toBe('w'.repeat(300));
    for (const w of words) expect(w.xMax).toBeLessThanOrEqual(556.5);
  });

  it('write an emoji as "?"', () => {
    expect(pdfPages(file('pdf-emoji'))[0]).toContain('Tides ? ok');
  });

  it('draw pictures at most 500 wide and 300 high, and a corrupt one as its caption', () => {
    // Drawn width in points = pixels / ppi * 72.
    const drawn = pdfImages(file('pdf-pictures')).map((i: { width: number; xppi: number }) => [i.width, Math.round((i.width / i.xppi) * 72)]);
    expect(drawn).toEqual([
      [2000, 500],
      [100, 33],
    ]);
    const text = pdfPages(file('pdf-pictures')).join('\n');
    expect(text).toContain('Wide figure');
    expect(text).toContain('Broken figure');
  });
});

describe('Word files', () => {
  it('share page 1 between the title page and the first module, and start the second on a page of its own', () => {
    const pages = pdfPages(lo('docx-paper'));
    expect(pages[0]).toContain('Tides Paper');
    expect(pages[0]).toContain('Module 1: Pull');
    const second = pages.findIndex((page: string) => page.includes('Module 2: Bulges'));
    // The pictures, shown whole, push the end of module 1 onto page 2.
    expect(second).toBe(2);
    expect(pages[second - 1]).toContain('Question');
    expect(pages[second - 1]).not.toContain('Module 2');
  });

  it('have a header and a footer on A4 pages, and key terms in the paper layout', () => {
    const facts = officeFacts(file('docx-paper'));
    expect(facts.pageSize).toEqual([11906 * 635, 16838 * 635]);
    expect(facts.header).toEqual(['Tides Paper  ']);
    expect(facts.headerFields).toBeGreaterThan(0);
    expect(facts.footer).toEqual(['1-inch margins · double-spaced · Times New Roman 12 pt (APA/MLA student paper)']);
    const texts = facts.paragraphs.map((p: { text: string }) => p.text);
    expect(texts).toContain('Key Terms');
    expect(texts).toContain('Tidal bulge: water heaped up by the pull of the moon');
    expect(facts.paragraphs.find((p: { text: string }) => p.text === 'Module 2: Bulges')).toMatchObject({ style: 'Heading 1', pageBreakBefore: true });
    expect(texts).toContain('1. Question\n    A) one\n    B) two');
  });

  it.each(['docx-paper', 'docx-handout'])('%s: every line spacing names the "auto" rule, so LibreOffice shows pictures whole', async (name) => {
    const zip = await JSZip.loadAsync(readFileSync(file(name)));
    const spacings: string[] = [];
    for (const part of ['word/document.xml', 'word/styles.xml']) {
      const xml = await zip.file(part)!.async('string');
      spacings.push(...[...xml.matchAll(/<w:spacing\b[^>]*\bw:line="[^"]*"[^>]*>/g)].map((m) => m[0]));
    }
    expect(spacings.length).toBeGreaterThan(0);
    for (const spacing of spacings) expect(spacing).toContain('w:lineRule="auto"');
  });

  it('leave key terms and the page header out of a handout', () => {
    const facts = officeFacts(file('docx-handout'));
    expect(facts.paragraphs.map((p: { text: string }) => p.text)).not.toContain('Key Terms');
    expect(facts.header.join('')).toBe('');
    expect(facts.footer).toEqual(['Tides Sheet · page ']);
    expect(facts.footerFields).toBeGreaterThan(0);
  });

  it('give tables one cell per header and pictures their sizes', () => {
    const facts = officeFacts(file('docx-paper'));
    expect(facts.tables.map((t: { columns: number; rows: string[][] }) => [t.columns, t.rows])).toEqual([
      [1, [[''], ['only']]],
      [2, [['a', 'b'], ['1', '2'], ['3', '']]],
    ]);
    expect(facts.pictures).toEqual([
      [560, 336],
      [560, 280],
    ]);
  });
});

describe('PowerPoint files', () => {
  it('cut 13 bullets into three slides, give a code-only section a bare title slide, and tables a slide', async () => {
    const pages = pdfPages(lo('pptx-deck')).map((p: string) => p.split('\n').map((l) => l.trim()).filter(Boolean));
    expect(pages.map((p: string[]) => p[0])).toEqual(['Tides', 'Thirteen', 'Thirteen (cont.)', 'Thirteen (cont.)', 'Only code', 'With table', 'With table']);
    expect(pages[1]).toHaveLength(7);
    expect(pages[3].slice(1)).toEqual([expect.stringMatching(/^•\s+Bullet 13$/)]);
    expect(pages[4]).toEqual(['Only code']);
    expect(pages[6].join(' ')).toMatch(/h1\s+h2 c1 d1\s+d2/);
    expect(pages[6].join(' ')).not.toContain('d3');
  });
});

describe('Excel files', () => {
  it('name sheets uniquely within 31 characters, with bold headers and fitted widths', () => {
    const facts = officeFacts(file('xlsx-tables'));
    expect(facts.creator).toBe('Tessellon');
    expect(facts.sheets.map((s: { name: string }) => s.name)).toEqual(['T'.repeat(31), `${'t'.repeat(27)} (2)`, 'Checkpoints', 'Checkpoints (2)']);
    expect(facts.sheets[0]).toMatchObject({ rows: [['Short', 'Long'], ['a', 'x'.repeat(100)]], headerBold: [true, true], widths: [10, 42] });
    expect(facts.sheets[3].rows).toEqual([['Question', 'Answer'], ['Why?', 'Because.']]);
  });

  it('fall back to a Lesson sheet beside the checkpoints', () => {
    const facts = officeFacts(file('xlsx-lesson'));
    expect(facts.sheets.map((s: { name: string; rows: string[][] }) => [s.name, s.rows])).toEqual([
      ['Lesson', [['Title'], ['Tides']]],
      ['Checkpoints', [['Question', 'Answer'], ['Why?', 'Because.']]],
    ]);
  });
});

describe('the worst-case document', () => {
  it('gives a PDF that passes qpdf and poppler', () => {
    expect(qpdfCheck(file('worst-pdf'))).toMatchObject({ ok: true });
    const text = pdfPages(file('worst-pdf')).join('\n');
    expect(text).toContain('Tides & <moon> "quotes"');
    expect(text).toContain('words');
  });

  it('gives office files that python-docx, openpyxl and LibreOffice open', () => {
    const word = officeFacts(file('worst-docx'));
    expect(word.paragraphs.map((p: { text: string }) => p.text).join('\n')).toContain('formfeed backspace');
    expect(word.tables[0].rows[1]).toEqual(['a & b', '', '😀']);
    const excel = officeFacts(file('worst-xlsx'));
    // ":" becomes a space; names are cut to 31 characters, a duplicate's base to 27.
    expect(excel.sheets.map((s: { name: string }) => s.name)).toEqual([`Module 1  ${'M'.repeat(21)}`, `MODULE 1  ${'M'.repeat(17)} (2)`, 'Checkpoints']);
    for (const name of ['worst-docx', 'worst-pptx', 'worst-xlsx']) expect(pdfPages(lo(name)).length, name).toBeGreaterThan(0);
  });

  it.each(['worst-docx', 'worst-pptx', 'worst-xlsx'])('%s: every part is XML 1.0, and every override and relationship target exists', async (name) => {
    const zip = await JSZip.loadAsync(await import('node:fs').then((fs) => fs.readFileSync(file(name))));
    const parts = new Set(Object.keys(zip.files).filter((p) => !zip.files[p].dir));
    const types = await zip.file('[Content_Types].xml')!.async('string');
    for (const m of types.matchAll(/<Override [^>]*PartName="\/([^"]+)"/g)) expect(parts.has(m[1]), `${name}: override ${m[1]}`).toBe(true);
    for (const rels of [...parts].filter((p) => p.endsWith('.rels'))) {
      const base = rels.replace(/_rels\/[^/]*\.rels$/, '');
      const xml = await zip.file(rels)!.async('string');
      for (const m of xml.matchAll(/<Relationship [^>]*>/g)) {
        if (/TargetMode="External"/.test(m[0])) continue;
        const target = /Target="([^"]+)"/.exec(m[0])![1];
        const resolved = new URL(target, `file:///${base}`).pathname.slice(1);
        expect(parts.has(resolved), `${name}: ${rels} -> ${target}`).toBe(true);
      }
    }
    for (const part of [...parts].filter((p) => /\.(xml|rels)$/.test(p))) {
      const xml = await zip.file(part)!.async('string');
      expect(/[\u0000-\u0008\u000B\u000C\u000E-\u001F]/.test(xml), `${name}: ${part}`).toBe(false);
      expect(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(xml), `${name}: ${part}`).toBe(false);
    }
    if (name === 'worst-docx') {
      const body = await zip.file('word/document.xml')!.async('string');
      const cells = [...body.matchAll(/<w:tc>([\s\S]*?)<\/w:tc>/g)];
      expect(cells.length).toBeGreaterThan(0);
      for (const cell of cells) expect(cell[1]).toContain('<w:p');
      // The table's outer and inside borders line every cell on all four sides.
      for (const side of ['top', 'left', 'bottom', 'right', 'insideH', 'insideV']) {
        expect(body).toMatch(new RegExp(`<w:${side} w:val="single" w:color="999999" w:sz="4"/>`));
      }
    }
  });
});
