// Flashcards for card-learning programs: a CSV file of fronts and backs.

import type { Course } from '../model/workspace';
import { to_export_document } from './course_document';
import { export_file_stem, type LessonExportDocument } from './document';
import { export_helpers } from './export_helpers';
import { lesson_summary_text } from './lesson_summary';
import { export_with_delivery, type ExportOptions, type ExportResult } from './pipeline';

export const FLASHCARDS_MIME = 'text/csv;charset=utf-8';

type Obj = Record<string, unknown>;
const is_obj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text_of = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

export async function export_flashcards(source: Course | LessonExportDocument, options: ExportOptions = {}): Promise<ExportResult> {
  const document = to_export_document(source);
  return export_with_delivery(
    `${export_file_stem(document.title)}-anki.csv`,
    FLASHCARDS_MIME,
    async () => new Blob([flashcards_csv(await extract_flashcards_and_references(document))], { type: FLASHCARDS_MIME }),
    options,
  );
}

/** The document with the structural model's cards and references added; unchanged when it gives none. */
export async function extract_flashcards_and_references(document: LessonExportDocument): Promise<LessonExportDocument> {
  const answer = await export_helpers().ask_structural_json(
    'Extract study flashcards and bibliographic references from this lesson.\n' +
      'Return JSON: {"cards":[{"question":"...","answer":"..."}],"references":[{"title":"...","detail":"..."}]}\n\n' +
      lesson_summary_text(document),
  );
  if (!is_obj(answer)) return document;
  const cards = (Array.isArray(answer.cards) ? answer.cards : [])
    .filter(is_obj)
    .map((c) => ({ question: text_of(c.question), answer: text_of(c.answer) }))
    .filter((c) => c.question !== '' && c.answer !== '');
  const references = (Array.isArray(answer.references) ? answer.references : [])
    .filter(is_obj)
    .filter((r) => text_of(r.title) !== '')
    .map((r) => ({ term: text_of(r.title), definition: text_of(r.detail) || text_of(r.title) }));
  if (cards.length === 0 && references.length === 0) return document;
  return { ...document, qaPairs: [...document.qaPairs, ...cards], keyTerms: [...document.keyTerms, ...references] };
}

function csv_cell(text: string): string {
  return /[",\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

const LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';

export function flashcards_csv(document: LessonExportDocument): string {
  const rows: string[][] = [];
  for (const c of document.checkpoints) {
    const options = c.options?.length ? `\n${c.options.map((o, i) => `${LETTERS[i] ?? i + 1}. ${o}`).join('\n')}` : '';
    rows.push([`${c.question}${options}`, c.answer]);
  }
  for (const pair of document.qaPairs) rows.push([pair.question, pair.answer]);
  for (const term of document.keyTerms) rows.push([term.term, term.definition]);
  if (rows.length === 0) rows.push(['No cards yet', 'Generate a module checkpoint or key terms first.']);
  return `\uFEFF${[['Front', 'Back'], ...rows].map((row) => row.map(csv_cell).join(',')).join('\r\n')}\r\n`;
}
