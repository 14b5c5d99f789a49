/**
 * Stand-ins for views that arrive with their own features: each takes the props its real view
 * will take from the window frames, so the frames do not change when the view arrives.
 */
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
