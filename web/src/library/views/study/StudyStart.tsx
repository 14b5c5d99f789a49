/** The study window's start view: choose the folder, start or carry on a document, and the document list. */
import { useCallback, useEffect, useState } from 'react';
import { FolderPicker } from '../../../workspace/FolderPicker';
import { WorkspaceModal } from '../../../workspace/WorkspaceModal';
import {
  create_study_document,
  delete_study_document,
  get_study_root,
  list_study_files,
  migrate_documents_to_folder,
  rename_study_document,
  set_study_root,
  type StudyFileInfo,
} from '../../study/document';
import { file_size_text, relative_time_text, words_text } from '../../study/formats';
import { load_deadlines, save_deadlines, subscribe_deadlines } from '../../study/deadline_store';
import { deadlines_summary, repoint_deadlines, type Deadline } from '../../study/deadlines';
import { DeadlinesPanel } from './DeadlinesPanel';

const NOTE =
  'Everything here saves itself as you type, and keeps earlier versions you can go back to. The tutor can read a draft and comment on it — it does not write it for you.';

function failure(reason: unknown, fallback: string): string {
  return typeof reason === 'string' && reason !== '' ? reason : fallback;
}

export function moved_text(n: number): string {
  return `Moved ${n} earlier ${n === 1 ? 'document' : 'documents'} into this folder.`;
}

/** The second line of a list row: folder, word count, size and the tutor's share. */
export function file_row_detail(file: StudyFileInfo): string {
  const slash = file.path.lastIndexOf('/');
  const folder = slash >= 0 ? `${file.path.slice(0, slash)} · ` : '';
  const drafted = file.draftedWords > 0 ? ` · ${file.draftedWords} from the tutor` : '';
  return `${folder}${words_text(file.words)} · ${file_size_text(file.bytes)}${drafted}`;
}

function Brand({ tagline }: { tagline: string }) {
  return (
    <p className="study-brand">
      <span className="study-brand-mark" aria-hidden="true" />
      <span className="study-brand-name">Tessellon</span> <span className="study-brand-tagline">{tagline}</span>
    </p>
  );
}

