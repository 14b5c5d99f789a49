// The neutral document every export is laid out from: a title, titled sections of typed
// blocks, and the course's tables, key terms, checkpoints, question-and-answer pairs and
// sources. A plain record, so it can be posted to a worker. The format builders only lay it
// out; everything that reads lesson text turns into this record first.

export type ExportImageSource = {
  /** photo: looked up by a term; picture: a generated picture; svg: SVG text; mermaid: a diagram. */
  kind: 'photo' | 'picture' | 'svg' | 'mermaid';
  /** The term, the picture's prompt, or the diagram text. */
  key: string;
};

export type ExportBlock =
  | { type: 'heading'; level: 1 | 2 | 3; text: string }
  | { type: 'paragraph'; text: string }
  | { type: 'quote'; text: string }
  /** An item may hold line breaks: each following line is a nested line. */
  | { type: 'list'; ordered: boolean; items: string[] }
  | { type: 'table'; headers: string[]; rows: string[][]; caption?: string }
  | {
      type: 'image';
      caption: string;
      source?: ExportImageSource;
      /** Set once the picture is known; width and height are pixels at its natural size. */
      data?: Uint8Array;
      format?: 'png' | 'jpg';
      width?: number;
      height?: number;
    }
  | { type: 'code'; language: string; source: string };

export type ExportImageBlock = Extract<ExportBlock, { type: 'image' }>;
export type ExportTableBlock = Extract<ExportBlock, { type: 'table' }>;

export interface ExportSection {
  /** May be empty. */
  title: string;
  blocks: ExportBlock[];
}

export interface ExportTable {
  title: string;
  headers: string[];
  rows: string[][];
}

export interface ExportSource {
  title: string;
  url: string;
  note?: string;
  publisher?: string;
  license?: string;
}

export interface ExportCheckpoint {
  question: string;
  answer: string;
  options?: string[];
}

export interface QuestionAnswer {
  question: string;
  answer: string;
}

export interface LessonExportDocument {
  title: string;
  subtitle?: string;
  /** "handout" selects the handout layouts; anything else the cover and paper layouts. */
  layout?: string;
  /** Handout layouts only: a line with blanks for the learner's name and the date. */
  nameLine?: boolean;
  sections: ExportSection[];
  tables: ExportTable[];
  keyTerms: { term: string; definition: string }[];
  sources?: ExportSource[];
  checkpoints: ExportCheckpoint[];
  qaPairs: QuestionAnswer[];
}

export type ExportKind = 'word' | 'excel' | 'pptx' | 'pdf';

export const EXPORT_MIME_TYPES: Readonly<Record<ExportKind, { mime: string; extension: string }>> = {
  word: { mime: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', extension: 'docx' },
  excel: { mime: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', extension: 'xlsx' },
  pptx: { mime: 'application/vnd.openxmlformats-officedocument.presentationml.presentation', extension: 'pptx' },
  pdf: { mime: 'application/pdf', extension: 'pdf' },
};

/** "tessellon-" and the title's slug; letters outside a to z (accents, other scripts) separate. */
export function export_file_stem(title: string): string {
  const slug = title
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return `tessellon-${slug || 'topic'}`;
}

/** The name every export of a course starts from. */
export const export_base_name = export_file_stem;

let dateFormat: Intl.DateTimeFormat | null = null;

/** Today's date in the viewer's locale: the year in digits, the month's full name and the day. */
export function export_date(now: Date = new Date()): string {
  // Made once: building a locale's formatter costs more than a whole small export.
  dateFormat ??= new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'long', day: 'numeric' });
  return dateFormat.format(now);
}
