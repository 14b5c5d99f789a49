// The redraw control under a generated picture: one button that opens a short form for an
// optional note on what to change.

import { useEffect, useRef, useState, type FormEvent } from 'react';

export interface RedrawButtonProps {
  /** Regenerates the picture with the trimmed note; a rejection is shown in the form. */
  onRetry: (note: string) => Promise<void>;
  label?: string;
}

export function RedrawButton({ onRetry, label = 'Retry' }: RedrawButtonProps) {
  const [open, set_open] = useState(false);
  const [note, set_note] = useState('');
  const [busy, set_busy] = useState(false);
  const [error, set_error] = useState('');
  const input = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    if (open) input.current?.focus();
  }, [open]);

  if (!open) {
    return (
      <button type="button" className="picture-retry-btn" title="Redraw this picture, optionally with a note on what to change" onClick={() => set_open(true)}>
        ↻ {label}
      </button>
    );
  }

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    set_busy(true);
    set_error('');
    try {
      await onRetry(note.trim());
      set_open(false);
      set_note('');
    } catch (failure) {
      set_error(failure instanceof Error ? failure.message : String(failure));
    } finally {
      set_busy(false);
    }
  };

  return (
    <form className="picture-retry" onSubmit={(e) => void submit(e)}>
      <input
        ref={input}
        className="picture-retry-input"
        type="text"
        maxLength={300}
        placeholder="What should change? (optional — e.g. wider view, at dusk, less smoke)"
        value={note}
        disabled={busy}
        onChange={(e) => set_note(e.target.value)}
      />
      <button type="submit" disabled={busy}>
        {busy ? 'Redrawing…' : 'Redraw'}
      </button>
      <button
        type="button"
        disabled={busy}
        onClick={() => {
          set_open(false);
          set_error('');
        }}
      >
        Cancel
      </button>
      {error && (
        <p className="picture-retry-error" role="alert">
          {error}
        </p>
      )}
    </form>
  );
}

/** The name the lesson view and the chat's file card use. */
export const PictureRetry = RedrawButton;
