/** The workspace window's start screen: recent projects and the way to open a folder. */
import { useCallback, useEffect, useState } from 'react';
import {
  failure_text,
  forget_recent_project,
  list_recent_projects,
  open_project_folder,
  type RecentWorkspace,
} from './commands';
import { FolderPicker } from './FolderPicker';
import { parent_path, relative_time } from './workspace_text';

export const RECENT_SHOWN = 6;

export function StartScreen({ on_opened }: { on_opened?: () => void }) {
  const [projects, set_projects] = useState<RecentWorkspace[]>([]);
  const [tab, set_tab] = useState<'recent' | 'all'>('recent');
  const [error, set_error] = useState('');
  const [picking, set_picking] = useState(false);

  const refresh = useCallback(() => {
    void list_recent_projects().then((list) => set_projects(Array.isArray(list) ? list : []));
  }, []);
  useEffect(refresh, [refresh]);

  const open = async (root: string): Promise<void> => {
    set_error('');
    try {
      await open_project_folder(root);
      refresh();
      on_opened?.();
    } catch (reason) {
      set_error(failure_text(reason, 'Could not open that folder.'));
      refresh();
    }
  };

  const latest = projects[0];
  const shown = tab === 'recent' ? projects.slice(0, RECENT_SHOWN) : projects;
  let latest_hint = 'Nothing opened yet';
  if (latest) latest_hint = latest.exists ? `Last opened ${relative_time(latest.lastOpened)}` : 'That folder is no longer there';

  return (
    <div className="ws-start">
      <div className="ws-start-side">
        <p className="ws-start-brand">
          <span className="ws-start-mark" aria-hidden="true">
            ▚
          </span>{' '}
          Tessellon <span className="ws-start-tagline">Workspace</span>
        </p>
        <button type="button" className="ws-start-action" onClick={() => set_picking(true)}>
          <span>Open project</span>
          <small>Choose any folder on this machine</small>
        </button>
        <button
          type="button"
          className="ws-start-action"
          disabled={!latest?.exists}
          onClick={() => latest && void open(latest.root)}
        >
          <span>{latest ? `Recent project — ${latest.name}` : 'Recent project'}</span>
          <small>{latest_hint}</small>
        </button>
        <button type="button" className="ws-start-action" disabled={projects.length === 0} onClick={() => set_tab('all')}>
          <span>All projects</span>
          <small>{projects.length === 1 ? '1 project' : `${projects.length} projects`}</small>
        </button>
        <p className="ws-note">
          Opening a folder lets Tessellon read it. Running commands and saving files is a separate step you turn on
          yourself, and every one of them is checked first.
        </p>
      </div>
      <div className="ws-start-main">
        <div className="ws-start-tabs" role="tablist" aria-label="Projects">
          <button type="button" role="tab" aria-selected={tab === 'recent'} onClick={() => set_tab('recent')}>
            Recent
          </button>
          <button type="button" role="tab" aria-selected={tab === 'all'} onClick={() => set_tab('all')}>
            All projects
          </button>
        </div>
        {error && (
          <p className="ws-banner" role="alert">
            {error}
          </p>
        )}
        {projects.length === 0 ? (
          <div className="ws-start-empty">
            <p>No projects yet.</p>
            <button type="button" className="app-btn" onClick={() => set_picking(true)}>
              Open a folder
            </button>
          </div>
        ) : (
          <ul className="ws-start-list">
            {shown.map((project) => (
              <li key={project.root} className={project.exists ? 'ws-project' : 'ws-project is-missing'}>
                <button
                  type="button"
                  className="ws-project-open"
                  disabled={!project.exists}
                  title={project.root}
                  onClick={() => void open(project.root)}
                >
                  <span className="ws-project-name">{project.name}</span>
                  <span className="ws-project-parent">{parent_path(project.root)}</span>
                </button>
                <span className="ws-project-time">{project.exists ? relative_time(project.lastOpened) : 'no longer there'}</span>
                <button
                  type="button"
                  className="app-btn-icon"
                  aria-label={`Remove ${project.name} from this list`}
                  title="Remove from this list"
                  onClick={() => void forget_recent_project(project.root).catch(() => {}).finally(refresh)}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
        {tab === 'recent' && projects.length > RECENT_SHOWN && (
          <button type="button" className="app-link" onClick={() => set_tab('all')}>
            Show all {projects.length}
          </button>
        )}
      </div>
      {picking && (
        <FolderPicker
          on_close={() => set_picking(false)}
          on_pick={(path) => {
            set_picking(false);
            void open(path);
          }}
        />
      )}
    </div>
  );
}
