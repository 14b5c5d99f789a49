/** The report shown before an opened Word file replaces the open document. */
import { WorkspaceModal } from '../../../workspace/WorkspaceModal';
import type { DocxImport } from '../../study/import_docx';

export interface PendingImport extends DocxImport {
  file_name: string;
  words: number;
}

const SHOWN_MESSAGES = 5;

export function ImportReport({ report, on_cancel, on_open }: { report: PendingImport; on_cancel: () => void; on_open: () => void }) {
  return (
    <WorkspaceModal className="study-dialog study-import-report" label="Import report" on_escape={on_cancel}>
      <p className="study-import-kicker">{`Opening ${report.file_name}`}</p>
      <h2>{report.headline}</h2>
      <p>{`${report.words.toLocaleString()} words came through.`}</p>
      <ul className="study-import-notes">
        {report.notes.map((note) => (
          <li key={note.heading} className={`is-${note.fidelity}`}>
            <strong>{note.heading}</strong> <span>{note.detail}</span>
          </li>
        ))}
      </ul>
      {report.messages.length > 0 && (
        <div className="study-import-messages">
          <p>The file itself said</p>
          <ul>
            {report.messages.slice(0, SHOWN_MESSAGES).map((message, i) => (
              <li key={i}>{message}</li>
            ))}
          </ul>
        </div>
      )}
      <p className="study-import-warning">This replaces what is open. The version you have now is kept in History.</p>
      <button type="button" className="app-btn" onClick={on_cancel} autoFocus>
        Cancel
      </button>
      <button type="button" className="app-btn" onClick={on_open}>
        Open it
      </button>
    </WorkspaceModal>
  );
}
