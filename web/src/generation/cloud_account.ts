/**
 * Signing in to the Tessellon cloud account through the Supabase client: the account state the
 * views draw, the session mirrored into the credential store inside the desktop shell, and the
 * texts the learner sees when something fails.
 */
import { createClient, isAuthRetryableFetchError, type AuthChangeEvent, type Session, type SupabaseClient, type User } from '@supabase/supabase-js';
import { build_value, in_desktop_shell, invoke, outside_address } from '../host';
import { Cell } from '../model/settings_store';
import { publish_account, set_account_restorer } from './account';

export const ACCOUNTS_NOT_SET_UP = 'Accounts are not set up in this build.';

export interface AccountUser {
  id: string;
  email: string | null;
}

export interface AccountState {
  available: boolean;
  loading: boolean;
  user: AccountUser | null;
}

/** What the account needs from its surroundings; the page's own values unless a test gives others. */
export interface CloudSetting {
  address: string;
  clientKey: string;
  authPage: string;
  inShell: boolean;
  invoke: <T>(command: string, args?: Record<string, unknown>) => Promise<T>;
  fetch?: typeof fetch;
}

export function page_cloud_setting(): CloudSetting {
  return {
    address: outside_address('tessellon'),
    clientKey: build_value('cloudClientKey'),
    authPage: build_value('authPage'),
    inShell: in_desktop_shell(),
    invoke: (command, args) => invoke(command, args),
  };
}

const FRIENDLY_AUTH_ERRORS: ReadonlyArray<[(message: string) => boolean, string]> = [
  [(m) => m.includes('invalid login credentials'), "That email and password don't match."],
  [(m) => m.includes('email not confirmed'), 'Check your inbox — confirm your email first, then sign in.'],
  [(m) => m.includes('user already registered'), "There's already an account with that email. Try signing in."],
  [(m) => m.includes('password') && m.includes('at least'), 'Use a password of at least 8 characters.'],
  [(m) => m.includes('rate limit'), 'Too many attempts — wait a minute and try again.'],
  [(m) => m.includes('failed to fetch') || m.includes('network'), "Couldn't reach the account service. Check your connection."],
];

/** The learner's text for an authentication service's error message. */
export function friendly_auth_error(message: string): string {
  const lower = message.toLowerCase();
  return FRIENDLY_AUTH_ERRORS.find(([matches]) => matches(lower))?.[1] ?? message;
}

function user_of(user: User): AccountUser {
  return { id: user.id, email: typeof user.email === 'string' && user.email !== '' ? user.email : null };
}

/** The `AccountSession` text the credential store keeps: the access token, then the refresh token. */
export function account_session_text(session: Pick<Session, 'access_token' | 'refresh_token'>): string {
  return JSON.stringify({ access_token: session.access_token, refresh_token: session.refresh_token });
}

/** The pair in a stored `AccountSession` text, when both tokens are there. */
export function parse_account_session(text: unknown): { access_token: string; refresh_token: string } | null {
  if (typeof text !== 'string') return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== 'object' || value === null) return null;
    const { access_token, refresh_token } = value as Record<string, unknown>;
    if (typeof access_token !== 'string' || access_token === '') return null;
    if (typeof refresh_token !== 'string' || refresh_token === '') return null;
    return { access_token, refresh_token };
  } catch {
    return null;
  }
}

export class CloudAccount {
  readonly state: Cell<AccountState>;
  private client: SupabaseClient | null = null;
  private restoring: Promise<void> | null = null;

  constructor(private readonly setting: CloudSetting) {
    const available = setting.clientKey !== '';
    this.state = new Cell<AccountState>({ available, loading: available, user: null });
  }

  setting_in_shell(): boolean {
    return this.setting.inShell;
  }

