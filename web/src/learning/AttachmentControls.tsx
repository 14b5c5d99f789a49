// The composer's attachment controls: the hidden file input with its attach button, the row
// showing the pending file (or "Reading file…") and the notice, and the window-wide drop overlay.

import { useRef } from 'react';
import { ATTACH_ACCEPT, type PendingAttachment } from './attachments';
import { icon_frame } from './icon_frame';

const paper_clip = (size: number) =>
  icon_frame(size, undefined, <path d="M21 11.5 12.5 20a5 5 0 0 1-7-7l9-9a3.5 3.5 0 0 1 5 5l-9 9a2 2 0 0 1-3-3l8-8" />);

export const ATTACH_BUTTON_NAME = 'Attach work — PDF, Word, Excel, PowerPoint, text, code, or an image';

/** The hidden file input and, when `showButton`, the button that opens its chooser. */
export function AttachControl({ showButton, reading, onFile }: { showButton: boolean; reading: boolean; onFile(file: File | null): void }) {
  const input = useRef<HTMLInputElement | null>(null);
  return (
    <>
      <input
        ref={input}
        type="file"
        className="composer-file-input"
        accept={ATTACH_ACCEPT}
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0] ?? null;
          // Reset, so choosing the same file again is a change too.
          e.target.value = '';
          onFile(file);
        }}
      />
      {showButton && (
        <button
          type="button"
          className="icon-action composer-attach"
          aria-label={ATTACH_BUTTON_NAME}
          title="Attach work"
          disabled={reading}
          onClick={() => input.current?.click()}
        >
          {paper_clip(18)}
        </button>
      )}
    </>
  );
}

/** The pending file as a chip with its note and a remove button, or "Reading file…"; then the notice. */
export function AttachmentRow({
  pending,
  reading,
  notice,
  onRemove,
}: {
  pending: PendingAttachment | null;
  reading: boolean;
  notice: string;
  onRemove(): void;
}) {
  return (
    <div className="composer-attachment" aria-live="polite">
      {reading ? (
        <span className="composer-attachment-reading">Reading file…</span>
      ) : (
        pending && (
          <span className="attachment-chip">
            <span className="attachment-chip-name">{pending.attachment.filename}</span>
            <span className="attachment-chip-note">{pending.extraction.note}</span>
            <button type="button" className="attachment-chip-remove" aria-label="Remove attachment" onClick={onRemove}>
              ×
            </button>
          </span>
        )
      )}
      {notice && <p className="composer-attachment-notice">{notice}</p>}
    </div>
  );
}

/** Shown while files are dragged over the window. */
export function DropOverlay({ accepts }: { accepts: boolean }) {
  return (
    <div className="drop-overlay" aria-hidden="true">
      <div className="drop-overlay-card">
        {paper_clip(32)}
        <span>{accepts ? 'Drop to attach' : 'Open a chat or a module first'}</span>
      </div>
    </div>
  );
}
