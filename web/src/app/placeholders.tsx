/**
 * Stand-ins for views that arrive with their own features: each takes the props its real view
 * will take from the window frames, so the frames do not change when the view arrives.
 */
import { ThemePicker } from './ThemePicker';

/** Stand-in for the workspace view in its stand-alone form. */
export function WorkspaceViewPlaceholder({
  chat_model,
  on_settings,
}: {
  chat_model: string;
  on_close: () => void;
  on_settings: () => void;
}) {
  return (
    <section className="ws-view is-standalone" aria-label="Workspace" data-chat-model={chat_model}>
      <button type="button" className="app-btn" onClick={on_settings}>
        Settings
      </button>
    </section>
  );
}

/** Stand-in for the secondary windows' settings panel; the theme list is the page shell's own. */
export function SecondarySettingsPlaceholder({ on_close }: { on_close: () => void }) {
  return (
    <section className="settings-stack" aria-label="Window settings">
      <ThemePicker />
      <button type="button" className="app-btn" onClick={on_close}>
        Close settings
      </button>
    </section>
  );
}

export interface StudyDocumentView {
  id: string;
  title: string;
  body: unknown;
  style: 'apa' | 'mla' | 'chicago';
}

/** Stand-in for the study document editor. */
export function StudyEditorPlaceholder({ document }: { document: StudyDocumentView; on_dirty: (dirty: boolean) => void }) {
  return (
    <section className="study-editor" aria-label="Document" data-document={document.id}>
      <h2 className="app-title">{document.title}</h2>
    </section>
  );
}

/** Stand-in for the study window's document start screen. */
export function StudyStartPlaceholder(_: { on_open: (path: string) => void }) {
  return <section className="study-start" aria-label="Documents" />;
}
