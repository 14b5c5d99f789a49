/**
 * The workspace window's body: the header, the explorer (files and search), tabbed files with
 * saving and autosave, and the terminal with its approval dialog. With no folder open the body
 * is the start screen.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { in_desktop_shell } from '../host';
import { ApprovalDialog, type ApprovalChoice } from './ApprovalDialog';
import {
  announce_devmode_changed,
  close_workspace,
  dev_mode_arm,
  failure_text,
  read_workspace_file,
  run_command,
  set_workspace_rule,
  use_dev_mode,
  write_workspace_file,
  type CommandRunResult,
  type LineVerdict,
} from './commands';
import { FileTree } from './FileTree';
import { SearchTab } from './SearchTab';
import { StartScreen } from './StartScreen';
import { last_component } from './workspace_text';

export const AUTOSAVE_MS = 2000;
export const TERMINAL_KEEP = 80;
export const OTHER_PROJECT_TIP = 'This file belongs to another project';

export interface OpenFile {
  path: string;
  /** The folder the file was read from; it is only ever saved back there. */
  root: string;
  original: string;
  value: string;
  truncated: boolean;
}

export type TerminalEntry =
  | { kind: 'ran'; command: string; run: CommandRunResult }
  | { kind: 'refused'; command: string; reason: string }
  | { kind: 'error'; command: string; message: string };

/** A tab's identity: the same path in two folders is two tabs. */
export function tab_key(file: Pick<OpenFile, 'root' | 'path'>): string {
  return `${file.root}\n${file.path}`;
}

/** The log with one more entry: the newest 80 and the new one. */
export function add_entry(log: readonly TerminalEntry[], entry: TerminalEntry): TerminalEntry[] {
  return [...log.slice(-TERMINAL_KEEP), entry];
}

/** Why "Save" is off for a tab, as its tooltip; "" when it can save. */
export function save_blocker(file: OpenFile, armed: boolean, root: string | null): string {
  if (!armed) return 'Turn on Developer Mode to save';
  if (file.truncated) return 'This file is only partly loaded';
  if (file.root !== root) return OTHER_PROJECT_TIP;
  return '';
}

