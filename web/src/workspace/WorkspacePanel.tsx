/**
 * The settings window's "Workspace" tab: the way into the workspace window and, with a folder
 * open, a read-only browser of its files with highlighted text.
 */
import { useEffect, useRef, useState } from 'react';
import { in_desktop_shell } from '../host';
import { highlight_code } from '../learning/highlight';
import {
  failure_text,
  list_recent_projects,
  open_workspace_window,
  read_workspace_file,
  use_dev_mode,
  type RecentWorkspace,
  type WorkspaceFile,
} from './commands';
import { FileTree } from './FileTree';
import { format_size, language_for, last_component } from './workspace_text';

export const JUMP_BACK_SHOWN = 5;

function FileViewer({ file }: { file: WorkspaceFile }) {
  const [html, set_html] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    set_html(null);
    const language = language_for(file.path);
    if (language) void highlight_code(file.text, language).then((out) => live && set_html(out));
    return () => {
      live = false;
    };
  }, [file]);
  return (
    <>
      <p className="ws-viewer-head">
        <code>{file.path}</code> {format_size(file.bytes)}
        {file.truncated && ' · shown in part'}
      </p>
      {html ? <pre className="ws-viewer-text" dangerouslySetInnerHTML={{ __html: html }} /> : <pre className="ws-viewer-text">{file.text}</pre>}
      {file.truncated && (
        <p className="settings-help">This file is too large to show whole. What you are reading is the beginning of it.</p>
      )}
    </>
  );
}

export function WorkspacePanel() {
  const { root } = use_dev_mode();
  const [recent, set_recent] = useState<RecentWorkspace[]>([]);
  const [file, set_file] = useState<WorkspaceFile | null>(null);
  const [error, set_error] = useState('');
  const viewer = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    void list_recent_projects().then((list) => set_recent(Array.isArray(list) ? list : []));
  }, [root]);

  if (!in_desktop_shell()) return <p className="settings-help">The workspace needs the desktop app.</p>;

  if (!root)
    return (
      <div className="ws-panel">
        <p className="settings-row-label">Workspace</p>
        <p className="settings-help">
          A file tree, tabbed files and a terminal, in a window of its own. It keeps its own theme, wallpaper and model, so
          what you set there does not change anything here.
        </p>
        <button type="button" className="app-btn" onClick={() => void open_workspace_window()}>
          Open the Workspace
        </button>
        {recent.length > 0 && (
          <>
            <p className="settings-row-label">Jump back into</p>
            <ul className="ws-panel-recent">
              {recent.slice(0, JUMP_BACK_SHOWN).map((project) => (
                <li key={project.root}>
                  <button
                    type="button"
                    className={project.exists ? 'ws-panel-project' : 'ws-panel-project is-missing'}
                    disabled={!project.exists}
                    onClick={() => void open_workspace_window(project.root)}
                  >
                    <span>{project.name}</span> <small>{project.root}</small>
                    {!project.exists && <small> no longer there</small>}
                  </button>
                </li>
              ))}
            </ul>
          </>
        )}
      </div>
    );

  const open = async (path: string): Promise<void> => {
    try {
      const read = await read_workspace_file(path);
      set_error('');
      set_file(read);
      viewer.current?.scrollTo?.({ top: 0 });
    } catch (reason) {
      set_file(null);
      set_error(failure_text(reason, 'Could not open that file.'));
    }
  };

  return (
    <div className="ws-panel is-open">
      <aside className="ws-panel-side">
        <p className="ws-panel-folder" title={root}>
          {last_component(root)}
        </p>
        <button type="button" className="app-btn" onClick={() => void open_workspace_window(root)}>
          Open in the Workspace
        </button>
        <FileTree key={root} look={{ loading: 'Reading…', empty: 'Empty.', sizes: true }} on_open={(entry) => void open(entry.path)} />
      </aside>
      <div ref={viewer} className="ws-panel-viewer">
        {error && <p className="settings-warning">{error}</p>}
        {file ? <FileViewer file={file} /> : !error && <p className="settings-help">Pick a file to read it. Nothing here can be edited yet.</p>}
      </div>
    </div>
  );
}
