/**
 * The cloud backup of the study deck, the albums and the study documents into the account's
 * `user_backups` rows, its restore, and the automatic schedule of the main window.
 */
import { useEffect, useSyncExternalStore } from 'react';
import type { SupabaseClient } from '@supabase/supabase-js';
import { Cell } from '../model/settings_store';
import {
  albums_snapshot,
  deck_snapshot,
  load_albums,
  load_deck,
  save_albums,
  save_deck,
  subscribe_albums,
  subscribe_deck,
} from '../model/study_deck_store';
import { parse_albums_text, parse_deck_text, type StudyAlbums, type StudyCard } from '../model/study_cards';
import { cloud_account, type AccountState, type AccountUser, type CloudAccount } from './cloud_account';

export const AUTO_KEY = 'tessellon.cloudBackup.auto';
export const LAST_KEY = 'tessellon.cloudBackup.last';
export const BACKUP_TABLE = 'user_backups';
export const BATCH_ROWS = 50;
/** A request body is written out in pieces of at least this many characters. */
export const BODY_PIECE_CHARS = 64 * 1024;
export const CHANGE_DELAY_MS = 20_000;
export const PERIOD_MS = 15 * 60_000;

export type BackupStatus = 'idle' | 'working' | 'ok' | 'error';

export interface BackupState {
  status: BackupStatus;
  lastBackupAt: number | null;
  lastMessage: string;
  auto: boolean;
}

export interface RestoreCounts {
  deck: boolean;
  albums: boolean;
  documents: number;
  upToDate: number;
}

interface StudyFileInfo {
  path: string;
  updatedAt: number;
}

interface BackupRow {
  kind: 'deck' | 'albums' | 'document';
  key: string;
  payload: string;
}

/** The study values the backup carries; the page's stores unless a test gives others. */
export interface StudyData {
  deck: () => Promise<StudyCard[]>;
  albums: () => Promise<StudyAlbums>;
  saveDeck: (cards: StudyCard[]) => Promise<void>;
  saveAlbums: (albums: StudyAlbums) => Promise<void>;
  subscribe: (listener: () => void) => () => void;
}