function Editor({
  file,
  armed,
  auto_apply,
  root,
  jump,
  on_jumped,
  on_change,
  on_saved,
}: {
  file: OpenFile;
  armed: boolean;
  auto_apply: boolean;
  root: string | null;
  jump: { path: string; line: number } | null;
  on_jumped: () => void;
  on_change: (value: string) => void;
  on_saved: (path: string, root: string, value: string) => void;
}) {
  const [note, set_note] = useState('');
  const [confirm_pending, set_confirm_pending] = useState(false);
  const area = useRef<HTMLTextAreaElement | null>(null);
  const blocker = save_blocker(file, armed, root);
  const dirty = file.value !== file.original;
  const can_save = blocker === '' && dirty;

  // A folder change drops a pending "Save anyway?": it was asked about the other folder.
  useEffect(() => {
    set_confirm_pending(false);
    set_note('');
  }, [root]);

  const save = useCallback(
    async (confirmed: boolean, target: OpenFile) => {
      if (save_blocker(target, armed, root) !== '') return;
      set_confirm_pending(false);
      const value = target.value;
      try {
        const reply = await write_workspace_file(target.path, value, confirmed, target.root);
        if (reply.status === 'saved') {
          on_saved(target.path, target.root, value);
          set_note('Saved.');
        } else if (reply.status === 'refused') set_note(reply.reason);
        else {
          set_note(`${reply.reason} Save anyway?`);
          set_confirm_pending(true);
        }
      } catch (error) {
        set_note(failure_text(error, 'Could not save.'));
      }
    },
    [armed, root, on_saved],
  );

  const latest = useRef(file);
  latest.current = file;
  useEffect(() => {
    if (!armed || !auto_apply || !dirty || blocker !== '' || confirm_pending) return;
    const timer = window.setTimeout(() => void save(false, latest.current), AUTOSAVE_MS);
    return () => window.clearTimeout(timer);
  }, [file.value, armed, auto_apply, dirty, blocker, confirm_pending, save]);

  useLayoutEffect(() => {
    const el = area.current;
    if (!jump || jump.path !== file.path || !el) return;
    const style = window.getComputedStyle(el);
    let line_height = parseFloat(style.lineHeight);
    if (Number.isNaN(line_height)) line_height = 1.5 * (parseFloat(style.fontSize) || 13);
    el.scrollTop = Math.max(0, (jump.line - 1) * line_height - el.clientHeight / 3);
    on_jumped();
  }, [jump, file.path, on_jumped]);

  const on_key = (event: KeyboardEvent<HTMLTextAreaElement>): void => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 's') {
      event.preventDefault();
      if (can_save) void save(false, file);
      return;
    }
    if (event.key === 'Tab' && !event.ctrlKey && !event.altKey && !event.metaKey) {
      event.preventDefault();
      if (!armed) return;
      const el = event.currentTarget;
      const { selectionStart: from, selectionEnd: to } = el;
      const next = `${el.value.slice(0, from)}  ${el.value.slice(to)}`;
      on_change(next);
      requestAnimationFrame(() => {
        el.selectionStart = el.selectionEnd = from + 2;
      });
    }
  };

  return (
    <div className="ws-editor">
      <div className="ws-editor-bar">
        <span className="ws-editor-path">{file.path}</span>
        {file.truncated && <span className="ws-editor-hint">shown in part — saving would truncate</span>}
        {armed && !file.truncated && (
          <span className="ws-editor-hint">{auto_apply ? 'Autosaves as you type' : 'Autosave is off while saving asks first'}</span>
        )}
        <button
          type="button"
          className="app-btn"
          disabled={!can_save}
          title={blocker || undefined}
          onClick={() => void save(false, file)}
        >
          Save
        </button>
      </div>
      <textarea
        ref={area}
        className="ws-editor-text"
        aria-label={`Contents of ${file.path}`}
        value={file.value}
        readOnly={!armed}
        spellCheck={false}
        onChange={(event) => on_change(event.target.value)}
        onKeyDown={on_key}
      />
      {note && (
        <p className="ws-save-note" role="status">
          {note}
          {confirm_pending && (
            <>
              {' '}
              <button type="button" className="app-link" onClick={() => void save(true, file)}>
                Save
              </button>{' '}
              <button
                type="button"
                className="app-link"
                onClick={() => {
                  set_confirm_pending(false);
                  set_note('');
                }}
              >
                Cancel
              </button>
            </>
          )}
        </p>
      )}
    </div>
  );
}

function TerminalLog({ entries, armed }: { entries: readonly TerminalEntry[]; armed: boolean }) {
  const end = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [entries]);
  if (entries.length === 0)
    return (
      <p className="ws-terminal-empty">
        {armed
          ? 'Type a command below. Anything that changes your machine is shown for approval first.'
          : 'Turn on Developer Mode to run commands here.'}
      </p>
    );
  return (
    <div className="ws-terminal-log" role="log">
      {entries.map((entry, i) => (
        <div key={i} className={`ws-terminal-entry is-${entry.kind}`}>
          <p className="ws-terminal-command">
            <span aria-hidden="true">›</span> {entry.command}
          </p>
          {entry.kind === 'ran' && (
            <>
              {entry.run.stdout && <pre className="ws-terminal-out">{entry.run.stdout}</pre>}
              {entry.run.stderr && <pre className="ws-terminal-out is-error">{entry.run.stderr}</pre>}
              <p className="ws-terminal-exit">
                {entry.run.timedOut ? 'stopped — it ran past the time limit' : `exit ${entry.run.exitCode ?? '?'}`}
              </p>
            </>
          )}
          {entry.kind === 'refused' && <p className="ws-terminal-refused">Refused — {entry.reason}</p>}
          {entry.kind === 'error' && <p className="ws-terminal-error">{entry.message}</p>}
        </div>
      ))}
      <div ref={end} />
    </div>
  );
}

