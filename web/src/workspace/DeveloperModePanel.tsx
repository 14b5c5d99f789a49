/**
 * The settings window's "Developer Mode" tab: turning it on and off, the folder, auto-apply,
 * what each tier means, this folder's decisions and the audit log with its CSV export; and the
 * "Developer Mode on" indicator of the main window's corner.
 */
import { useCallback, useEffect, useState } from 'react';
import { download_blob } from '../export/delivery';
import {
  announce_devmode_changed,
  close_workspace,
  dev_mode_arm,
  open_project_folder,
  open_workspace_window,
  read_audit_log,
  set_auto_apply,
  use_dev_mode,
  type AuditEntry,
} from './commands';
import { FolderPicker } from './FolderPicker';
import { audit_csv, AUDIT_CSV_NAME, TIER_ORDER, TIER_TEXT, tier_label } from './workspace_text';

export const AUDIT_SHOWN = 200;

function failure_of(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error !== '') return error;
  if (error instanceof Error && error.message) return error.message;
  return fallback;
}

export function DevModeIndicator({ on_open }: { on_open: () => void }) {
  const { armed } = use_dev_mode();
  if (!armed) return null;
  return (
    <button type="button" className="devmode-indicator" onClick={on_open}>
      <span className="devmode-dot" aria-hidden="true" />
      Developer Mode on
    </button>
  );
}

export function DeveloperModePanel() {
  const status = use_dev_mode();
  const { armed, root } = status;
  const [busy, set_busy] = useState(false);
  const [error, set_error] = useState('');
  const [entries, set_entries] = useState<AuditEntry[]>([]);
  const [picking, set_picking] = useState(false);

  const read_log = useCallback(() => {
    void read_audit_log(AUDIT_SHOWN).then((list) => set_entries(Array.isArray(list) ? list : []));
  }, []);
  useEffect(read_log, [armed, read_log]);

  const change = async (action: () => Promise<unknown>, fallback = 'That did not work.'): Promise<void> => {
    set_busy(true);
    set_error('');
    try {
      await action();
      announce_devmode_changed();
    } catch (reason) {
      set_error(failure_of(reason, fallback));
    } finally {
      set_busy(false);
      read_log();
    }
  };

  const decisions: [string, string[]][] = [
    ['Refused: ', status.deny],
    ['Always allowed: ', status.allow],
    ['Allowed while on: ', status.trusted],
  ];

  return (
    <div className="devmode-panel">
      {error && (
        <p className="settings-warning" role="alert">
          {error}
        </p>
      )}
      <div className="devmode-state">
        <p className="devmode-state-line">
          Developer Mode is <strong>{armed ? 'on' : 'off'}</strong>
        </p>
        <p className="settings-help">
          {armed
            ? `Commands are being classified against ${root ?? ''}.`
            : 'Nothing can run. Turning it on does not survive a restart — the app always starts off.'}
        </p>
        <button
          type="button"
          className="app-btn"
          disabled={busy || (!armed && !root)}
          onClick={() => void change(() => dev_mode_arm(!armed), 'Could not change Developer Mode.')}
        >
          {armed ? 'Turn off' : 'Turn on Developer Mode'}
        </button>
      </div>

      <section className="devmode-section">
        <h4>Workspace folder</h4>
        {root ? (
          <p>
            <code>{root}</code>{' '}
            <button type="button" className="app-btn" disabled={busy} onClick={() => void change(close_workspace)}>
              Close
            </button>
          </p>
        ) : (
          <p>
            <button type="button" className="app-btn" disabled={busy} onClick={() => set_picking(true)}>
              Browse for a folder…
            </button>{' '}
            <button type="button" className="app-btn" onClick={() => void open_workspace_window()}>
              Open the Workspace
            </button>
          </p>
        )}
        <p className="settings-help">
          One folder, and only one. Opening it lets you read it — nothing more. Every path is resolved and checked against
          this folder, and a link that leads out is refused.
        </p>
      </section>

      {root && (
        <label className="settings-switch">
          <input
            type="checkbox"
            role="switch"
            checked={status.autoApplyWrites}
            disabled={busy}
            onChange={(event) => {
              const enabled = event.target.checked;
              void change(() => set_auto_apply(enabled));
            }}
          />
          <span className="settings-switch-text">
            <span className="settings-switch-label">Apply reversible changes without asking</span>
            <span className="settings-switch-description">
              Creating a folder or staging a file happens and is shown afterwards. Deletes, network calls and anything running
              third-party code still ask. Off by default.
            </span>
          </span>
        </label>
      )}

      <section className="devmode-section">
        <h4>What each tier means</h4>
        <dl className="devmode-tiers">
          {TIER_ORDER.map((tier) => (
            <div key={tier}>
              <dt>{TIER_TEXT[tier].label}</dt>
              <dd>{TIER_TEXT[tier].meaning}</dd>
            </div>
          ))}
        </dl>
        <p className="settings-help">
          There is no “approve everything” setting. A tier that exists to be a speed bump stops being one the moment it can
          be waived wholesale.
        </p>
      </section>

      {root && (
        <section className="devmode-section">
          <h4>Decisions in this workspace</h4>
          {decisions.every(([, keys]) => keys.length === 0) ? (
            <p className="settings-help">
              Nothing decided yet. Commands that run other people's code — package installs, build scripts — ask each time
              until you answer otherwise.
            </p>
          ) : (
            decisions
              .filter(([, keys]) => keys.length > 0)
              .map(([label, keys]) => (
                <p key={label}>
                  {label}
                  {keys.join(', ')}
                </p>
              ))
          )}
          <p className="settings-help">
            A decision covers the command and its subcommand only, never its arguments. Refusals always win, and are kept;
            “while on” is forgotten when you turn Developer Mode off.
          </p>
        </section>
      )}

      <section className="devmode-section">
        <h4>
          Audit log{' '}
          <button type="button" className="app-btn" onClick={read_log}>
            Refresh
          </button>{' '}
          <button
            type="button"
            className="app-btn"
            disabled={entries.length === 0}
            onClick={() => download_blob(new Blob([audit_csv(entries)], { type: 'text/csv' }), AUDIT_CSV_NAME)}
          >
            Export CSV
          </button>
        </h4>
        <p className="settings-help">
          Append-only, enforced by the database. Nothing in Tessellon can edit or delete an entry — including Tessellon.
        </p>
        {entries.length === 0 ? (
          <p className="settings-help">Nothing recorded yet.</p>
        ) : (
          <ul className="devmode-audit">
            {entries.map((entry) => (
              <li key={entry.id} className="devmode-audit-entry">
                <code>{entry.command}</code> <span className="devmode-audit-tier">{tier_label(entry.tier)}</span>
                <p className="settings-help">
                  {new Date(entry.at).toLocaleString()} · {entry.actor} · {entry.decision}
                </p>
                {entry.detail !== '' && <p className="settings-help">{entry.detail}</p>}
              </li>
            ))}
          </ul>
        )}
      </section>

      {picking && (
        <FolderPicker
          on_close={() => set_picking(false)}
          on_pick={(path) => {
            set_picking(false);
            void change(() => open_project_folder(path));
          }}
        />
      )}
    </div>
  );
}
