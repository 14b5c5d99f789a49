import { useEffect, useState, useSyncExternalStore } from 'react';
import { answer_close_question, close_question, save_health } from '../model/save_health';
import { workspace_session, type LibraryState } from '../model/workspace_store';
import { error_text } from '../host/invoke';
import { quit_all_windows } from './window_ops';

function use_save_problem(): string | null {
  return useSyncExternalStore(
    (notify) => save_health.sentence.subscribe(notify),
    () => save_health.sentence.get(),
  );
}

function use_close_question(): string | null {
  return useSyncExternalStore(
    (notify) => close_question.subscribe(notify),
    () => close_question.get(),
  );
}

function use_library_state(): LibraryState {
  return useSyncExternalStore(
    (notify) => workspace_session.library.subscribe(notify),
    () => workspace_session.library.get(),
  );
}

const file_name = (path: string): string => path.split(/[\\/]/).pop() ?? path;

/**
 * What this window tells the learner about saving: a save that did not reach the disk (until one
 * does), and in a learning window a library that could not be read, with what can be done.
 * Leaving or reloading the window while something is unsaved asks first.
 */
export function SaveProblems({ learning }: { learning: boolean }) {
  const problem = use_save_problem();
  const library = use_library_state();
  const closing = use_close_question();
  const [busy, set_busy] = useState(false);
  const [failure, set_failure] = useState<string | null>(null);

  useEffect(() => {
    const ask = (event: BeforeUnloadEvent): void => {
      if (!save_health.has_unsaved()) return;
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    return () => window.removeEventListener('beforeunload', ask);
  }, []);

  const keep_working = async (): Promise<void> => {
    set_busy(true);
    set_failure(null);
    try {
      await workspace_session.keep_working_from_copy();
    } catch (error) {
      set_failure(error_text(error));
    } finally {
      set_busy(false);
    }
  };

  return (
    <div className="save-problems">
      {problem && (
        <p className="save-problem" role="alert">
          {problem}
        </p>
      )}
      {closing && (
        <div className="save-problem" role="alertdialog" aria-label="Unsaved changes">
          <p>{closing}</p>
          <div className="save-problem-actions">
            <button type="button" autoFocus onClick={() => answer_close_question(false)}>
              Keep the window open
            </button>
            <button type="button" onClick={() => answer_close_question(true)}>
              Close anyway
            </button>
          </div>
        </div>
      )}
      {learning && library && 'unreadable' in library && (
        <div className="save-problem" role="alert">
          <p>
            Your library could not be read ({library.unreadable}). Tessellon has not written over it; this window
            shows the copy it kept.
          </p>
          <p>
            Keep working from this copy to set the damaged library file aside, unchanged, and save this copy as your
            library; or quit and leave everything as it is.
          </p>
          <div className="save-problem-actions">
            <button type="button" disabled={busy} onClick={() => void keep_working()}>
              Keep working from this copy
            </button>
            <button type="button" disabled={busy} onClick={() => void quit_all_windows()}>
              Quit
            </button>
          </div>
          {failure && <p>{failure}</p>}
        </div>
      )}
      {learning && library && 'set_aside' in library && library.set_aside && (
        <p className="save-problem-note" role="status">
          The damaged library was kept as {file_name(library.set_aside)} in Tessellon's data folder; this window's copy
          is now your library.
        </p>
      )}
    </div>
  );
}