export function WorkspaceView({
  chat_model,
  on_settings,
}: {
  chat_model: string;
  on_close: () => void;
  on_settings: () => void;
}) {
  const status = use_dev_mode();
  const { armed, root, autoApplyWrites } = status;
  const [files, set_files] = useState<OpenFile[]>([]);
  const [active, set_active] = useState('');
  const [log, set_log] = useState<TerminalEntry[]>([]);
  const [input, set_input] = useState('');
  const [pending, set_pending] = useState<{ command: string; verdict: LineVerdict } | null>(null);
  const [banner, set_banner] = useState('');
  const [explorer, set_explorer] = useState<'files' | 'search'>('files');
  const [jump, set_jump] = useState<{ path: string; line: number } | null>(null);

  const log_entry = (entry: TerminalEntry): void => set_log((held) => add_entry(held, entry));

  const open_file = useCallback(
    async (path: string) => {
      const key = tab_key({ root: root ?? '', path });
      if (files.some((f) => tab_key(f) === key)) {
        set_active(key);
        return;
      }
      try {
        const read = await read_workspace_file(path);
        set_files((held) => [
          ...held.filter((f) => tab_key(f) !== key),
          { path, root: root ?? '', original: read.text, value: read.text, truncated: read.truncated },
        ]);
        set_active(key);
      } catch (error) {
        set_banner(failure_text(error, 'Could not open that file.'));
      }
    },
    [files, root],
  );

  const run = async (command: string, confirmed: boolean): Promise<void> => {
    try {
      const reply = await run_command(command, confirmed);
      if (reply.status === 'ran') log_entry({ kind: 'ran', command, run: reply });
      else if (reply.status === 'refused') log_entry({ kind: 'refused', command, reason: reply.verdict.reason });
      else set_pending({ command, verdict: reply.verdict });
    } catch (error) {
      log_entry({ kind: 'error', command, message: failure_text(error, 'Could not run.') });
    }
  };

  const choose = async (choice: ApprovalChoice): Promise<void> => {
    const held = pending;
    set_pending(null);
    if (!held || choice === 'skip') return;
    const { command } = held;
    try {
      if (choice === 'deny') {
        await set_workspace_rule(command, 'deny', 'workspace');
        announce_devmode_changed();
        log_entry({ kind: 'refused', command, reason: 'Refused for this workspace.' });
        return;
      }
      if (choice === 'session') await set_workspace_rule(command, 'allow', 'session');
      if (choice === 'workspace') await set_workspace_rule(command, 'allow', 'workspace');
      announce_devmode_changed();
      await run(command, true);
    } catch (error) {
      log_entry({ kind: 'error', command, message: failure_text(error, 'Could not run.') });
    }
  };

  const submit = (): void => {
    const line = input.trim();
    if (line === '' || !armed) return;
    set_input('');
    void run(line, false);
  };

  const close_tab = (key: string): void => {
    const rest = files.filter((f) => tab_key(f) !== key);
    set_files(rest);
    if (active === key) set_active(rest.length > 0 ? tab_key(rest[rest.length - 1]) : '');
  };

  const on_jumped = useCallback(() => set_jump(null), []);
  const on_saved = useCallback(
    (path: string, from: string, value: string) =>
      set_files((held) => held.map((f) => (f.path === path && f.root === from ? { ...f, original: value } : f))),
    [],
  );

  if (!in_desktop_shell())
    return (
      <section className="ws-view is-standalone" aria-label="Workspace">
        <header className="ws-header">
          <h1 className="app-title">Workspace</h1>
        </header>
        <p className="ws-note">The workspace needs the desktop app.</p>
      </section>
    );

  const current = files.find((f) => tab_key(f) === active);

  return (
    <section className="ws-view is-standalone" aria-label="Workspace" data-chat-model={chat_model}>
      <header className="ws-header">
        <h1 className="app-title">{root ? last_component(root) : 'No folder open'}</h1>
        {root && (
          <button
            type="button"
            className="app-btn"
            onClick={() =>
              void close_workspace()
                .catch(() => {})
                .finally(announce_devmode_changed)
            }
          >
            Switch project
          </button>
        )}
        {root && !armed && (
          <button
            type="button"
            className="app-btn is-primary"
            onClick={() =>
              void dev_mode_arm(true).then(announce_devmode_changed, (error) =>
                set_banner(failure_text(error, 'Could not turn on Developer Mode.')),
              )
            }
          >
            Turn on to run &amp; edit
          </button>
        )}
        <button type="button" className="app-btn" onClick={on_settings}>
          Settings
        </button>
      </header>
      {banner && (
        <p className="ws-banner" role="alert">
          {banner}
        </p>
      )}
      {!root ? (
        <StartScreen />
      ) : (
        <div className="ws-body">
          <aside className="ws-explorer">
            <div className="ws-explorer-tabs" role="tablist" aria-label="Explorer">
              {(['files', 'search'] as const).map((tab) => (
                <button
                  key={tab}
                  type="button"
                  role="tab"
                  aria-selected={explorer === tab}
                  className={explorer === tab ? 'ws-explorer-tab is-active' : 'ws-explorer-tab'}
                  onClick={() => set_explorer(tab)}
                >
                  {tab === 'files' ? 'Files' : 'Search'}
                </button>
              ))}
            </div>
            {explorer === 'files' ? (
              <FileTree key={root} look={{ loading: '…' }} on_open={(entry) => void open_file(entry.path)} />
            ) : (
              <SearchTab
                key={root}
                chat_model={chat_model}
                on_open={(path, line) => {
                  set_jump({ path, line });
                  void open_file(path);
                }}
              />
            )}
          </aside>
          <div className="ws-main">
            {files.length > 0 && (
              <div className="ws-tabs" role="tablist" aria-label="Open files">
                {files.map((f) => (
                  <span key={tab_key(f)} className={tab_key(f) === active ? 'ws-tab is-active' : 'ws-tab'}>
                    <button type="button" role="tab" aria-selected={tab_key(f) === active} onClick={() => set_active(tab_key(f))}>
                      {f.value !== f.original ? '● ' : ''}
                      {last_component(f.path)}
                    </button>
                    <button type="button" className="ws-tab-close" aria-label={`Close ${f.path}`} onClick={() => close_tab(tab_key(f))}>
                      ×
                    </button>
                  </span>
                ))}
              </div>
            )}
            {current && (
              <Editor
                key={active}
                file={current}
                armed={armed}
                auto_apply={autoApplyWrites}
                root={root}
                jump={jump}
                on_jumped={on_jumped}
                on_change={(value) =>
                  set_files((held) => held.map((f) => (f.path === current.path && f.root === current.root ? { ...f, value } : f)))
                }
                on_saved={on_saved}
              />
            )}
            <div className="ws-terminal">
              <TerminalLog entries={log} armed={armed} />
              <input
                className="ws-terminal-input"
                aria-label="Run a command in the workspace"
                placeholder={armed ? 'Run a command…' : 'Turn on Developer Mode first'}
                disabled={!armed}
                value={input}
                onChange={(event) => set_input(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') {
                    event.preventDefault();
                    submit();
                  }
                }}
              />
            </div>
          </div>
        </div>
      )}
      {pending && (
        <ApprovalDialog command={pending.command} verdict={pending.verdict} actor="Developer Mode" on_choice={(c) => void choose(c)} />
      )}
    </section>
  );
}
