// One export file built from a document: the same on the page and in the export worker.

import { EXPORT_MIME_TYPES, export_file_stem, type ExportKind, type LessonExportDocument } from './document';
import { build_pdf } from './pdf';
import { build_slides } from './slides';
import { build_word } from './word';
import { build_workbook } from './workbook';

/** Word, Excel and PowerPoint come as bytes; PDF as a blob. */
export type BuiltFile = { mime: string; filename: string; buffer?: Uint8Array; blob?: Blob };

const BUILDERS: Readonly<Record<Exclude<ExportKind, 'pdf'>, (document: LessonExportDocument) => Promise<Uint8Array>>> = {
  word: build_word,
  excel: build_workbook,
  pptx: build_slides,
};

export function export_file_name(kind: ExportKind, title: string): string {
  return `${export_file_stem(title)}.${EXPORT_MIME_TYPES[kind].extension}`;
}

export async function build_export_file(kind: ExportKind, document: LessonExportDocument): Promise<BuiltFile> {
  const { mime } = EXPORT_MIME_TYPES[kind];
  const filename = export_file_name(kind, document.title);
  if (kind === 'pdf') {
    const bytes = await build_pdf(document);
    return { mime, filename, blob: new Blob([bytes.buffer as ArrayBuffer], { type: mime }) };
  }
  return { mime, filename, buffer: await BUILDERS[kind](document) };
}
