// The learner's highlights and checkpoint review records: one value per window, kept in the
// settings file under two keys and mirrored whole in local storage. Inside the desktop shell
// the file is read and the mirror only written; outside it the mirror is the store.

import { Cell, is_plain_object, read_mirror, settings_store, use_cell, write_mirror } from './settings_store';
import { save_health } from './save_health';
import { apply_review_answer, key_of, normalise_review_records, type ReviewRecord } from './review_records';

export const ANNOTATION_COLOURS = ['yellow', 'green', 'blue', 'pink'] as const;
export type AnnotationColour = (typeof ANNOTATION_COLOURS)[number];
export const QUOTE_LIMIT = 600;

export interface Annotation {
  id: string;
  courseId: string;
  moduleNumber: number;
  /** The highlighted text as selected, trimmed. */
  quote: string;
  /** Which occurrence of the quote in the lesson, from 0. */
  occurrence: number;
  note: string;
  colour: AnnotationColour;
  createdAt: number;
}

export interface StudyStore {
  annotations: Annotation[];
  review: ReviewRecord[];
}

export const STUDY_MIRROR_KEY = 'quillmoor-study';
export const ANNOTATIONS_KEY = 'annotations';
export const REVIEW_RECORDS_KEY = 'reviewRecords';

export function default_study_store(): StudyStore {
  return { annotations: [], review: [] };
}

const is_colour = (v: unknown): v is AnnotationColour =>
  typeof v === 'string' && (ANNOTATION_COLOURS as readonly string[]).includes(v);

export function normalise_annotations(value: unknown): Annotation[] {
  if (!Array.isArray(value)) return [];
  const out: Annotation[] = [];
  for (const item of value) {
    if (!is_plain_object(item)) continue;
    const { courseId, moduleNumber, quote } = item;
    if (typeof courseId !== 'string' || courseId === '') continue;
    if (typeof moduleNumber !== 'number' || !Number.isInteger(moduleNumber)) continue;
    if (typeof quote !== 'string' || quote.trim() === '') continue;
    const occurrence = typeof item.occurrence === 'number' && Number.isInteger(item.occurrence) && item.occurrence > 0 ? item.occurrence : 0;
    out.push({
      id: typeof item.id === 'string' && item.id !== '' ? item.id : `${courseId}-${moduleNumber}-${out.length}`,
      courseId,
      moduleNumber,
      quote: quote.slice(0, QUOTE_LIMIT),
      occurrence,
      note: typeof item.note === 'string' ? item.note : '',
      colour: is_colour(item.colour) ? item.colour : 'yellow',
      createdAt: typeof item.createdAt === 'number' && Number.isFinite(item.createdAt) ? item.createdAt : 0,
    });
  }
  return out;
}

function normalise_study_store(annotations: unknown, review: unknown): StudyStore {
  return { annotations: normalise_annotations(annotations), review: normalise_review_records(review) };
}

/**
 * One window's study store. Loads once (a shared pending load); every operation works on the
 * value current when it runs, so changes started together all land. Writes to the settings
 * file run one after another in the order of the saves, and none is made unless the file was
 * read: a window that could not read the stored lists never writes empty ones over them.
 */
export class StudySession {
  readonly cell = new Cell<StudyStore>(default_study_store());
  private loaded = false;
  private loading: Promise<StudyStore> | null = null;
  /** The one read of the settings file; null when it failed. */
  private file: Promise<StudyStore | null> | null = null;
  private writing: Promise<void> = Promise.resolve();
  private version = 0;

  load(): Promise<StudyStore> {
    if (this.loaded) return Promise.resolve(this.cell.get());
    this.loading ??= this.read().finally(() => {
      this.loading = null;
    });
    return this.loading;
  }

  async save(value: StudyStore): Promise<void> {
    const next = normalise_study_store(value.annotations, value.review);
    this.loaded = true;
    this.version += 1;
    this.cell.publish(next);
    write_mirror(STUDY_MIRROR_KEY, next);
    const store = settings_store();
    if (!store || (await this.read_file()) === null) return;
    this.writing = this.writing.then(async () => {
      try {
        await store.set(ANNOTATIONS_KEY, next.annotations);
        await store.set(REVIEW_RECORDS_KEY, next.review);
        await store.save();
        save_health.succeeded(REVIEW_RECORDS_KEY);
      } catch (error) {
        // The value stays as saved in this window and in the mirror; told and tried again.
        save_health.failed(REVIEW_RECORDS_KEY, error, () => void this.save(this.cell.get()));
      }
    });
    await this.writing;
  }

  /** Loads first when needed, then saves `change` of the value current at that moment. */
  async change(change: (current: StudyStore) => StudyStore): Promise<void> {
    await this.load();
    await this.save(change(this.cell.get()));
  }

  private read_file(): Promise<StudyStore | null> {
    const store = settings_store();
    if (!store) return Promise.resolve(null);
    this.file ??= (async () => {
      try {
        const annotations = await store.get(ANNOTATIONS_KEY);
        const review = await store.get(REVIEW_RECORDS_KEY);
        return normalise_study_store(annotations, review);
      } catch {
        return null;
      }
    })();
    return this.file;
  }

  private async read(): Promise<StudyStore> {
    const version = this.version;
    let value: StudyStore;
    if (settings_store()) {
      value = (await this.read_file()) ?? default_study_store();
    } else {
      const raw = read_mirror(STUDY_MIRROR_KEY);
      value = is_plain_object(raw) ? normalise_study_store(raw.annotations, raw.review) : default_study_store();
    }
    // A save made while this read ran is newer than what was read.
    if (version === this.version) this.cell.publish(value);
    this.loaded = true;
    return this.cell.get();
  }
}

const session = new StudySession();

export const load_study_store = (): Promise<StudyStore> => session.load();
export const save_study_store = (value: StudyStore): Promise<void> => session.save(value);
export const study_store_snapshot = (): StudyStore => session.cell.get();
export const subscribe_study_store = (listener: (value: StudyStore) => void): (() => void) =>
  session.cell.subscribe(listener);

export function add_annotation(annotation: Annotation): Promise<void> {
  return session.change((s) => ({ ...s, annotations: [...s.annotations, annotation] }));
}

export function update_annotation(id: string, fields: Partial<Omit<Annotation, 'id'>>): Promise<void> {
  return session.change((s) => ({
    ...s,
    annotations: s.annotations.map((a) => (a.id === id ? { ...a, ...fields, id } : a)),
  }));
}

export function remove_annotation(id: string): Promise<void> {
  return session.change((s) => ({ ...s, annotations: s.annotations.filter((a) => a.id !== id) }));
}

/** Removes a course's highlights, notes and review records: the course itself is gone for good. */
export function forget_course_study(course_id: string): Promise<void> {
  return session.change((s) => ({
    annotations: s.annotations.filter((a) => a.courseId !== course_id),
    review: s.review.filter((r) => r.courseId !== course_id),
  }));
}

export interface ReviewAnswerInput {
  courseId: string;
  moduleNumber: number;
  questionIndex: number;
  correct: boolean;
  now?: number;
}

/** The answered question's record moves to the end of the list. */
export function record_review_answer(answer: ReviewAnswerInput): Promise<void> {
  const now = answer.now ?? Date.now();
  return session.change((s) => {
    const key = key_of(answer);
    const updated = apply_review_answer(
      s.review.find((r) => key_of(r) === key),
      { ...answer, now },
    );
    return { ...s, review: [...s.review.filter((r) => key_of(r) !== key), updated] };
  });
}

export function use_study_store(): StudyStore {
  return use_cell(session.cell, load_study_store);
}
