// The export menu's formats and what running one of them says: busy labels, the toast, silence
// for a cancellation.

import type { Course } from '../model/workspace';
import { export_calendar } from './calendar';
import { JSON_MIME, MARKDOWN_HELP_TEXT, MARKDOWN_MIME, course_json, course_markdown } from './course_copies';
import { deliver_file, error_message, is_cancellation, type DeliveryMode, type DeliveryResult } from './delivery';
import { export_file_stem } from './document';
import { export_flashcards } from './flashcards';
import { export_lesson } from './pipeline';

export type ExportFormatId = 'word' | 'excel' | 'pptx' | 'pdf' | 'flashcards' | 'calendar' | 'markdown' | 'json';
export type ExportIcon = 'word' | 'excel' | 'pptx' | 'pdf' | 'cards' | 'calendar' | 'text' | 'data';

export interface ExportFormat {
  id: ExportFormatId;
  title: string;
  note: string;
  label: string;
  icon: ExportIcon;
  run(course: Course, mode: DeliveryMode): Promise<DeliveryResult | undefined>;
}

const text_file = (name: string, mime: string, text: () => string) => (mode: DeliveryMode) =>
  deliver_file(name, mime, mode, async () => new Blob([text()], { type: mime }));

export const STUDENT_FILES: readonly ExportFormat[] = [
  { id: 'word', title: 'Microsoft Word', note: '.docx', label: 'Word', icon: 'word', run: async (c, delivery) => (await export_lesson('word', c, { delivery })).delivery },
  { id: 'excel', title: 'Microsoft Excel', note: '.xlsx', label: 'Excel', icon: 'excel', run: async (c, delivery) => (await export_lesson('excel', c, { delivery })).delivery },
  { id: 'pptx', title: 'Microsoft PowerPoint', note: '.pptx', label: 'PowerPoint', icon: 'pptx', run: async (c, delivery) => (await export_lesson('pptx', c, { delivery })).delivery },
  { id: 'pdf', title: 'PDF Document', note: '.pdf', label: 'PDF', icon: 'pdf', run: async (c, delivery) => (await export_lesson('pdf', c, { delivery })).delivery },
  { id: 'flashcards', title: 'Flashcards', note: '.csv · Anki / Quizlet', label: 'flashcards', icon: 'cards', run: async (c, delivery) => (await export_flashcards(c, { delivery })).delivery },
  { id: 'calendar', title: 'Study Calendar', note: '.ics', label: 'calendar', icon: 'calendar', run: async (c, delivery) => (await export_calendar(c, { delivery })).delivery },
];

export const MARKDOWN_FORMAT: ExportFormat = {
  id: 'markdown',
  title: 'Markdown',
  note: '.md',
  label: 'Markdown',
  icon: 'text',
  run: (c, mode) => text_file(`${export_file_stem(c.topic)}.md`, MARKDOWN_MIME, () => course_markdown(c))(mode),
};

export const JSON_FORMAT: ExportFormat = {
  id: 'json',
  title: 'JSON',
  note: '.json · copy of course data',
  label: 'JSON',
  icon: 'data',
  run: (c, mode) => text_file(`${export_file_stem(c.topic)}.json`, JSON_MIME, () => course_json(c))(mode),
};

export type ExportMode = DeliveryMode | 'print';

export function busy_label(label: string, mode: ExportMode): string {
  if (mode === 'share') return `Preparing ${label} to share...`;
  if (mode === 'print') return 'Opening print dialog...';
  return `Generating ${label}...`;
}

/** The toast after a delivery: its message, and for a saved Markdown copy how to open it. */
export function delivery_toast(format: ExportFormatId, delivery: DeliveryResult): string {
  return format === 'markdown' && delivery.method !== 'share' ? `${delivery.message} ${MARKDOWN_HELP_TEXT}` : delivery.message;
}

/** The toast after a failure; nothing for a cancellation. */
export function failure_toast(error: unknown, fallback = 'Export failed.'): string | null {
  return is_cancellation(error) ? null : error_message(error, fallback);
}
