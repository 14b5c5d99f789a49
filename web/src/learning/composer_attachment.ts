// The composer's attached file, one per learning window: attaching from the file chooser or a
// drop (the desktop shell reports dropped paths; a plain browser hands the file itself), the
// "Reading file…" flag, the notice under the composer, and the dragging flag behind the drop
// overlay. The question that sends the file takes it out with `take_attachment`.

import { error_text } from '../generation/generation_calls';
import { in_desktop_shell, invoke, listen, type Unlisten } from '../host';
import { Cell } from '../model/settings_store';
import { mime_for_file_name, read_attachment, type PendingAttachment } from './attachments';

export interface AttachmentState {
  pending: PendingAttachment | null;
  reading: boolean;
  notice: string;
  dragging: boolean;
}

/** What the attachment needs to know of the window around it. */
export interface AttachmentContext {
  /** Whether the active tab shows a general chat or a module, the only views that take files. */
  accepts_files(): boolean;
  /** The note for an attached picture: empty when the tab's model reads images. */
  picture_notice(): string;
}

export const OPEN_A_CHAT_FIRST = 'Open a chat or a module first, then drop the file.';

interface DroppedFile {
  name: string;
  contents: number[];
}

const DRAG_EVENTS = ['webview:drag-enter', 'webview:drag-over', 'webview:drag-leave', 'webview:drag-drop'] as const;

export class ComposerAttachment {
  readonly state = new Cell<AttachmentState>({ pending: null, reading: false, notice: '', dragging: false });

  constructor(private readonly context: AttachmentContext) {}

  private patch(change: Partial<AttachmentState>): void {
    this.state.publish({ ...this.state.get(), ...change });
  }

  async attach_file(file: File | null | undefined, path?: string | null): Promise<void> {
    if (!file) return;
    this.patch({ notice: '', reading: true });
    try {
      const read = await read_attachment(file, path);
      if (!read.extraction.supported) this.patch({ notice: read.extraction.note });
      else this.patch({ pending: read, notice: read.isImage ? this.context.picture_notice() : '' });
    } catch (error) {
      this.patch({ notice: error_text(error, 'Could not read that file.') });
    } finally {
      this.patch({ reading: false });
    }
  }

  clear_attachment(): void {
    this.patch({ pending: null, notice: '' });
  }

  /** The pending attachment, taken out of the composer for a question or a grading request. */
  take_attachment(): PendingAttachment | null {
    const { pending } = this.state.get();
    if (pending) this.patch({ pending: null });
    return pending;
  }

  set_dragging(dragging: boolean): void {
    if (this.state.get().dragging !== dragging) this.patch({ dragging });
  }

  async attach_dropped_paths(paths: readonly string[]): Promise<void> {
    const path = paths[0];
    if (path === undefined) return;
    if (!this.context.accepts_files()) {
      this.patch({ notice: OPEN_A_CHAT_FIRST });
      return;
    }
    try {
      const dropped = await invoke<DroppedFile>('read_dropped_file', { path });
      const file = new File([Uint8Array.from(dropped.contents)], dropped.name, { type: mime_for_file_name(dropped.name) });
      await this.attach_file(file, path);
      const others = paths.length - 1;
      if (others > 0)
        this.patch({ notice: `Attached ${dropped.name}; one file at a time — drop the other ${others === 1 ? 'one' : others} after this.` });
    } catch (error) {
      this.patch({ notice: error_text(error, "Couldn't read the dropped file.") });
    }
  }

  /** The page's own drop event, outside the desktop shell; inside it the shell reports the drop. */
  attach_browser_drop(event: Pick<DragEvent, 'preventDefault' | 'dataTransfer'>): void {
    if (in_desktop_shell()) return;
    event.preventDefault();
    this.set_dragging(false);
    const file = event.dataTransfer?.files?.[0];
    if (!file) return;
    if (!this.context.accepts_files()) {
      this.patch({ notice: OPEN_A_CHAT_FIRST });
      return;
    }
    void this.attach_file(file);
  }

  /**
   * Follows the shell's drag-and-drop events of this window's web view. The returned function
   * ends the subscription; one still being set up when it is called ends as soon as it is.
   */
  listen_to_drops(): () => void {
    let ended = false;
    const offs: Unlisten[] = [];
    for (const name of DRAG_EVENTS) {
      void listen<{ paths?: unknown }>(name, (e) => {
        if (name === 'webview:drag-drop') {
          this.set_dragging(false);
          const paths = Array.isArray(e.payload?.paths) ? e.payload.paths.filter((p): p is string => typeof p === 'string') : [];
          void this.attach_dropped_paths(paths);
        } else {
          this.set_dragging(name !== 'webview:drag-leave');
        }
      }).then((off) => (ended ? off() : offs.push(off)));
    }
    return () => {
      ended = true;
      for (const off of offs.splice(0)) off();
    };
  }
}
