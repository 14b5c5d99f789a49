// Where the learner's highlights sit in a lesson. A highlight is anchored by its quoted text
// and the number of its occurrence, so it is found again as long as the lesson still holds
// that text. All matching runs on texts whose white-space runs are single spaces; positions
// are indexes in the collapsed lesson text. Pure; nothing throws.

import type { Annotation } from '../model/study_store';

export interface PlacedAnnotation {
  annotation: Annotation;
  position: number;
}

const collapse = (text: string): string => text.replace(/\s+/g, ' ');

/** Starts of the non-overlapping occurrences of `quote` in the collapsed text, up to `limit` of them. */
function occurrenceStarts(collapsed: string, quote: string, limit = Infinity): number[] {
  const starts: number[] = [];
  const q = collapse(quote).trim();
  if (!q) return starts;
  for (let at = collapsed.indexOf(q); at >= 0 && starts.length < limit; at = collapsed.indexOf(q, at + q.length)) {
    starts.push(at);
  }
  return starts;
}

function positionIn(collapsed: string, quote: string, occurrence: number): number {
  if (!(occurrence >= 0)) return -1;
  return occurrenceStarts(collapsed, quote, occurrence + 1)[occurrence] ?? -1;
}

/** Position of that occurrence of the quote, or -1 when the quote is empty or occurs fewer times. */
export function find_annotation_at(lessonText: string, quote: string, occurrence: number): number {
  return positionIn(collapse(lessonText), quote, occurrence);
}

export function count_occurrences_before(lessonText: string, quote: string, position: number): number {
  if (position < 0) return 0;
  return occurrenceStarts(collapse(lessonText), quote).filter((start) => start < position).length;
}

/** The annotations found in the lesson, in lesson order; ties keep their given order. */
export function place_annotations(lessonText: string, annotations: readonly Annotation[]): PlacedAnnotation[] {
  const collapsed = collapse(lessonText);
  return annotations
    .map((annotation) => ({ annotation, position: positionIn(collapsed, annotation.quote, annotation.occurrence) }))
    .filter((placed) => placed.position >= 0)
    .sort((a, b) => a.position - b.position);
}

/** The annotations whose text the lesson no longer holds. */
export function orphaned_annotations(lessonText: string, annotations: readonly Annotation[]): Annotation[] {
  const collapsed = collapse(lessonText);
  return annotations.filter((a) => positionIn(collapsed, a.quote, a.occurrence) < 0);
}

function highlightBlock({ quote, note }: Annotation): string {
  const lines = [`> ${collapse(quote).trim()}`];
  const trimmedNote = note.trim();
  // Every line of a note stays inside the quotation.
  if (trimmedNote) lines.push('>', ...trimmedNote.split(/\r\n?|\n/).map((line, i) => (i ? `> ${line}` : `> **Note:** ${line}`)));
  return lines.join('\n');
}

/** The "Your highlights" section exports append to a module's lesson; empty when none is found. */
export function highlights_markdown_section(lessonText: string, annotations: readonly Annotation[]): string {
  const placed = place_annotations(lessonText, annotations);
  if (!placed.length) return '';
  return `\n\n## Your highlights\n\n${placed.map((p) => highlightBlock(p.annotation)).join('\n\n')}\n`;
}