export function page_study_data(): StudyData {
  return {
    deck: async () => (await load_deck(), deck_snapshot()),
    albums: async () => (await load_albums(), albums_snapshot()),
    saveDeck: save_deck,
    saveAlbums: save_albums,
    subscribe: (listener) => {
      // Only a new value counts as a change, compared by identity.
      let deck_seen = deck_snapshot();
      let albums_seen = albums_snapshot();
      const a = subscribe_deck((cards) => {
        if (cards !== deck_seen) listener();
        deck_seen = cards;
      });
      const b = subscribe_albums((albums) => {
        if (albums !== albums_seen) listener();
        albums_seen = albums;
      });
      return () => {
        a();
        b();
      };
    },
  };
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function read_auto(): boolean {
  try {
    return storage()?.getItem(AUTO_KEY) !== '0';
  } catch {
    return true;
  }
}

function read_last(): number | null {
  try {
    const value = Number(storage()?.getItem(LAST_KEY) ?? '');
    return Number.isFinite(value) && value > 0 ? value : null;
  } catch {
    return null;
  }
}

const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? '' : 's'}`;

/** A study file's key is a plain path inside the study folder; a row naming anything else is not written. */
export function is_study_key(key: string): boolean {
  if (key === '' || key.startsWith('/') || key.includes('\\') || key.includes('\0') || /^[a-zA-Z]:/.test(key)) return false;
  return key.split('/').every((part) => part !== '' && part !== '.' && part !== '..');
}

function error_text(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === 'object' && reason !== null && typeof (reason as { message?: unknown }).message === 'string')
    return (reason as { message: string }).message;
  return String(reason);
}

function json_of(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** Gives the page a turn; a message is not throttled in a hidden window, as timers are. */
function next_turn(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * The UTF-8 bytes of `JSON.stringify(values)`, in a Blob written a value at a time, with a turn
 * of the page after each piece of `piece` characters or more: a 50-row batch of study files is a
 * megabyte of text, which takes some ten milliseconds to write out in one go, and several times
 * that on a busy machine.
 */
export async function json_array_blob(values: readonly object[], piece = BODY_PIECE_CHARS): Promise<Blob> {
  const parts: Blob[] = [];
  let text = '[';
  for (let at = 0; at < values.length; at += 1) {
    text += (at > 0 ? ',' : '') + JSON.stringify(values[at]);
    if (text.length >= piece && at < values.length - 1) {
      parts.push(new Blob([text]));
      text = '';
      await next_turn();
    }
  }
  parts.push(new Blob([`${text}]`]));
  return new Blob(parts);
}

/** What the client's request builder holds until it is sent. */
interface PreparedRequest {
  url: URL;
  method: string;
  headers: Headers;
  schema?: string;
  fetch: typeof fetch;
}

/**
 * Upserts `rows` as the client's own request (its address, headers and sign-in), with the body
 * from json_array_blob: the client would write the whole batch in one JSON.stringify. A request
 * that fails throws the client's error text.
 */
export async function upsert_rows(client: SupabaseClient, rows: readonly object[]): Promise<void> {
  const request = client.from(BACKUP_TABLE).upsert(rows as never, { onConflict: 'user_id,kind,key' }) as unknown as PreparedRequest;
  const headers = new Headers(request.headers);
  // As the client adds them when it sends a request.
  if (request.schema !== undefined) headers.set('Content-Profile', request.schema);
  headers.set('Content-Type', 'application/json');
  const body = await json_array_blob(rows);
  let response: Response;
  try {
    response = await request.fetch(request.url.toString(), { method: request.method, headers, body });
  } catch (reason) {
    const failure = reason as { name?: unknown; message?: unknown } | null;
    throw new Error(`${String(failure?.name ?? 'FetchError')}: ${String(failure?.message)}`);
  }
  if (response.ok) return;
  const text = await response.text();
  const message = (json_of(text) as { message?: unknown } | null | undefined)?.message;
  throw new Error(typeof message === 'string' ? message : text || `The cloud answered ${response.status}.`);
}

/** Throws a PostgREST error as an Error with its message. */
function checked<T>(outcome: { data: T; error: { message: string } | null }): T {
  if (outcome.error) throw new Error(outcome.error.message);
  return outcome.data;
}

export class CloudBackup {
  readonly state: Cell<BackupState>;
  private stop_auto: (() => void) | null = null;

  constructor(
    private readonly account: CloudAccount,
    private readonly study: StudyData,
    private readonly now: () => number = Date.now,
  ) {
    this.state = new Cell<BackupState>({ status: 'idle', lastBackupAt: read_last(), lastMessage: '', auto: read_auto() });
  }

  private set(change: Partial<BackupState>): void {
    this.state.publish({ ...this.state.get(), ...change });
  }

  private in_shell(): boolean {
    return this.account.setting_in_shell();
  }

  private async study_files(): Promise<StudyFileInfo[]> {
    const list = await this.account.host_invoke<unknown>('list_study_files');
    if (!Array.isArray(list)) throw new Error('The study folder listing could not be read.');
    return list.filter(
      (item): item is StudyFileInfo => typeof item === 'object' && item !== null && typeof (item as StudyFileInfo).path === 'string',
    );
  }

  /** The signed-in user when a run may start, with the state set to working; else null. */
  private begin(signed_out: string, working: string): AccountUser | null {
    const user = this.account.state.get().user;
    if (!user) {
      this.set({ status: 'error', lastMessage: signed_out });
      return null;
    }
    if (this.state.get().status === 'working') return null;
    this.set({ status: 'working', lastMessage: working });
    return user;
  }

  async back_up_now(): Promise<boolean> {
    const user = this.begin('Sign in to back up.', 'Backing up…');
    if (!user) return false;
    try {
      const rows: BackupRow[] = [
        { kind: 'deck', key: 'deck', payload: JSON.stringify(await this.study.deck()) },
        { kind: 'albums', key: 'albums', payload: JSON.stringify(await this.study.albums()) },
      ];
      // Only a listing that succeeded says which documents no longer exist here.
      let listed: Set<string> | null = null;
      if (this.in_shell()) {
        let files: StudyFileInfo[] = [];
        try {
          files = await this.study_files();
          listed = new Set(files.map((file) => file.path));
        } catch {
          files = [];
        }
        for (const file of files) {
          try {
            const text = await this.account.host_invoke<unknown>('read_study_file', { path: file.path });
            if (typeof text === 'string') rows.push({ kind: 'document', key: file.path, payload: text });
          } catch {
            // A file that cannot be read is left out, and its cloud copy kept.
          }
        }
      }
      const client = this.account.account_client();
      const updated_at = new Date(this.now()).toISOString();
      const stamped = rows.map((row) => ({ user_id: user.id, ...row, updated_at }));
      for (let at = 0; at < stamped.length; at += BATCH_ROWS) {
        await upsert_rows(client, stamped.slice(at, at + BATCH_ROWS));
      }
      const remote = checked(await client.from(BACKUP_TABLE).select('key').eq('user_id', user.id).eq('kind', 'document')) as Array<{ key: unknown }>;
      if (listed) {
        const gone = (remote ?? []).map((row) => row.key).filter((key): key is string => typeof key === 'string' && !listed.has(key));
        for (let at = 0; at < gone.length; at += BATCH_ROWS) {
          checked(
            await client
              .from(BACKUP_TABLE)
              .delete()
              .eq('user_id', user.id)
              .eq('kind', 'document')
              .in('key', gone.slice(at, at + BATCH_ROWS)),
          );
        }
      }
      const at = this.now();
      try {
        storage()?.setItem(LAST_KEY, String(at));
      } catch {
        // The time shown is this window's until the next successful write.
      }
      this.set({
        status: 'ok',
        lastBackupAt: at,
        lastMessage: `Backed up your deck, albums and ${plural(rows.length - 2, 'document')}.`,
      });
      return true;
    } catch (reason) {
      this.set({ status: 'error', lastMessage: `Backup failed: ${error_text(reason)}` });
      return false;
    }
  }

  async restore_from_cloud(): Promise<RestoreCounts | null> {
    const user = this.begin('Sign in to restore.', 'Restoring…');
    if (!user) return null;
    try {
      const client = this.account.account_client();
      const rows = checked(await client.from(BACKUP_TABLE).select('kind,key,payload,updated_at').eq('user_id', user.id)) as Array<
        Record<string, unknown>
      >;
      const counts: RestoreCounts = { deck: false, albums: false, documents: 0, upToDate: 0 };
      for (const row of rows ?? []) {
        if (typeof row.payload !== 'string') continue;
        // A payload that is not the JSON the backup wrote fails the restore rather than
        // replacing the local deck or albums with empty ones.
        if (row.kind === 'deck') {
          if (!Array.isArray(json_of(row.payload))) throw new Error('The backed-up deck could not be read.');
          await this.study.saveDeck(parse_deck_text(row.payload));
          counts.deck = true;
        } else if (row.kind === 'albums') {
          const value = json_of(row.payload);
          if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error('The backed-up albums could not be read.');
          await this.study.saveAlbums(parse_albums_text(row.payload));
          counts.albums = true;
        }
      }
      if (this.in_shell()) {
        const documents = (rows ?? []).filter(
          (row) => row.kind === 'document' && typeof row.key === 'string' && typeof row.payload === 'string' && is_study_key(row.key),
        );
        if (documents.length > 0) {
          const local = new Map((await this.study_files()).map((file) => [file.path, Number(file.updatedAt) || 0]));
          for (const row of documents) {
            const key = row.key as string;
            const cloud_time = typeof row.updated_at === 'string' ? Date.parse(row.updated_at) || 0 : 0;
            const local_time = local.get(key);
            if (local_time !== undefined && local_time >= cloud_time) {
              counts.upToDate += 1;
              continue;
            }
            await this.account.host_invoke('write_study_file', { path: key, contents: row.payload, snapshot: true });
            counts.documents += 1;
          }
        }
      }
      const parts = [
        ...(counts.deck ? ['deck'] : []),
        ...(counts.albums ? ['albums'] : []),
        plural(counts.documents, 'document') + (counts.upToDate > 0 ? ` (${counts.upToDate} already up to date)` : ''),
      ];
      this.set({ status: 'ok', lastMessage: `Restored ${parts.join(', ')}.` });
      return counts;
    } catch (reason) {
      this.set({ status: 'error', lastMessage: `Restore failed: ${error_text(reason)}` });
      return null;
    }
  }

  set_auto_backup(on: boolean): void {
    try {
      storage()?.setItem(AUTO_KEY, on ? '1' : '0');
    } catch {
      // The choice holds for this window.
    }
    this.set({ auto: on });
  }

  private due(): boolean {
    return this.state.get().auto && this.account.state.get().user !== null && this.state.get().status !== 'working';
  }

  /** Starts the automatic backup once per page; gives a function that stops it. */
  start_auto_backup(): () => void {
    if (this.stop_auto) return this.stop_auto;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const unsubscribe = this.study.subscribe(() => {
      if (!this.due()) return;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        if (this.due()) void this.back_up_now();
      }, CHANGE_DELAY_MS);
    });
    const period = setInterval(() => {
      if (this.due()) void this.back_up_now();
    }, PERIOD_MS);
    this.stop_auto = () => {
      unsubscribe();
      clearInterval(period);
      if (timer !== null) clearTimeout(timer);
      this.stop_auto = null;
    };
    return this.stop_auto;
  }
}

let page_backup: CloudBackup | null = null;

/** The page's one backup, over the page's account and study stores. */
export function cloud_backup(): CloudBackup {
  page_backup ??= new CloudBackup(cloud_account(), page_study_data());
  return page_backup;
}

/**
 * The main window's automatic backup; the account's stored session is restored first, so a
 * learner signed in before a restart is backed up without opening the Account tab.
 */
export function start_auto_backup(): () => void {
  const account = cloud_account();
  if (!account.available) return () => {};
  void account.restore_account_session();
  return cloud_backup().start_auto_backup();
}

/** The account state for a view; the first view to ask restores the stored session. */
export function use_account_state(): AccountState {
  const account = cloud_account();
  useEffect(() => {
    void account.restore_account_session();
  }, [account]);
  return useSyncExternalStore(
    (listener) => account.state.subscribe(listener),
    () => account.state.get(),
  );
}

export function use_backup_state(): BackupState {
  const backup = cloud_backup();
  return useSyncExternalStore(
    (listener) => backup.state.subscribe(listener),
    () => backup.state.get(),
  );
}
