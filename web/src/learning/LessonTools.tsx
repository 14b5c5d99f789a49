/**
 * "Your notes on this lesson", under the lesson of the open module: read the lesson (or the
 * selected part of it) aloud, highlight passages in four colours and write notes on them. It
 * answers the commands `lesson.readAloud`, `lesson.highlight` and "lesson.highlight:<colour>".
 */
import { useEffect, useRef, useState } from 'react';
import { place_annotations, orphaned_annotations } from '../text/annotation_anchors';
import { add_annotation, ANNOTATION_COLOURS, remove_annotation, update_annotation, type Annotation } from '../model/study_store';
import { APP_COMMAND_EVENT } from './shortcuts';
import { highlight_command_colour, highlight_from_selection, orphan_warning, READ_SELECTION_OVER } from './lesson_highlights';
import { on_speech_state, speak_text, speech_available, stop_speaking, toggle_pause_speaking, type SpeechState } from './speech';
import type { AnnotationColour } from '../model/study_store';

export interface LessonToolsProps {
  courseId: string;
  moduleNumber: number;
  /** The module's first assistant message, as Markdown. */
  lesson: string;
  /** Every annotation of the study store. */
  annotations: readonly Annotation[];
}

const selected_text = (): string => window.getSelection()?.toString().trim() ?? '';

function HighlightItem({ annotation, editing, onEdit }: { annotation: Annotation; editing: boolean; onEdit(open: boolean): void }) {
  const save_note = (note: string): void => {
    onEdit(false);
    if (note !== annotation.note) void update_annotation(annotation.id, { note }).catch(() => {});
  };
  return (
    <li className={`lesson-highlight is-${annotation.colour}`}>
      <blockquote className="lesson-highlight-quote">{annotation.quote}</blockquote>
      {editing ? (
        <textarea
          className="app-input lesson-highlight-note-field"
          aria-label="Note on this highlight"
          defaultValue={annotation.note}
          autoFocus
          onBlur={(e) => save_note(e.currentTarget.value)}
        />
      ) : (
        annotation.note && <p className="lesson-highlight-note">{annotation.note}</p>
      )}
      <div className="lesson-highlight-actions">
        {ANNOTATION_COLOURS.map((colour) => (
          <button
            key={colour}
            type="button"
            className={`lesson-highlight-swatch is-${colour}`}
            aria-label={`${colour} highlight`}
            aria-pressed={annotation.colour === colour}
            onClick={() => void update_annotation(annotation.id, { colour }).catch(() => {})}
          />
        ))}
        <button type="button" className="link-btn" onClick={() => onEdit(true)}>
          {annotation.note ? 'Edit note' : 'Add note'}
        </button>
        <button type="button" className="link-btn" onClick={() => void remove_annotation(annotation.id).catch(() => {})}>
          Remove
        </button>
      </div>
    </li>
  );
}

export function LessonTools({ courseId, moduleNumber, lesson, annotations }: LessonToolsProps) {
  const [speech, set_speech] = useState<SpeechState>('idle');
  const [status, set_status] = useState('');
  const [editing, set_editing] = useState<string | null>(null);
  const can_speak = speech_available();

  useEffect(() => on_speech_state(set_speech), []);
  // A reading belongs to the module it started in.
  useEffect(() => () => stop_speaking(), [courseId, moduleNumber]);

  const latest = useRef({ courseId, moduleNumber, lesson, speech });
  latest.current = { courseId, moduleNumber, lesson, speech };

  const read_aloud = (): void => {
    if (latest.current.speech !== 'idle') return stop_speaking();
    const selection = selected_text();
    speak_text(selection.length > READ_SELECTION_OVER ? selection : latest.current.lesson);
  };

  const highlight = (colour: AnnotationColour): void => {
    const now = latest.current;
    const attempt = highlight_from_selection(selected_text(), now.lesson, {
      courseId: now.courseId,
      moduleNumber: now.moduleNumber,
      colour,
      id: crypto.randomUUID(),
      now: Date.now(),
    });
    if (!attempt.ok) return set_status(attempt.message);
    void add_annotation(attempt.annotation).catch(() => {});
    window.getSelection()?.removeAllRanges();
    set_status('');
  };

  const actions = useRef({ read_aloud, highlight });
  actions.current = { read_aloud, highlight };
  useEffect(() => {
    const on_command = (event: Event): void => {
      const id = (event as CustomEvent<unknown>).detail;
      if (typeof id !== 'string') return;
      if (id === 'lesson.readAloud') {
        if (speech_available()) actions.current.read_aloud();
        return;
      }
      const colour = highlight_command_colour(id);
      if (colour) actions.current.highlight(colour);
    };
    window.addEventListener(APP_COMMAND_EVENT, on_command);
    return () => window.removeEventListener(APP_COMMAND_EVENT, on_command);
  }, []);

  const mine = annotations.filter((a) => a.courseId === courseId && a.moduleNumber === moduleNumber);
  const placed = place_annotations(lesson, mine);
  const orphans = orphaned_annotations(lesson, mine);

  return (
    <aside className="lesson-tools" aria-label="Your notes on this lesson">
      <div className="lesson-tools-actions">
        {can_speak ? (
          <>
            <button type="button" className="app-btn" onMouseDown={(e) => e.preventDefault()} onClick={read_aloud}>
              {speech === 'idle' ? 'Read aloud' : 'Stop reading'}
            </button>
            {speech !== 'idle' && (
              <button type="button" className="app-btn" onClick={() => set_speech(toggle_pause_speaking())}>
                {speech === 'speaking' ? 'Pause' : 'Resume'}
              </button>
            )}
          </>
        ) : (
          <p className="lesson-tools-note">This system has no speech voices installed.</p>
        )}
        <button type="button" className="app-btn" onMouseDown={(e) => e.preventDefault()} onClick={() => highlight('yellow')}>
          Highlight selection
        </button>
        <p className="lesson-tools-note">Select text first to highlight it, or to hear just that part.</p>
      </div>
      {status && (
        <p className="lesson-tools-status" role="status">
          {status}
        </p>
      )}
      {placed.length > 0 ? (
        <ol className="lesson-highlights">
          {placed.map(({ annotation }) => (
            <HighlightItem
              key={annotation.id}
              annotation={annotation}
              editing={editing === annotation.id}
              onEdit={(open) => set_editing(open ? annotation.id : null)}
            />
          ))}
        </ol>
      ) : (
        <p className="lesson-tools-empty">
          Select any part of the lesson and highlight it. Your highlights are saved with the module and included when you export it.
        </p>
      )}
      {orphans.length > 0 && (
        <p className="lesson-tools-orphans is-warning" role="status">
          {orphan_warning(orphans.length)}
        </p>
      )}
    </aside>
  );
}