  /** A host command, for the backup's reads and writes of the study folder. */
  host_invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
    return this.setting.invoke<T>(command, args);
  }

  get available(): boolean {
    return this.state.get().available;
  }

  /** The authentication client, made on first use. */
  account_client(): SupabaseClient {
    if (!this.available) throw new Error(ACCOUNTS_NOT_SET_UP);
    if (this.client) return this.client;
    const outside = !this.setting.inShell;
    const client = createClient(this.setting.address, this.setting.clientKey, {
      auth: { autoRefreshToken: true, persistSession: outside, detectSessionInUrl: outside },
      ...(this.setting.fetch ? { global: { fetch: this.setting.fetch } } : {}),
    });
    this.client = client;
    client.auth.onAuthStateChange((event, session) => this.on_auth_event(event, session));
    return client;
  }

  private on_auth_event(event: AuthChangeEvent, session: Session | null): void {
    if (this.setting.inShell && session && (event === 'SIGNED_IN' || event === 'TOKEN_REFRESHED' || event === 'USER_UPDATED')) {
      void this.store_account_session(session);
    }
    if (event === 'SIGNED_OUT') {
      if (this.setting.inShell) void this.store_account_session(null);
      this.publish_user(null, null);
    }
    if (session?.user) {
      this.publish_user(user_of(session.user), session.access_token);
      // The client holds its lock while it tells its listeners; ask for the user after it.
      setTimeout(() => void this.refresh_account().catch(() => undefined), 0);
    }
  }

  private publish_user(user: AccountUser | null, token: string | null): void {
    this.state.publish({ ...this.state.get(), user });
    publish_account({ signedIn: user !== null, accessToken: user === null ? null : token });
  }

  /** Writes the session to the credential store, or deletes the entry; failures are ignored. */
  async store_account_session(session: Session | null): Promise<void> {
    try {
      if (session) await this.setting.invoke('save_account_session', { session: account_session_text(session) });
      else await this.setting.invoke('delete_account_session');
    } catch {
      // A session that could not be stored is simply absent at the next start.
    }
  }

  async read_stored_session(): Promise<{ access_token: string; refresh_token: string } | null> {
    try {
      return parse_account_session(await this.setting.invoke<string | null>('get_account_session'));
    } catch {
      return null;
    }
  }

  /** Runs once per page; later calls share the first run. */
  restore_account_session(): Promise<void> {
    this.restoring ??= this.restore();
    return this.restoring;
  }

  private async restore(): Promise<void> {
    if (!this.available) return;
    try {
      const client = this.account_client();
      if (this.setting.inShell) {
        const stored = await this.read_stored_session();
        if (stored) {
          // A session the service rejects is deleted; one it could not be asked about (no
          // connection) is kept for the next start.
          let keep = false;
          try {
            const { data, error } = await client.auth.setSession(stored);
            keep = (!error && data.session !== null) || isAuthRetryableFetchError(error);
          } catch {
            keep = false;
          }
          if (!keep) await this.store_account_session(null);
        }
      } else {
        const { data } = await client.auth.getSession();
        if (data.session?.user) this.publish_user(user_of(data.session.user), data.session.access_token);
      }
      await this.refresh_account();
    } catch {
      // A session that cannot be restored leaves the learner signed out.
    } finally {
      this.state.publish({ ...this.state.get(), loading: false });
    }
  }

  /** Asks the service for the current user and publishes it. */
  async refresh_account(): Promise<AccountUser | null> {
    const client = this.account_client();
    const { data: session_data } = await client.auth.getSession();
    if (!session_data.session) {
      this.publish_user(null, null);
      return null;
    }
    const { data, error } = await client.auth.getUser();
    if (error || !data.user) {
      this.publish_user(null, null);
      return null;
    }
    const user = user_of(data.user);
    this.publish_user(user, (await client.auth.getSession()).data.session?.access_token ?? null);
    return user;
  }

  /** The access token of the client's current session, or null. */
  async current_access_token(): Promise<string | null> {
    if (!this.client) return null;
    const { data } = await this.client.auth.getSession();
    return data.session?.access_token ?? null;
  }

  async sign_in(email: string, password: string): Promise<void> {
    const { error } = await this.account_client().auth.signInWithPassword({ email: email.trim(), password });
    if (error) throw new Error(friendly_auth_error(error.message));
    await this.refresh_account();
  }

  /** Gives whether the e-mail must be confirmed before signing in. */
  async sign_up(email: string, password: string): Promise<boolean> {
    const { data, error } = await this.account_client().auth.signUp({
      email: email.trim(),
      password,
      options: { emailRedirectTo: this.setting.authPage },
    });
    if (error) throw new Error(friendly_auth_error(error.message));
    return data.session === null;
  }

  async send_password_reset(email: string): Promise<void> {
    const { error } = await this.account_client().auth.resetPasswordForEmail(email.trim(), { redirectTo: this.setting.authPage });
    if (error) throw new Error(friendly_auth_error(error.message));
  }

  async sign_out(): Promise<void> {
    const outcome = this.client ? await this.client.auth.signOut() : { error: null };
    if (this.setting.inShell) await this.store_account_session(null);
    this.publish_user(null, null);
    if (outcome.error) throw new Error(friendly_auth_error(outcome.error.message));
  }
}

let page_account: CloudAccount | null = null;

/** The page's one account, made from the build's values on first use. */
export function cloud_account(): CloudAccount {
  page_account ??= new CloudAccount(page_cloud_setting());
  return page_account;
}

set_account_restorer(() => {
  const account = cloud_account();
  if (account.available) void account.restore_account_session();
});
