import { useCallback, useEffect, useState } from 'react';
import { in_desktop_shell, invoke } from '../host';
import { use_window_chat_model } from '../workspace/scoped_model';
import { WindowSettingsDialog } from '../workspace/WindowSettingsDialog';
import { ThemePicker } from './ThemePicker';
import {
  StudyEditorPlaceholder,
  StudyStartPlaceholder,
  type StudyDocumentView,
} from './placeholders';
import { StudyCardsDialog } from '../learning/StudyCardsDialog';
import { use_window_theme } from './theme';
import { WindowSurfaces } from './WindowSurfaces';
import { start_param } from '../model/window_mode';

export const UNREADABLE_DOCUMENT =
  'That file could not be read as a document. It has been opened empty; the original is still in your folder.';
export const DOCUMENT_NOT_OPENED = 'Could not open that document.';

const EMPTY_BODY = { type: 'doc', content: [{ type: 'paragraph' }] };
const STYLES = ['apa', 'mla', 'chicago'] as const;

/** The document's title: the path after its last "/", without a final ".tesdoc" in any case. */
export function study_document_title(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1).replace(/\.tesdoc$/i, '');
}

/**
 * The parts of a document file the frame needs: the editor body when it is one (else the empty
 * document, unreadable) and the citation style.
 */
export function read_study_text(text: string): { body: unknown; style: StudyDocumentView['style']; readable: boolean } {
  let file: unknown;
  try {
    file = JSON.parse(text);
  } catch {
    return { body: EMPTY_BODY, style: 'apa', readable: false };
  }
  const record = typeof file === 'object' && file !== null ? (file as Record<string, unknown>) : {};
  const body = record.body as { type?: unknown; content?: unknown } | null | undefined;
  const readable = typeof body === 'object' && body !== null && body.type === 'doc' && Array.isArray(body.content);
  if (!readable) return { body: EMPTY_BODY, style: 'apa', readable: false };
  const sidecar = record.sidecar as { style?: unknown } | null | undefined;
  const stored = typeof sidecar === 'object' && sidecar !== null && !Array.isArray(sidecar) ? sidecar.style : undefined;
  const style = STYLES.find((s) => s === stored) ?? 'apa';
  return { body, style, readable: true };
}

/** The study window's frame: theme, chat model, the start document, the header and the body. */
export function StudyWindowFrame() {
  use_window_theme();
  const chat_model = use_window_chat_model();
  const [document_open, set_document_open] = useState<StudyDocumentView | null>(null);
  const [banner, set_banner] = useState('');
  const [dirty, set_dirty] = useState(false);
  const [settings_open, set_settings_open] = useState(false);
  const [cards_open, set_cards_open] = useState(false);
  const close_cards = useCallback(() => set_cards_open(false), []);

  const open_document = useCallback(async (path: string) => {
    if (!in_desktop_shell()) return;
    set_banner('');
    let text: string;
    try {
      text = await invoke<string>('read_study_file', { path });
    } catch (error) {
      set_banner(typeof error === 'string' && error !== '' ? error : DOCUMENT_NOT_OPENED);
      set_document_open(null);
      return;
    }
    const read = read_study_text(typeof text === 'string' ? text : '');
    if (!read.readable) set_banner(UNREADABLE_DOCUMENT);
    set_dirty(false);
    set_document_open({ id: path, title: study_document_title(path), body: read.body, style: read.style });
  }, []);

  useEffect(() => {
    const doc = start_param('doc');
    if (doc.trim() !== '') void open_document(doc);
  }, [open_document]);

  useEffect(() => {
    if (!dirty) return;
    const ask = (event: BeforeUnloadEvent): void => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    return () => window.removeEventListener('beforeunload', ask);
  }, [dirty]);

  return (
    <div className="ws-view is-standalone study-window" data-chat-model={chat_model}>
      <WindowSurfaces />
      <header className="study-header">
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
        <StudyEditorPlaceholder key={document_open.id} document={document_open} on_dirty={set_dirty} />
      ) : (
        <StudyStartPlaceholder on_open={(path) => void open_document(path)} />
      )}
      <StudyCardsDialog
        open={cards_open}
        onClose={close_cards}
        model={chat_model}
        origin={{ documentId: document_open?.id ?? '', documentTitle: document_open?.title ?? 'Study cards' }}
      />
      {settings_open && <WindowSettingsDialog theme_control={<ThemePicker />} on_close={() => set_settings_open(false)} />}
    </div>
  );
}
