/**
 * The open folder as a tree: each level lists its folder when it mounts; folders open and close,
 * files open through the callback, and skipped entries are tagged and cannot be opened.
 */
import { useEffect, useState, type CSSProperties } from 'react';
import { failure_text, list_workspace_dir, type WorkspaceEntry } from './commands';
import { format_size } from './workspace_text';

export interface FileTreeLook {
  /** Shown while a level is being read. */
  loading: string;
  /** Shown for a level with no entries; nothing when absent. */
  empty?: string;
  /** File rows also show their size. */
  sizes?: boolean;
}

function TreeLevel({
  path,
  depth,
  look,
  open_folders,
  toggle,
  on_open,
}: {
  path: string | null;
  depth: number;
  look: FileTreeLook;
  open_folders: ReadonlySet<string>;
  toggle: (path: string) => void;
  on_open: (entry: WorkspaceEntry) => void;
}) {
  const [entries, set_entries] = useState<WorkspaceEntry[] | null>(null);
  const [error, set_error] = useState('');

  useEffect(() => {
    let live = true;
    list_workspace_dir(path).then(
      (list) => live && set_entries(Array.isArray(list) ? list : []),
      (reason) => {
        if (!live) return;
        set_entries([]);
        set_error(failure_text(reason, 'Could not read this folder.'));
      },
    );
    return () => {
      live = false;
    };
  }, [path]);

  // Rows take their indent from the level, so a long folder sets no style per row.
  const indent = { '--ws-depth': depth } as CSSProperties;
  if (error) return <p className="ws-tree-note is-error" style={indent}>{error}</p>;
  if (entries === null) return <p className="ws-tree-note" style={indent}>{look.loading}</p>;
  if (entries.length === 0 && look.empty) return <p className="ws-tree-note" style={indent}>{look.empty}</p>;
  return (
    <ul className="ws-tree-level" role={depth === 0 ? 'tree' : 'group'} style={indent}>
      {entries.map((entry) => {
        const open = entry.isDir && open_folders.has(entry.path);
        return (
          <li key={entry.path} role="treeitem" aria-expanded={entry.isDir && !entry.skipped ? open : undefined}>
            <button
              type="button"
              className={`ws-tree-row ${entry.isDir ? (open ? 'is-open' : 'is-folder') : 'is-file'}${entry.skipped ? ' is-skipped' : ''}`}
              disabled={entry.skipped}
              data-path={entry.path}
              onClick={() => (entry.isDir ? toggle(entry.path) : on_open(entry))}
            >
              {entry.name}
              {entry.skipped && <span className="ws-tree-tag">not indexed</span>}
              {look.sizes && !entry.isDir && !entry.skipped && <span className="ws-tree-size">{format_size(entry.size)}</span>}
            </button>
            {open && (
              <TreeLevel
                path={entry.path}
                depth={depth + 1}
                look={look}
                open_folders={open_folders}
                toggle={toggle}
                on_open={on_open}
              />
            )}
          </li>
        );
      })}
    </ul>
  );
}

export function FileTree({ look, on_open }: { look: FileTreeLook; on_open: (entry: WorkspaceEntry) => void }) {
  const [open_folders, set_open_folders] = useState<ReadonlySet<string>>(new Set());
  const toggle = (path: string): void =>
    set_open_folders((held) => {
      const next = new Set(held);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  return (
    <div className="ws-tree">
      <TreeLevel path={null} depth={0} look={look} open_folders={open_folders} toggle={toggle} on_open={on_open} />
    </div>
  );
}
