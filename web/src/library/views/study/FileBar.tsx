/** The study editor's file bar: the document as a Word file, as a print view, and opening a Word file. */
import { useRef, useState } from 'react';
import { EXPORT_MIME_TYPES } from '../../../export/document';
import { download_blob, error_message } from '../../../export/delivery';
import { study_word_counts, type StudyNode } from '../../study/document';
import { study_export_file_name } from '../../study/export_names';
import { document_title } from '../../study/formats';
import { read_docx_document } from '../../study/import_docx';
import { print_document } from '../../study/print_page';
import { build_word_file } from '../../study/word_file';
import { ImportReport, type PendingImport } from './ImportReport';

export const DOCX_ACCEPT = '.docx,application/vnd.openxmlformats-officedocument.wordprocessingml.document';
export const WORD_FAILED = 'Could not build the Word file.';
export const PRINT_FAILED = 'Could not open a print view.';
export const READ_FAILED = 'Could not read that file.';

type Work = 'word' | 'print' | 'read' | null;

export function FileBar({ current, on_import }: { current: () => StudyNode; on_import: (doc: StudyNode) => Promise<void> }) {
  const [work, set_work] = useState<Work>(null);
  const [error, set_error] = useState('');
  const [report, set_report] = useState<PendingImport | null>(null);
  const chooser = useRef<HTMLInputElement | null>(null);

  const run = async (kind: Exclude<Work, null>, job: () => Promise<void>, failure: (reason: unknown) => string): Promise<void> => {
    set_work(kind);
    set_error('');
    try {
      await job();
    } catch (reason) {
      set_error(failure(reason));
    } finally {
      set_work(null);
    }
  };

  const word = () =>
    run(
      'word',
      async () => {
        const doc = current();
        const bytes = await build_word_file(doc);
        const { mime, extension } = EXPORT_MIME_TYPES.word;
        await download_blob(new Blob([bytes.buffer as ArrayBuffer], { type: mime }), study_export_file_name(document_title(doc), extension));
      },
      (reason) => error_message(reason, WORD_FAILED),
    );

  const print = () => run('print', () => print_document(current()), (reason) => error_message(reason, PRINT_FAILED));

  const read = (file: File) =>
    run(
      'read',
      async () => {
        const read = await read_docx_document(new Uint8Array(await file.arrayBuffer()));
        set_report({ ...read, file_name: file.name, words: study_word_counts(read.doc).words });
      },
      (reason) => {
        const message = error_message(reason, '');
        return message ? `${READ_FAILED} ${message}` : READ_FAILED;
      },
    );

  const busy = work !== null;
  return (
    <div className="study-file-bar">
      <button type="button" className="app-btn" disabled={busy} onClick={() => void word()}>
        <span aria-hidden="true" className="study-file-icon">W</span> {work === 'word' ? 'Building…' : 'Word'}
      </button>
      <button type="button" className="app-btn" disabled={busy} onClick={() => void print()}>
        {work === 'print' ? 'Opening…' : 'PDF'}
      </button>
      <button type="button" className="app-btn" disabled={busy} onClick={() => chooser.current?.click()}>
        {work === 'read' ? 'Reading…' : 'Open .docx'}
      </button>
      <input
        ref={chooser}
        type="file"
        hidden
        accept={DOCX_ACCEPT}
        aria-label="Word file to open"
        onChange={(event) => {
          const file = event.target.files?.[0];
          // Emptied so that the same file can be chosen again.
          event.target.value = '';
          if (file) void read(file);
        }}
      />
      {error && (
        <span className="study-file-error" role="alert">
          {error}
        </span>
      )}
      {report && (
        <ImportReport
          report={report}
          on_cancel={() => set_report(null)}
          on_open={() => {
            set_report(null);
            void on_import(report.doc);
          }}
        />
      )}
    </div>
  );
}
