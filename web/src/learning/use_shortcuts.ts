/** The window's keyboard shortcuts: one capture-phase key listener that runs bound commands. */
import { useEffect, useRef } from 'react';
import { capturing_row, chord_from_event, command_for_chord, is_typing_target, type Bindings } from './shortcuts';

/** Runs the command bound to a key press; whether it ran one. */
export function dispatch_shortcut(event: KeyboardEvent, bindings: Bindings, run: (id: string) => void): boolean {
  if (event.repeat) return false;
  // A row of the shortcut table is taking this press as its new chord.
  if (capturing_row.get() !== null) return false;
  const chord = chord_from_event(event);
  if (chord === null || is_typing_target(event.target, chord)) return false;
  const id = command_for_chord(chord, bindings);
  if (id === null) return false;
  event.preventDefault();
  event.stopPropagation();
  run(id);
  return true;
}

/** Installs the listener for the window's life; it always uses the latest bindings and handler. */
export function use_shortcuts(bindings: Bindings, handler: (id: string) => void): void {
  const latest = useRef({ bindings, handler });
  latest.current = { bindings, handler };
  useEffect(() => {
    const on_key = (event: KeyboardEvent): void => {
      dispatch_shortcut(event, latest.current.bindings, latest.current.handler);
    };
    window.addEventListener('keydown', on_key, true);
    return () => window.removeEventListener('keydown', on_key, true);
  }, []);
}
