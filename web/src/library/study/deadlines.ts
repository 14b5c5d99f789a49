/** Deadlines the learner tracks in the study window: bands, order, when-texts and the summary. */

export interface Deadline {
  id: string;
  title: string;
  dueAt: number;
  documentId: string | null;
  course: string;
  done: boolean;
  createdAt: number;
}

export type DeadlineBand = 'overdue' | 'today' | 'tomorrow' | 'week' | 'later' | 'done';
export const DEADLINE_BANDS: readonly DeadlineBand[] = ['overdue', 'today', 'tomorrow', 'week', 'later', 'done'];
export const BAND_LABELS: Record<DeadlineBand, string> = {
  overdue: 'Overdue',
  today: 'Today',
  tomorrow: 'Tomorrow',
  week: 'This week',
  later: 'Later',
  done: 'Done',
};

const DAY_MS = 86_400_000;

function midnight(t: number): number {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** Calendar days from the day of `from` to the day of `to` (local time). */
function calendar_days(from: number, to: number): number {
  return Math.round((midnight(to) - midnight(from)) / DAY_MS);
}

export function deadline_band(deadline: Deadline, now: number): DeadlineBand {
  if (deadline.done) return 'done';
  if (deadline.dueAt < now) return 'overdue';
  const k = calendar_days(now, deadline.dueAt);
  if (k <= 0) return 'today';
  if (k === 1) return 'tomorrow';
  return k <= 7 ? 'week' : 'later';
}

export function sort_deadlines(deadlines: readonly Deadline[], now: number): Deadline[] {
  const rank = (d: Deadline): number => DEADLINE_BANDS.indexOf(deadline_band(d, now));
  return [...deadlines].sort((a, b) => rank(a) - rank(b) || a.dueAt - b.dueAt);
}

/** When a deadline falls, against now: "Today at 11:59 PM", "Friday at 11:59 PM", "3 days overdue". */
export function due_text(due: number, now: number, locale?: string): string {
  const time = new Date(due).toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' });
  if (due < now) {
    const k = calendar_days(due, now);
    if (k <= 0) return `Was due at ${time}`;
    if (k === 1) return 'Was due yesterday';
    if (k < 14) return `${k} days overdue`;
    return `Overdue since ${new Date(due).toLocaleDateString(locale, { day: 'numeric', month: 'short' })}`;
  }
  const k = calendar_days(now, due);
  if (k <= 0) return `Today at ${time}`;
  if (k === 1) return `Tomorrow at ${time}`;
  if (k <= 6) return `${new Date(due).toLocaleDateString(locale, { weekday: 'long' })} at ${time}`;
  return new Date(due).toLocaleDateString(locale, { weekday: 'short', day: 'numeric', month: 'long' });
}

/** The start view's tagline from the deadlines; empty when there are none. */
export function deadlines_summary(deadlines: readonly Deadline[], now: number, locale?: string): string {
  if (deadlines.length === 0) return '';
  const open = sort_deadlines(deadlines.filter((d) => !d.done), now);
  if (open.length === 0) return 'Nothing due';
  const overdue = open.filter((d) => deadline_band(d, now) === 'overdue').length;
  if (overdue > 0) return `${overdue} overdue`;
  const today = open.filter((d) => deadline_band(d, now) === 'today').length;
  if (today > 0) return `${today} due today`;
  return `Next: ${due_text(open[0].dueAt, now, locale)}`;
}

/** The due time of a date typed as YYYY-MM-DD: 23:59 local time that day; null when it is no real date. */
export function due_at_from_date(text: string): number | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(year, month - 1, day, 23, 59, 0, 0);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return null;
  return date.getTime();
}

/** A stored list, element by element: only objects with a text id and title and a numeric dueAt survive. */
export function accepted_deadlines(stored: unknown): Deadline[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter(
    (item): item is Deadline =>
      typeof item === 'object' &&
      item !== null &&
      typeof (item as Deadline).id === 'string' &&
      typeof (item as Deadline).title === 'string' &&
      typeof (item as Deadline).dueAt === 'number',
  );
}

/** Deadlines that pointed at a renamed document point at its new path; null when none did. */
export function repoint_deadlines(deadlines: readonly Deadline[], from: string, to: string): Deadline[] | null {
  if (!deadlines.some((d) => d.documentId === from)) return null;
  return deadlines.map((d) => (d.documentId === from ? { ...d, documentId: to } : d));
}

export const DEADLINE_NEEDS_TITLE = 'Give it a name.';
export const DEADLINE_NEEDS_DATE = 'Pick a date.';

export interface DeadlineForm {
  title: string;
  /** As typed: YYYY-MM-DD. */
  date: string;
  course: string;
  documentId: string | null;
}

/** The list with the form's deadline appended, or the sentence saying what is missing. */
export function add_deadline(
  deadlines: readonly Deadline[],
  form: DeadlineForm,
  now: number,
  id: string,
): { ok: true; deadlines: Deadline[] } | { ok: false; message: string } {
  const title = form.title.trim();
  if (title === '') return { ok: false, message: DEADLINE_NEEDS_TITLE };
  const dueAt = due_at_from_date(form.date);
  if (dueAt === null) return { ok: false, message: DEADLINE_NEEDS_DATE };
  const added: Deadline = { id, title, dueAt, documentId: form.documentId || null, course: form.course.trim(), done: false, createdAt: now };
  return { ok: true, deadlines: [...deadlines, added] };
}
