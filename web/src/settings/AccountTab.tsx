/** The settings window's Account tab: signing in to the cloud account, and the cloud backup. */
import { useState, type FormEvent } from 'react';
import { cloud_account, ACCOUNTS_NOT_SET_UP } from '../generation/cloud_account';
import { cloud_backup, use_account_state, use_backup_state } from '../generation/cloud_backup';

export type AccountFormMode = 'sign-in' | 'sign-up' | 'reset';

const MODES: Record<AccountFormMode, { title: string; password: string | null; button: string }> = {
  'sign-in': { title: 'Sign in', password: 'Password', button: 'Sign in' },
  'sign-up': { title: 'Create an account', password: 'Choose a password (8+ characters)', button: 'Create account' },
  reset: { title: 'Reset your password', password: null, button: 'Send reset link' },
};

export const RESTORE_QUESTION =
  'Restore from the cloud? Your deck and albums will be replaced by the backup, and any Study document that is newer in the backup will be updated. Local documents that are newer are kept.';

const message_of = (reason: unknown): string => (reason instanceof Error && reason.message ? reason.message : 'Something went wrong.');

function StatusNote({ text }: { text: string }) {
  return text ? (
    <p className="settings-note" role="status">
      {text}
    </p>
  ) : null;
}

function SignInForm() {
  const [mode, setMode] = useState<AccountFormMode>('sign-in');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState('');
  const spec = MODES[mode];

  const switch_to = (next: AccountFormMode) => {
    setMode(next);
    setNote('');
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const trimmed = email.trim();
    setBusy(true);
    setNote('');
    try {
      const account = cloud_account();
      if (mode === 'sign-in') {
        await account.sign_in(trimmed, password);
      } else if (mode === 'sign-up') {
        const must_confirm = await account.sign_up(trimmed, password);
        if (must_confirm) {
          setMode('sign-in');
          setNote(`Check your inbox — we sent a confirmation link to ${trimmed}. Click it, then sign in here.`);
        } else {
          setNote("Account created. You're signed in.");
        }
      } else {
        await account.send_password_reset(trimmed);
        setMode('sign-in');
        setNote(`If an account exists for ${trimmed}, a reset link is on its way.`);
      }
    } catch (reason) {
      setNote(message_of(reason));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="settings-section" aria-labelledby="account-form-title" onSubmit={(e) => void submit(e)}>
      <h3 id="account-form-title">{spec.title}</h3>
      <label className="settings-field">
        <span>Email</span>
        <input type="email" required autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} />
      </label>
      {spec.password && (
        <label className="settings-field">
          <span>{spec.password}</span>
          <input
            type="password"
            required
            minLength={8}
            autoComplete={mode === 'sign-up' ? 'new-password' : 'current-password'}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
      )}
      <div className="settings-inline">
        <button type="submit" className="app-btn" disabled={busy}>
          {busy ? 'One moment…' : spec.button}
        </button>
      </div>
      <StatusNote text={note} />
      <div className="settings-inline">
        {mode !== 'sign-in' && (
          <button type="button" className="app-btn" onClick={() => switch_to('sign-in')}>
            Have an account? Sign in
          </button>
        )}
        {mode !== 'sign-up' && (
          <button type="button" className="app-btn" onClick={() => switch_to('sign-up')}>
            New here? Create an account
          </button>
        )}
        {mode === 'sign-in' && (
          <button type="button" className="app-btn" onClick={() => switch_to('reset')}>
            Forgot your password?
          </button>
        )}
      </div>
    </form>
  );
}

function SignedIn({ email }: { email: string | null }) {
  const backup = use_backup_state();
  const [busy, setBusy] = useState<'sign-out' | 'backup' | 'restore' | null>(null);
  const [note, setNote] = useState('');
  const [asking, setAsking] = useState(false);
  const working = backup.status === 'working';

  const run = async (what: 'sign-out' | 'backup' | 'restore', action: () => Promise<unknown>) => {
    setBusy(what);
    setNote('');
    try {
      await action();
    } catch (reason) {
      setNote(message_of(reason));
    } finally {
      setBusy(null);
    }
  };

  const status_line =
    backup.lastMessage ||
    (backup.lastBackupAt !== null ? `Last backup ${new Date(backup.lastBackupAt).toLocaleString()}` : 'No backup yet.');

  return (
    <>
      <section className="settings-section" aria-labelledby="account-signed-in">
        <h3 id="account-signed-in">{email ?? 'Signed in'}</h3>
        <div className="settings-inline">
          <button type="button" className="app-btn" disabled={busy !== null} onClick={() => void run('sign-out', () => cloud_account().sign_out())}>
            Sign out
          </button>
        </div>
        <StatusNote text={note} />
      </section>
      <section className="settings-section" aria-labelledby="account-backup">
        <h3 id="account-backup">Cloud backup</h3>
        <p className="settings-help">Your Study Cards deck, albums and Study documents, backed up to your account so they follow you to another computer.</p>
        <label className="settings-check">
          <input type="checkbox" checked={backup.auto} onChange={(e) => cloud_backup().set_auto_backup(e.target.checked)} />
          <span>Back up automatically (after changes, and every 15 minutes)</span>
        </label>
        <div className="settings-inline">
          <button type="button" className="app-btn" disabled={working || busy !== null} onClick={() => void run('backup', () => cloud_backup().back_up_now())}>
            {working ? 'Working…' : 'Back up now'}
          </button>
          <button type="button" className="app-btn" disabled={working || busy !== null} onClick={() => setAsking(true)}>
            Restore from cloud
          </button>
        </div>
        {asking && (
          <div className="settings-confirm">
            <p>{RESTORE_QUESTION}</p>
            <button
              type="button"
              className="app-btn"
              onClick={() => {
                setAsking(false);
                void run('restore', () => cloud_backup().restore_from_cloud());
              }}
            >
              Restore
            </button>
            <button type="button" className="app-btn" onClick={() => setAsking(false)}>
              Cancel
            </button>
          </div>
        )}
        <p className={backup.status === 'error' ? 'settings-error' : 'settings-note'} role="status" data-testid="backup-status">
          {status_line}
        </p>
      </section>
    </>
  );
}

export function AccountTab() {
  const state = use_account_state();
  if (!state.available) {
    return (
      <div className="settings-panel-body">
        <p className="settings-note">{ACCOUNTS_NOT_SET_UP}</p>
      </div>
    );
  }
  if (state.loading) {
    return (
      <div className="settings-panel-body">
        <p className="settings-note">Checking your sign-in…</p>
      </div>
    );
  }
  return (
    <div className="settings-panel-body">
      {state.user ? (
        <SignedIn email={state.user.email} />
      ) : (
        <>
          <p className="settings-help">
            An account is optional. It carries your Study Cards decks and Study documents between your computers, and lets you use Tessellon Cloud.
          </p>
          <SignInForm />
        </>
      )}
    </div>
  );
}
