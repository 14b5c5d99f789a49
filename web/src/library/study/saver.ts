import { error_text } from '../../host/invoke';
import type { StudyNode, StudySaved, StudySidecar } from './document';
import { save_health } from '../../model/save_health';

export const SAVE_PAUSE_MS = 1200;
export const SNAPSHOT_EVERY_MS = 90_000;
export const SAVE_FAILED = 'Could not save. Your text is still on screen.';
export const CHANGED_OUTSIDE = 'This document was changed outside Tessellon; the other version is in History.';

export type SaveStatus =
  | { kind: 'clean'; at: number; changed_outside?: true }
  | { kind: 'saving' }
  | { kind: 'dirty' }
  | { kind: 'failed'; message: string };

/**
 * The editor's document as the saver holds it: the editor's own immutable document, whose
 * comparison with the last saved one stops at the first shared block, so the check on every key
 * does not grow with the document. A plain document is compared as JSON text.
 */
export interface StudyText {
  toJSON(): unknown;
  eq(other: StudyText): boolean;
}

/** A plain editor document as a StudyText. */
export function json_text(doc: StudyNode): StudyText {
  let text: string | undefined;
  const own = (): string => (text ??= JSON.stringify(doc));
  const held: StudyText & { json_text: () => string } = {
    toJSON: () => doc,
    json_text: own,
    eq: (other) => other === held || own() === ('json_text' in other ? (other as typeof held).json_text() : JSON.stringify(other.toJSON())),
  };
  return held;
}

function as_text(doc: StudyNode | StudyText): StudyText {
  return typeof (doc as StudyText).eq === 'function' ? (doc as StudyText) : json_text(doc as StudyNode);
}

export interface StudySaverOptions {
  doc: StudyNode | StudyText;
  sidecar: StudySidecar;
  /** False when the file did not read as a document: its first write then keeps the original as a version. */
  readable: boolean;
  /** Writes the document file; answers the time of the save (and whether another program had changed the file). */
  write: (doc: StudyNode, sidecar: StudySidecar, snapshot: boolean) => Promise<number | StudySaved>;
  now?: () => number;
  on_status?: (status: SaveStatus) => void;
  on_dirty?: (dirty: boolean) => void;
}

/**
 * Saving of one open document: a write 1,200 ms after the last change, a version kept at most
 * every 90 seconds, and a last write when the document closes. Side data travels with every write.
 */
export class StudySaver {
  private current: StudyText;
  private saved: StudyText;
  private sidecar: StudySidecar;
  private side_changed = false;
  private last_snapshot: number;
  private written_once = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private status_value: SaveStatus;
  private readonly options: StudySaverOptions;
  private readonly now: () => number;
  /** This document's name among the window's failing saves. */
  private outside_untold = false;
  private readonly health_key = `study-document-${Math.random().toString(36).slice(2)}`;

  constructor(options: StudySaverOptions) {
    this.options = options;
    this.now = options.now ?? Date.now;
    this.current = as_text(options.doc);
    this.saved = this.current;
    this.sidecar = options.sidecar;
    this.last_snapshot = this.now();
    this.written_once = options.readable;
    this.status_value = { kind: 'clean', at: this.now() };
  }

  get status(): SaveStatus {
    return this.status_value;
  }

  get side(): StudySidecar {
    return this.sidecar;
  }

  /** The editor's content changed. */
  change(doc: StudyNode | StudyText): void {
    this.current = as_text(doc);
    if (this.current.eq(this.saved)) return;
    if (this.status_value.kind !== 'dirty') this.set_status({ kind: 'dirty' });
    this.options.on_dirty?.(true);
    this.cancel_timer();
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.save();
    }, SAVE_PAUSE_MS);
  }

  /**
   * New side data. With `now`, it is written at once with the current text; otherwise it goes with
   * the next write, without marking the document unsaved.
   */
  set_side(sidecar: StudySidecar, now = false): Promise<void> {
    this.sidecar = sidecar;
    this.side_changed = true;
    return now ? this.save_now() : Promise.resolve();
  }

  /** Saves the current text at once (Ctrl+S, or side data that must reach the file now). */
  save_now(): Promise<void> {
    this.cancel_timer();
    return this.save();
  }

  /** Whether closing now would write anything. */
  get has_unwritten(): boolean {
    return !this.current.eq(this.saved) || this.side_changed;
  }

  /** The document is closing: cancel the pending write and write what has not reached the file. */
  close(): Promise<void> {
    this.cancel_timer();
    if (!this.has_unwritten) return Promise.resolve();
    return this.write(this.current, this.first_write_snapshot(), false);
  }

  /**
   * Replaces the text (a restored version or an imported file): the current text is first written
   * with a version kept, so History holds what the file held; then `put` places the new text in
   * the editor (answering the document as the editor now holds it) and the new text is saved.
   * When the text on screen had not reached the file, that first write's version is of the older
   * file, so the write of the new text keeps a version too: the text on screen is never lost.
   */
  async replace(doc: StudyNode, put: (doc: StudyNode) => StudyText | void): Promise<void> {
    this.cancel_timer();
    const unsaved_text = !this.current.eq(this.saved);
    await this.write(this.current, true, true);
    if (this.status_value.kind === 'failed') return;
    this.current = put(doc) ?? json_text(doc);
    return this.write(this.current, unsaved_text || this.snapshot_due(), true);
  }

  private save(): Promise<void> {
    return this.write(this.current, this.snapshot_due() || this.first_write_snapshot(), true);
  }

  private snapshot_due(): boolean {
    return this.now() - this.last_snapshot >= SNAPSHOT_EVERY_MS;
  }

  private first_write_snapshot(): boolean {
    return !this.written_once;
  }

  private async write(text: StudyText, snapshot: boolean, show_status: boolean): Promise<void> {
    const sidecar = this.sidecar;
    if (show_status) this.set_status({ kind: 'saving' });
    try {
      const reply = await this.options.write(text.toJSON() as StudyNode, sidecar, snapshot);
      const { at, changed_outside } = typeof reply === 'number' ? { at: reply, changed_outside: false } : reply;
      save_health.succeeded(this.health_key);
      this.written_once = true;
      if (snapshot) this.last_snapshot = this.now();
      this.saved = text;
      if (this.sidecar === sidecar) this.side_changed = false;
      // Told with the next clean status, even when this write showed none.
      if (changed_outside) this.outside_untold = true;
      if (this.current.eq(this.saved)) {
        this.set_status(this.outside_untold ? { kind: 'clean', at, changed_outside: true } : { kind: 'clean', at });
        this.outside_untold = false;
        this.options.on_dirty?.(false);
      } else if (show_status) {
        this.set_status({ kind: 'dirty' });
      }
    } catch (reason) {
      const message = typeof reason === 'string' && reason !== '' ? error_text(reason) : SAVE_FAILED;
      if (show_status) this.set_status({ kind: 'failed', message });
      // Told in the window's line too, and tried again on its own with a growing pause.
      save_health.failed(this.health_key, reason, () => void this.save_now());
    }
  }

  private cancel_timer(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  private set_status(status: SaveStatus): void {
    this.status_value = status;
    this.options.on_status?.(status);
  }
}
