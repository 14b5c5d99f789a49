/** The start view's deadlines: what is due, when, and the document it belongs to. */
import { useState } from 'react';
import { clock_id } from '../../../model/study_cards';
import { add_deadline, BAND_LABELS, deadline_band, due_text, sort_deadlines, type Deadline } from '../../study/deadlines';

export interface DeadlineDocument {
  /** The document path. */
  id: string;
  title: string;
}

const EMPTY_FORM = { title: '', date: '', course: '', documentId: '' };

export function DeadlinesPanel({
  deadlines,
  documents,
  on_change,
  on_open,
  now = Date.now,
}: {
  deadlines: readonly Deadline[];
  documents: readonly DeadlineDocument[];
  on_change: (deadlines: Deadline[]) => void;
  on_open: (path: string) => void;
  now?: () => number;
}) {
  const [adding, set_adding] = useState(false);
  const [form, set_form] = useState(EMPTY_FORM);
  const [error, set_error] = useState('');
  const at = now();

  const submit = (): void => {
    const added = add_deadline(deadlines, { ...form, documentId: form.documentId || null }, at, clock_id('a-', at));
    if (!added.ok) {
      set_error(added.message);
      return;
    }
    on_change(added.deadlines);
    set_form(EMPTY_FORM);
    set_error('');
    set_adding(false);
  };
  const toggle = (id: string): void => on_change(deadlines.map((d) => (d.id === id ? { ...d, done: !d.done } : d)));
  const remove = (id: string): void => on_change(deadlines.filter((d) => d.id !== id));
  const field = (key: keyof typeof EMPTY_FORM) => ({
    value: form[key],
    onChange: (event: { target: { value: string } }) => set_form((current) => ({ ...current, [key]: event.target.value })),
  });

  return (
    <section className="study-deadlines" aria-label="Deadlines">
      <div className="study-deadlines-head">
        <span className="study-deadlines-label">Due</span>
        <button
          type="button"
          className="app-btn"
          onClick={() => {
            set_adding(!adding);
            set_error('');
          }}
        >
          {adding ? 'Cancel' : '+ Add'}
        </button>
      </div>
      {adding && (
        <form
          className="study-deadline-form"
          onSubmit={(event) => {
            event.preventDefault();
            submit();
          }}
        >
          <input className="app-input" aria-label="What is due" placeholder="What is due" {...field('title')} />
          <input className="app-input" type="date" aria-label="Due date" {...field('date')} />
          <input className="app-input" aria-label="Course" placeholder="Course" {...field('course')} />
          {documents.length > 0 && (
            <select className="app-input" aria-label="Document" {...field('documentId')}>
              <option value="">No document yet</option>
              {documents.map((doc) => (
                <option key={doc.id} value={doc.id}>
                  {doc.title}
                </option>
              ))}
            </select>
          )}
          {error && (
            <p className="study-error" role="alert">
              {error}
            </p>
          )}
          <button type="submit" className="app-btn">
            Add
          </button>
        </form>
      )}
      {deadlines.length === 0 ? (
        <p className="study-note">Nothing tracked yet.</p>
      ) : (
        <ul className="study-deadline-list">
          {sort_deadlines(deadlines, at).map((d) => {
            const band = deadline_band(d, at);
            const linked = d.documentId === null ? undefined : documents.find((doc) => doc.id === d.documentId);
            return (
              <li key={d.id} className={`study-deadline is-${band}`}>
                <button
                  type="button"
                  role="checkbox"
                  aria-checked={d.done}
                  aria-label={d.done ? `Mark ${d.title} unfinished` : `Mark ${d.title} done`}
                  className="study-deadline-tick"
                  onClick={() => toggle(d.id)}
                >
                  {d.done ? '✓' : ''}
                </button>
                <span className="study-deadline-title">{d.title}</span>
                <span className="study-deadline-when">
                  {`${BAND_LABELS[band]} · ${due_text(d.dueAt, at)}${d.course ? ` · ${d.course}` : ''}`}
                </span>
                {linked && (
                  <button type="button" className="study-link" onClick={() => on_open(linked.id)}>
                    {linked.title}
                  </button>
                )}
                <button type="button" className="study-deadline-remove" aria-label={`Remove ${d.title}`} onClick={() => remove(d.id)}>
                  ×
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