export function StudyStart({ on_open }: { on_open: (path: string) => void }) {
  const [root, set_root] = useState<string | null | undefined>(undefined);
  const [files, set_files] = useState<StudyFileInfo[]>([]);
  const [error, set_error] = useState('');
  const [moved, set_moved] = useState('');
  const [picking, set_picking] = useState(false);
  const [renaming, set_renaming] = useState<StudyFileInfo | null>(null);
  const [new_name, set_new_name] = useState('');
  const [deleting, set_deleting] = useState<StudyFileInfo | null>(null);
  const [deadlines, set_deadlines] = useState<Deadline[]>([]);

  useEffect(() => {
    void load_deadlines().then(set_deadlines);
    return subscribe_deadlines(set_deadlines);
  }, []);

  const refresh = useCallback(async () => set_files(await list_study_files()), []);

  useEffect(() => {
    let live = true;
    void get_study_root().then((found) => {
      if (!live) return;
      set_root(found);
      if (found !== null) void refresh();
    });
    return () => {
      live = false;
    };
  }, [refresh]);

  const choose = async (path: string): Promise<void> => {
    set_picking(false);
    set_error('');
    try {
      set_root(await set_study_root(path));
    } catch (reason) {
      set_error(failure(reason, 'Could not use that folder.'));
      return;
    }
    const n = await migrate_documents_to_folder();
    if (n > 0) set_moved(moved_text(n));
    await refresh();
  };

  const start = async (): Promise<void> => {
    set_error('');
    try {
      on_open(await create_study_document('Untitled'));
    } catch (reason) {
      set_error(failure(reason, 'Could not start a new document.'));
    }
  };

  const rename = async (file: StudyFileInfo, name: string): Promise<void> => {
    set_renaming(null);
    const trimmed = name.trim();
    if (trimmed === '' || trimmed === file.name) return;
    try {
      const path = await rename_study_document(file.path, trimmed);
      const moved = path === file.path ? null : repoint_deadlines(await load_deadlines(), file.path, path);
      if (moved) await save_deadlines(moved);
    } catch (reason) {
      set_error(failure(reason, 'Could not rename that document.'));
    }
    await refresh();
  };

  const remove = async (file: StudyFileInfo): Promise<void> => {
    set_deleting(null);
    try {
      await delete_study_document(file.path);
    } catch {
      set_error('Could not delete that file.');
    }
    await refresh();
  };

  const picker = picking && <FolderPicker initial={root ?? ''} on_pick={(path) => void choose(path)} on_close={() => set_picking(false)} />;

  if (root === null) {
    return (
      <section className="study-start study-start-folder">
        <Brand tagline="Study" />
        <h2>Where should your documents live?</h2>
        <p>
          Pick a folder. Everything you write is a file in it — findable in Explorer, copied onto a memory stick, backed up by whatever you
          already use. Nothing is locked inside this app.
        </p>
        {error && <p className="study-error" role="alert">{error}</p>}
        <button type="button" className="app-btn" onClick={() => set_picking(true)}>
          Choose a folder…
        </button>
        <p className="study-note">You can move the folder later; the Study will ask for it again if it goes missing.</p>
        {picker}
      </section>
    );
  }

  const newest = files[0];
  const now = Date.now();
  return (
    <section className="study-start">
      <div className="study-start-left">
        <Brand tagline={deadlines_summary(deadlines, now) || 'Study'} />
        <button type="button" className="study-action" onClick={() => void start()}>
          <span>New document</span>
          <span className="study-action-hint">An empty page, saved as you write</span>
        </button>
        <button type="button" className="study-action" disabled={!newest} onClick={() => newest && on_open(newest.path)}>
          <span>{newest ? `Carry on — ${newest.name}` : 'Carry on'}</span>
          <span className="study-action-hint">{newest ? `Last edited ${relative_time_text(newest.updatedAt, now)}` : 'Nothing written yet'}</span>
        </button>
        <DeadlinesPanel
          deadlines={deadlines}
          documents={files.map((file) => ({ id: file.path, title: file.name }))}
          on_change={(list) => void save_deadlines(list)}
          on_open={on_open}
        />
        <p className="study-note">{NOTE}</p>
      </div>
      <div className="study-start-right">
        <div role="tablist" className="study-start-tabs">
          <button type="button" role="tab" aria-selected="true">
            Documents
          </button>
        </div>
        {error && <p className="study-error" role="alert">{error}</p>}
        {moved && <p className="study-moved">{moved}</p>}
        {root !== undefined && (
          <p className="study-root-line">
            <code title={root}>{root}</code>
            <button type="button" className="app-btn" onClick={() => set_picking(true)}>
              Change
            </button>
          </p>
        )}
        {root !== undefined && files.length === 0 ? (
          <div className="study-empty">
            <p>Nothing in this folder yet.</p>
            <button type="button" className="app-btn" onClick={() => void start()}>
              Start writing
            </button>
          </div>
        ) : (
          <ul className="study-files">
            {files.map((file) => (
              <li key={file.path} className="study-file" onClick={() => on_open(file.path)}>
                <span className="study-file-name" title={file.path}>
                  {file.name}
                </span>
                <span className="study-file-detail">{file_row_detail(file)}</span>
                <span className="study-file-when">{relative_time_text(file.updatedAt, now)}</span>
                <button
                  type="button"
                  aria-label={`Rename ${file.name}`}
                  title="Rename"
                  onClick={(event) => {
                    event.stopPropagation();
                    set_new_name(file.name);
                    set_renaming(file);
                  }}
                >
                  ✎
                </button>
                <button
                  type="button"
                  aria-label={`Delete ${file.name}`}
                  title="Delete"
                  onClick={(event) => {
                    event.stopPropagation();
                    set_deleting(file);
                  }}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      {renaming && (
        <WorkspaceModal className="study-dialog" labelledby="study-rename-title" on_escape={() => set_renaming(null)}>
          <form
            onSubmit={(event) => {
              event.preventDefault();
              void rename(renaming, new_name);
            }}
          >
            <h2 id="study-rename-title">{`Rename “${renaming.name}”`}</h2>
            <p>This renames the file in your folder too.</p>
            <input aria-label="Name" value={new_name} onChange={(event) => set_new_name(event.target.value)} autoFocus />
            <button type="button" className="app-btn" onClick={() => set_renaming(null)}>
              Cancel
            </button>
            <button type="submit" className="app-btn" disabled={new_name.trim() === ''}>
              Rename
            </button>
          </form>
        </WorkspaceModal>
      )}
      {deleting && (
        <WorkspaceModal className="study-dialog" labelledby="study-delete-title" on_escape={() => set_deleting(null)}>
          <h2 id="study-delete-title">{`Delete “${deleting.name}”?`}</h2>
          <p>{`${words_text(deleting.words)}, and every earlier version of it. This cannot be undone.`}</p>
          <button type="button" className="app-btn" onClick={() => set_deleting(null)} autoFocus>
            Keep it
          </button>
          <button type="button" className="app-btn" onClick={() => void remove(deleting)}>
            Delete
          </button>
        </WorkspaceModal>
      )}
      {picker}
    </section>
  );
}
