/**
 * Turning the learner's selection into a highlight of the open lesson, and the texts the lesson
 * tools show about highlights. The selection must be a short passage of the lesson's own
 * Markdown text; it anchors to the first place it occurs.
 */
import { count_occurrences_before, find_annotation_at } from '../text/annotation_anchors';
import { ANNOTATION_COLOURS, QUOTE_LIMIT, type Annotation, type AnnotationColour } from '../model/study_store';

export const HIGHLIGHT_TEXTS = {
  empty: 'Select some lesson text first, then highlight it.',
  tooLong: 'That is too much text for one highlight — pick a sentence or two.',
  notInLesson: 'That selection is not part of the lesson text.',
} as const;

export const HIGHLIGHT_COLOURS: Record<AnnotationColour, string> = {
  yellow: '#eab308',
  green: '#22c55e',
  blue: '#3b82f6',
  pink: '#ec4899',
};

/** A selection of more than this many characters is read instead of the whole lesson. */
export const READ_SELECTION_OVER = 20;

export type HighlightAttempt = { ok: true; annotation: Annotation } | { ok: false; message: string };

export interface HighlightPlace {
  courseId: string;
  moduleNumber: number;
  colour: AnnotationColour;
  id: string;
  now: number;
}

export function highlight_from_selection(selection: string, lesson: string, place: HighlightPlace): HighlightAttempt {
  const quote = selection.trim();
  if (!quote) return { ok: false, message: HIGHLIGHT_TEXTS.empty };
  if (quote.length > QUOTE_LIMIT) return { ok: false, message: HIGHLIGHT_TEXTS.tooLong };
  const position = find_annotation_at(lesson, quote, 0);
  if (position < 0) return { ok: false, message: HIGHLIGHT_TEXTS.notInLesson };
  return {
    ok: true,
    annotation: {
      id: place.id,
      courseId: place.courseId,
      moduleNumber: place.moduleNumber,
      quote,
      occurrence: count_occurrences_before(lesson, quote, position),
      note: '',
      colour: place.colour,
      createdAt: place.now,
    },
  };
}

/** The colour of "lesson.highlight:<colour>"; any other colour is yellow. */
export function highlight_command_colour(command: string): AnnotationColour | null {
  if (command === 'lesson.highlight') return 'yellow';
  if (!command.startsWith('lesson.highlight:')) return null;
  const colour = command.slice('lesson.highlight:'.length);
  return (ANNOTATION_COLOURS as readonly string[]).includes(colour) ? (colour as AnnotationColour) : 'yellow';
}

export function orphan_warning(count: number): string {
  const lead = count === 1 ? 'One highlight no longer' : `${count} highlights no longer`;
  return `${lead} matches this lesson — it was rewritten since you marked it.`;
}
