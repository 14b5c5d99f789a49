import { useCallback, useEffect, useRef, useState } from 'react';
import { use_window_chat_model } from '../workspace/scoped_model';
import { WindowSettingsDialog } from '../workspace/WindowSettingsDialog';
import { ThemePicker } from './ThemePicker';
import { StudyStart } from '../library/views/study/StudyStart';
import { StudyEditor, type OpenStudyDocument } from '../library/views/study/StudyEditor';
import { get_study_root, read_study_document, start_document_path, study_document_title } from '../library/study/document';
import { StudyCardsDialog } from '../learning/StudyCardsDialog';
import { AiCautionCorner } from '../learning/ai_caution';
import { use_window_theme } from './theme';
import { WindowSurfaces } from './WindowSurfaces';
import { start_param } from '../model/window_mode';
import { on_close_requested, type Unlisten } from '../host';
import { close_current_window } from './window_ops';

export const UNREADABLE_DOCUMENT =
  'That file could not be read as a document. It has been opened empty; the original is still in your folder.';
export const DOCUMENT_NOT_OPENED = 'Could not open that document.';

/** The study window's frame: theme, chat model, the start document, the header and the body. */
export function StudyWindowFrame() {
  use_window_theme();
  const chat_model = use_window_chat_model();
  const [document_open, set_document_open] = useState<OpenStudyDocument | null>(null);
  const [banner, set_banner] = useState('');
  const [dirty, set_dirty] = useState(false);
  const [settings_open, set_settings_open] = useState(false);
  const [cards_open, set_cards_open] = useState(false);
  const close_cards = useCallback(() => set_cards_open(false), []);

  // The open document's path, read by links to it (a "My writing" hit, a card's origin): the
  // document is already on screen with its unsaved changes, so reading the file again would
  // drop the unsaved flag and the confirmation before leaving.
  const open_path = useRef<string | null>(null);
  open_path.current = document_open?.id ?? null;

  const open_document = useCallback(async (path: string) => {
    if (path === open_path.current) return;
    set_banner('');
    let read: Awaited<ReturnType<typeof read_study_document>>;
    try {
      read = await read_study_document(path);
    } catch (error) {
      set_banner(typeof error === 'string' && error !== '' ? error : DOCUMENT_NOT_OPENED);
      set_document_open(null);
      return;
    }
    if (!read.readable) set_banner(UNREADABLE_DOCUMENT);
    set_dirty(false);
    set_document_open({ id: path, title: study_document_title(path), ...read });
  }, []);

  useEffect(() => {
    const doc = start_param('doc');
    if (doc.trim() === '') return;
    void get_study_root().then((root) => {
      const path = start_document_path(doc, root);
      if (path !== null) void open_document(path);
      else set_banner(DOCUMENT_NOT_OPENED);
    });
  }, [open_document]);

  useEffect(() => {
    if (!dirty) return;
    const ask = (event: BeforeUnloadEvent): void => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    // The window manager's close waits while the text on screen has not reached the file: the
    // page closes the window itself once the last save is written.
    let off: Unlisten | undefined;
    let active = true;
    void on_close_requested(() => void close_current_window()).then((unlisten) => {
      if (active) off = unlisten;
      else unlisten();
    });
    return () => {
      window.removeEventListener('beforeunload', ask);
      active = false;
      off?.();
    };
  }, [dirty]);

  return (
    <div className="ws-view is-standalone study-window" data-chat-model={chat_model}>
      <WindowSurfaces />
      <header className="ws-header study-header">
        <h1 className="app-title">{document_open ? 'Study' : 'No document open'}</h1>
        {document_open && (
          <button
            type="button"
            className="app-btn"
            onClick={() => {
              set_document_open(null);
              set_dirty(false);
            }}
          >
            All documents
          </button>
        )}
        <button type="button" className="app-btn" onClick={() => set_cards_open(true)}>
          Flash Cards
        </button>
        <button type="button" className="app-btn" onClick={() => set_settings_open(true)}>
          Settings
        </button>
      </header>
      {banner && (
        <p className="study-banner" role="status">
          {banner}
        </p>
      )}
      {document_open ? (
        <StudyEditor
          key={document_open.id}
          document={document_open}
          on_dirty={set_dirty}
          chat_model={chat_model}
          on_open={(path) => void open_document(path)}
        />
      ) : (
        <StudyStart on_open={(path) => void open_document(path)} />
      )}
      <StudyCardsDialog
        open={cards_open}
        onClose={close_cards}
        model={chat_model}
        origin={{ documentId: document_open?.id ?? '', documentTitle: document_open?.title ?? 'Study cards' }}
      />
      <AiCautionCorner />
      {settings_open && <WindowSettingsDialog theme_control={<ThemePicker />} on_close={() => set_settings_open(false)} />}
    </div>
  );
}
