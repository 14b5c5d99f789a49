// Whether this window's saves are reaching the disk: a failed save is told to the learner in
// one sentence that stays until that store saves again, and is retried on its own with a
// growing pause (and by the store's next change, which saves anyway).

/** A value with listeners (the settings stores' Cell would import this file back). */
class Shown<T> {
  private readonly listeners = new Set<(value: T) => void>();
  constructor(private value: T) {}
  get(): T {
    return this.value;
  }
  publish(value: T): void {
    this.value = value;
    for (const listener of [...this.listeners]) listener(value);
  }
  subscribe(listener: (value: T) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }
}

/** The first retry comes this long after a failure; each later one waits twice as long, up to the cap. */
export const FIRST_RETRY_MS = 2_000;
export const LONGEST_RETRY_MS = 60_000;

/** Error texts of the disk, SQLite and the settings store, in the learner's words; the first match wins. */
const REASONS: [RegExp, string][] = [
  [/disk is full|no space left|ENOSPC|SQLITE_FULL|quota/i, 'the disk is full'],
  [/(document|file) is read-only/i, 'the document is read-only'],
  [/read-only|readonly|EROFS|EACCES|permission denied|access is denied|not permitted/i, 'the disk cannot be written to'],
  [/malformed|not a database|damaged|corrupt/i, 'the library file is damaged'],
  [/disk I\/O error|input\/output error|EIO\b/i, 'the disk could not be written'],
  [/file too large|EFBIG|too big/i, 'the file has grown too large for the disk'],
];

/** Why a save failed, in plain words: a known cause named, else the error's own text. */
export function plain_save_reason(error: unknown): string {
  const text =
    error instanceof Error ? error.message : typeof error === 'string' ? error : error == null ? '' : String(error);
  for (const [pattern, reason] of REASONS) if (pattern.test(text)) return reason;
  const own = text.trim().replace(/[.\s]+$/, '');
  return own === '' ? 'the save did not go through' : own.charAt(0).toLowerCase() + own.slice(1);
}

export function unsaved_sentence(reason: string): string {
  return `Your last changes are not saved: ${reason}.`;
}

/** The pause before retry number `attempt` (1 for the first). */
export function retry_pause_ms(attempt: number): number {
  return Math.min(LONGEST_RETRY_MS, FIRST_RETRY_MS * 2 ** Math.max(0, attempt - 1));
}

interface Failing {
  reason: string;
  retry: () => void;
  attempts: number;
  timer: ReturnType<typeof setTimeout> | null;
}

/** The failing stores of one window (the learning workspace, each settings key) and their retries. */
export class SaveHealth {
  /** The sentence to show, or null while every save goes through. */
  readonly sentence = new Shown<string | null>(null);
  private readonly failing = new Map<string, Failing>();

  /** A save of `store` failed; `retry` saves its current value again. */
  failed(store: string, error: unknown, retry: () => void): void {
    const known = this.failing.get(store);
    if (known?.timer != null) clearTimeout(known.timer);
    const entry: Failing = { reason: plain_save_reason(error), retry, attempts: (known?.attempts ?? 0) + 1, timer: null };
    entry.timer = setTimeout(() => {
      entry.timer = null;
      entry.retry();
    }, retry_pause_ms(entry.attempts));
    this.failing.set(store, entry);
    this.tell();
  }

  /** A save of `store` went through: its sentence goes and its retries stop. */
  succeeded(store: string): void {
    const known = this.failing.get(store);
    if (!known) return;
    if (known.timer !== null) clearTimeout(known.timer);
    this.failing.delete(store);
    this.tell();
  }

  /** Whether some change this window holds is not on disk. */
  has_unsaved(): boolean {
    return this.failing.size > 0;
  }

  /** Retries every failing store now (the learner asked to, or is about to close). */
  retry_now(): void {
    for (const entry of this.failing.values()) {
      if (entry.timer !== null) clearTimeout(entry.timer);
      entry.timer = null;
      entry.retry();
    }
  }

  /** Forgets every failing store and stops its retries (a test's fresh start). */
  reset(): void {
    for (const entry of this.failing.values()) if (entry.timer !== null) clearTimeout(entry.timer);
    this.failing.clear();
    this.tell();
  }

  private tell(): void {
    // The newest failure speaks for all: its reason is the likeliest to be the current one.
    const last = [...this.failing.values()].pop();
    this.sentence.publish(last ? unsaved_sentence(last.reason) : null);
  }
}

/** This window's saves. */
export const save_health = new SaveHealth();

/** The warning before a window with unsaved changes closes; the learner may close anyway. */
export const CLOSE_WITH_UNSAVED = 'Your last changes are not saved. Close the window anyway?';

/** The question shown while a close waits for the learner's answer, or null. */
export const close_question = new Shown<string | null>(null);
let answer_close: ((close: boolean) => void) | null = null;

/**
 * Whether the window may close: at once when nothing is unsaved; otherwise one last save is
 * tried and the learner is asked (the window's view shows `close_question`) until `answer`.
 */
export function may_close_window(): Promise<boolean> {
  if (!save_health.has_unsaved()) return Promise.resolve(true);
  save_health.retry_now();
  answer_close?.(false);
  return new Promise((resolve) => {
    answer_close = (close) => {
      answer_close = null;
      close_question.publish(null);
      resolve(close);
    };
    close_question.publish(CLOSE_WITH_UNSAVED);
  });
}

/** The learner's answer to the close question. */
export function answer_close_question(close: boolean): void {
  answer_close?.(close);
}
