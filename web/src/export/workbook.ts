// The Excel workbook of an export document: its tables (or its key terms, or its title) as
// sheets, and its checkpoints. No pictures. Touches no page document or window, so it runs in
// a worker as well as on the page. ExcelJS loads on the first build.

import type { LessonExportDocument } from './document';
import { xml_text } from './xml_text';

const NAME_LIMIT = 31;
// Excel keeps this name for itself; it counts as taken from the start.
const RESERVED_NAMES = ['history'];
// The most a cell holds; a longer text makes Excel refuse the file.
const CELL_LIMIT = 32767;

/** Cuts to at most `limit` UTF-16 units without splitting a character in two. */
function cut(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const end = /[\uD800-\uDBFF]/.test(text[limit - 1]) ? limit - 1 : limit;
  return text.slice(0, end);
}

/** A sheet name Excel accepts and the workbook has not used yet; recorded as used. */
export function sheet_name(wanted: string, used: Set<string>): string {
  const cleaned = xml_text(wanted)
    .replace(/[\\/?*[\]:]/g, ' ')
    .trim()
    // Excel refuses a name that starts or ends with an apostrophe.
    .replace(/^'+|'+$/g, '')
    .trim();
  const base = cut(cleaned, NAME_LIMIT).trim() || 'Table';
  const taken = (name: string) => used.has(name.toLowerCase()) || RESERVED_NAMES.includes(name.toLowerCase());
  let name = base;
  for (let n = 2; taken(name); n++) {
    const suffix = ` (${n})`;
    name = `${cut(base, Math.max(1, NAME_LIMIT - suffix.length))}${suffix}`;
  }
  used.add(name.toLowerCase());
  return name;
}

const cell = (text: string): string => cut(xml_text(String(text ?? '')), CELL_LIMIT);

export async function build_workbook(document: LessonExportDocument): Promise<Uint8Array> {
  const lib = await import('exceljs');
  // A CommonJS package: its namespace sits under "default" once bundled.
  const { Workbook } = lib.default ?? lib;
  const workbook = new Workbook();
  workbook.creator = 'Tessellon';
  const used = new Set<string>();

  const addSheet = (title: string, headers: readonly string[], rows: readonly (readonly string[])[]) => {
    const sheet = workbook.addWorksheet(sheet_name(title, used));
    sheet.addRow(headers.map(cell));
    sheet.getRow(1).font = { bold: true };
    for (const row of rows) sheet.addRow(row.map(cell));
    headers.forEach((header, c) => {
      const longest = rows.reduce((most, row) => Math.max(most, String(row[c] ?? '').length), 0);
      sheet.getColumn(c + 1).width = Math.min(42, Math.max(header.length, longest, 8) + 2);
    });
  };

  if (document.tables.length) {
    for (const table of document.tables) addSheet(table.title, table.headers, table.rows);
  } else if (document.keyTerms.length) {
    addSheet('Key Terms', ['Term', 'Definition'], document.keyTerms.map((k) => [k.term, k.definition]));
  } else {
    addSheet('Lesson', ['Title'], [[document.title]]);
  }
  if (document.checkpoints.length) {
    addSheet('Checkpoints', ['Question', 'Answer'], document.checkpoints.map((c) => [c.question, c.answer]));
  }
  return new Uint8Array(await workbook.xlsx.writeBuffer());
}
