/** The folder picker: walk this machine's folders and choose one to open as the workspace. */
import { useEffect, useRef, useState } from 'react';
import { WorkspaceModal } from './WorkspaceModal';
import { browse_folders, failure_text, type FolderListing } from './commands';

export function FolderPicker({
  initial = '',
  on_pick,
  on_close,
}: {
  initial?: string;
  on_pick: (path: string) => void;
  on_close: () => void;
}) {
  const [path, set_path] = useState(initial);
  const [listing, set_listing] = useState<FolderListing | null>(null);
  const [reading, set_reading] = useState(true);
  const [error, set_error] = useState('');
  const box = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    let live = true;
    set_reading(true);
    set_error('');
    browse_folders(path === '' ? null : path).then(
      (reply) => {
        if (!live) return;
        set_listing(reply);
        set_reading(false);
      },
      (reason) => {
        if (!live) return;
        set_listing(null);
        set_error(failure_text(reason, 'Could not read that folder.'));
        set_reading(false);
      },
    );
    return () => {
      live = false;
    };
  }, [path]);

  useEffect(() => {
    box.current?.focus();
  }, []);

  const folders = listing?.folders ?? [];
  return (
    <WorkspaceModal className="ws-picker" label="Choose a workspace folder" on_escape={on_close} on_backdrop={on_close} box_ref={box}>
        <header className="ws-picker-head">
          <h2>Open a folder</h2>
          <button type="button" className="app-btn" onClick={on_close}>
            Cancel
          </button>
        </header>
        <nav className="ws-picker-path" aria-label="Folder path">
          <button type="button" className="app-link" onClick={() => set_path('')}>
            This machine
          </button>
          {(listing?.crumbs ?? []).map((crumb) => (
            <span key={crumb.path}>
              <span aria-hidden="true"> › </span>
              <button type="button" className="app-link" onClick={() => set_path(crumb.path)}>
                {crumb.name}
              </button>
            </span>
          ))}
        </nav>
        <ul className="ws-picker-list">
          {reading && <li className="ws-picker-note">Reading…</li>}
          {error && <li className="ws-picker-note is-error">{error}</li>}
          {!reading && path !== '' && listing?.parent && (
            <li>
              <button type="button" className="ws-picker-row" onClick={() => set_path(listing.parent ?? '')}>
                <span aria-hidden="true">↰</span> Up one level
              </button>
            </li>
          )}
          {!reading &&
            folders.map((folder) => (
              <li key={folder.path}>
                <button
                  type="button"
                  className="ws-picker-row"
                  onClick={() => set_path(folder.path)}
                  onDoubleClick={() => set_path(folder.path)}
                >
                  <span aria-hidden="true">▸</span> {folder.name}
                </button>
              </li>
            ))}
          {!reading && !error && folders.length === 0 && <li className="ws-picker-note">No folders in here.</li>}
        </ul>
        <footer className="ws-picker-foot">
          <p className="ws-picker-chosen">{path === '' ? 'Pick a folder to open as your workspace.' : `Open ${path}`}</p>
          <button type="button" className="app-btn is-primary" disabled={path === ''} onClick={() => on_pick(path)}>
            Open this folder
          </button>
          <p className="ws-note">
            Opening a folder lets Tessellon read it. Running commands or saving files needs Developer Mode turned on, and
            every path is checked against this folder.
          </p>
        </footer>
    </WorkspaceModal>
  );
}
