/** The settings window's Data & Privacy tab: backup and restore, clearing all data, and About. */
import { about_update_pressed, about_update_texts, use_update_state } from '../generation/updates';
import { useEffect, useRef, useState } from 'react';
import { open_doc } from '../generation/provider_settings';
import { app_version, in_desktop_shell } from '../host';
import { workspace_session } from '../model/workspace_store';
import { HiddenFileInput } from './settings_rows';
import { CLEAR_WORD, clear_confirmed, clear_everything, export_backup, import_backup } from './settings_window';

export function DataPanel() {
  const [backup_note, setBackupNote] = useState('');
  const [busy, setBusy] = useState<'export' | 'import' | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [typed, setTyped] = useState('');
  const [clearing, setClearing] = useState(false);
  const [clear_error, setClearError] = useState('');
  const [version, setVersion] = useState('');
  const file_input = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    if (!in_desktop_shell()) return;
    let live = true;
    app_version().then(
      (v) => live && setVersion(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const run_export = async (): Promise<void> => {
    setBusy('export');
    setBackupNote('Exporting…');
    const outcome = await export_backup(workspace_session.record.get());
    setBusy(null);
    if (outcome.ok) setBackupNote(`Saved ${outcome.fileName}.`);
    else setBackupNote(outcome.cancelled ? '' : outcome.message);
  };

  const run_import = async (file: File): Promise<void> => {
    setBusy('import');
    setBackupNote('Restoring…');
    let text: string;
    try {
      text = await file.text();
    } catch {
      text = '';
    }
    const refused = await import_backup(text, () => {
      setBackupNote('Restored. Reloading…');
      window.location.reload();
    });
    if (refused !== null) {
      setBusy(null);
      setBackupNote(refused);
    }
  };

  const run_clear = async (): Promise<void> => {
    setClearing(true);
    setClearError('');
    const failed = await clear_everything();
    if (failed !== null) {
      setClearing(false);
      setClearError(failed);
    }
  };

  return (
    <div className="settings-panel-body">
      <section className="settings-section" aria-labelledby="settings-backup">
        <h3 id="settings-backup">Backup</h3>
        <p className="settings-help">Exports every course, chat, and quiz result to one file. Import it on this or another install to restore everything.</p>
        <div className="settings-inline">
          <button type="button" className="app-btn" disabled={busy !== null} onClick={() => void run_export()}>
            Export all data
          </button>
          <button type="button" className="app-btn" disabled={busy !== null} onClick={() => file_input.current?.click()}>
            Import backup
          </button>
          <HiddenFileInput input={file_input} accept="application/json,.json" onFile={(file) => void run_import(file)} />
        </div>
        {backup_note && (
          <p className="settings-note" role="status">
            {backup_note}
          </p>
        )}
      </section>
      <section className="settings-section" aria-labelledby="settings-clear">
        <h3 id="settings-clear">Clear all data</h3>
        <p className="settings-help">
          Irreversibly deletes every course, chat, quiz result, saved API key, preference, recent project, and tool server on this device. This
          cannot be undone — export a backup first if you want one.
        </p>
        <p className="settings-help">
          The Developer Mode audit log is the one exception: it is append-only, so nothing in Tessellon can erase it — including this. Delete
          the application data folder to remove it as well.
        </p>
        {!confirming ? (
          <button type="button" className="app-btn is-danger" onClick={() => setConfirming(true)}>
            Clear all data…
          </button>
        ) : (
          <div className="settings-confirm">
            <p>
              Type <strong>{CLEAR_WORD}</strong> to confirm. This cannot be undone.
            </p>
            <input aria-label="Confirmation" placeholder={CLEAR_WORD} value={typed} onChange={(e) => setTyped(e.target.value)} />
            <button type="button" className="app-btn is-danger" disabled={!clear_confirmed(typed) || clearing} onClick={() => void run_clear()}>
              {clearing ? 'Clearing…' : 'Permanently delete everything'}
            </button>
            <button
              type="button"
              className="app-btn"
              onClick={() => {
                setConfirming(false);
                setTyped('');
              }}
            >
              Cancel
            </button>
          </div>
        )}
        {clear_error && (
          <p className="settings-error" role="alert">
            {clear_error}
          </p>
        )}
      </section>
      <section className="settings-section" aria-labelledby="settings-about">
        <h3 id="settings-about">About</h3>
        <p>Tessellon {in_desktop_shell() ? version : '(version only shown in the desktop app)'}</p>
        <AboutUpdate />
        <div className="settings-inline">
          <button type="button" className="app-btn-link" onClick={() => void open_doc('PRIVACY.md')}>
            Privacy Policy
          </button>
          <button type="button" className="app-btn-link" onClick={() => void open_doc('DATA_FLOW.md')}>
            Data Flow
          </button>
          <button type="button" className="app-btn-link" onClick={() => void open_doc('THIRD-PARTY-NOTICES.md')}>
            Open-source licences
          </button>
        </div>
      </section>
    </div>
  );
}

function AboutUpdate() {
  const state = use_update_state();
  const texts = about_update_texts(state, (ms) => new Date(ms).toLocaleString());
  return (
    <div className="settings-inline" data-settings-slot="app-update">
      <button type="button" className="app-btn" disabled={texts.disabled} onClick={about_update_pressed}>
        {texts.button}
      </button>
      {texts.note && <span className={state.status === 'error' || state.error ? 'settings-error' : 'settings-help'}>{texts.note}</span>}
    </div>
  );
}
