import { error_text } from '../../host/invoke';
import type { StudyNode, StudySidecar } from './document';

export const SAVE_PAUSE_MS = 1200;
export const SNAPSHOT_EVERY_MS = 90_000;
export const SAVE_FAILED = 'Could not save. Your text is still on screen.';

export type SaveStatus =
  | { kind: 'clean'; at: number }
  | { kind: 'saving' }
  | { kind: 'dirty' }
  | { kind: 'failed'; message: string };

export interface StudySaverOptions {
  doc: StudyNode;
  sidecar: StudySidecar;
  /** False when the file did not read as a document: its first write then keeps the original as a version. */
  readable: boolean;
  /** Writes the document file; answers the time of the save. */
  write: (doc: StudyNode, sidecar: StudySidecar, snapshot: boolean) => Promise<number>;
  now?: () => number;
  on_status?: (status: SaveStatus) => void;
  on_dirty?: (dirty: boolean) => void;
}

/**
 * Saving of one open document: a write 1,200 ms after the last change, a version kept at most
 * every 90 seconds, and a last write when the document closes. Side data travels with every write.
 */
export class StudySaver {
  private current: string;
  private saved: string;
  private sidecar: StudySidecar;
  private side_changed = false;
  private last_snapshot: number;
  private written_once = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private status_value: SaveStatus;
  private readonly options: StudySaverOptions;
  private readonly now: () => number;

  constructor(options: StudySaverOptions) {
    this.options = options;
    this.now = options.now ?? Date.now;
    this.current = JSON.stringify(options.doc);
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
  change(doc: StudyNode): void {
    this.current = JSON.stringify(doc);
    if (this.current === this.saved) return;
    this.set_status({ kind: 'dirty' });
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
    return this.current !== this.saved || this.side_changed;
  }

  /** The document is closing: cancel the pending write and write what has not reached the file. */
  close(): Promise<void> {
    this.cancel_timer();
    if (!this.has_unwritten) return Promise.resolve();
    return this.write(JSON.parse(this.current) as StudyNode, this.first_write_snapshot(), false);
  }

  /**
   * Replaces the text (a restored version or an imported file): the current text is first written
   * with a version kept, so History holds it; then `put` places the new text in the editor and
   * the new text is saved the ordinary way.
   */
  async replace(doc: StudyNode, put: (doc: StudyNode) => void): Promise<void> {
    this.cancel_timer();
    await this.write(JSON.parse(this.current) as StudyNode, true, true);
    if (this.status_value.kind === 'failed') return;
    put(doc);
    this.current = JSON.stringify(doc);
    await this.save();
  }

  private save(): Promise<void> {
    const due = this.now() - this.last_snapshot >= SNAPSHOT_EVERY_MS;
    return this.write(JSON.parse(this.current) as StudyNode, due || this.first_write_snapshot(), true);
  }

  private first_write_snapshot(): boolean {
    return !this.written_once;
  }

  private async write(doc: StudyNode, snapshot: boolean, show_status: boolean): Promise<void> {
    const text = JSON.stringify(doc);
    const sidecar = this.sidecar;
    if (show_status) this.set_status({ kind: 'saving' });
    try {
      const at = await this.options.write(doc, sidecar, snapshot);
      this.written_once = true;
      if (snapshot) this.last_snapshot = this.now();
      this.saved = text;
      if (this.sidecar === sidecar) this.side_changed = false;
      if (this.current === this.saved) {
        this.set_status({ kind: 'clean', at });
        this.options.on_dirty?.(false);
      } else if (show_status) {
        this.set_status({ kind: 'dirty' });
      }
    } catch (reason) {
      const message = typeof reason === 'string' && reason !== '' ? error_text(reason) : SAVE_FAILED;
      if (show_status) this.set_status({ kind: 'failed', message });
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
