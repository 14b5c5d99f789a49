import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CloudAccount, friendly_auth_error, parse_account_session, ACCOUNTS_NOT_SET_UP } from './cloud_account';
import {
  CloudBackup,
  AUTO_KEY,
  LAST_KEY,
  CHANGE_DELAY_MS,
  BACKUP_TABLE,
  is_study_key,
  json_array_blob,
  upsert_rows,
  type StudyData,
} from './cloud_backup';
import { current_access_token, is_signed_in } from './account';
import { makeFakeCloud as make_fake_cloud, serveCloud, type FakeCloud, type FakeUser } from '../../../tests/fakes/cloud.mjs';
import type { StudyAlbums, StudyCard } from '../model/study_cards';

interface StudyFile {
  text: string;
  updatedAt: number;
  unreadable?: boolean;
}

/** The host commands the account and the backup use: a keychain entry and a study folder. */
class FakeShell {
  keychain: string | null = null;
  files = new Map<string, StudyFile>();
  noFolder = false;
  writes: Array<Record<string, unknown>> = [];
  calls: string[] = [];

  invoke = async <T,>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    this.calls.push(command);
    switch (command) {
      case 'save_account_session':
        this.keychain = args.session as string;
        return null as T;
      case 'get_account_session':
        return this.keychain as T;
      case 'delete_account_session':
        this.keychain = null;
        return null as T;
      case 'list_study_files':
        if (this.noFolder) throw new Error('Choose a folder for your documents first.');
        return [...this.files].map(([path, f]) => ({ path, name: path, words: 0, draftedWords: 0, updatedAt: f.updatedAt, bytes: f.text.length })) as T;
      case 'read_study_file': {
        const file = this.files.get(args.path as string);
        if (!file || file.unreadable) throw new Error('The file could not be read.');
        return file.text as T;
      }
      case 'write_study_file':
        this.writes.push(args);
        this.files.set(args.path as string, { text: args.contents as string, updatedAt: Date.now() });
        return 1 as T;
      default:
        throw new Error(`unexpected command ${command}`);
    }
  };
}

class FakeStudy implements StudyData {
  deckValue: StudyCard[] = [{ id: 'c1', front: 'F', back: 'B' } as StudyCard];
  albumsValue: StudyAlbums = { albums: ['Biology'], cards: {} } as unknown as StudyAlbums;
  listeners = new Set<() => void>();
  deck = async () => this.deckValue;
  albums = async () => this.albumsValue;
  saveDeck = async (cards: StudyCard[]) => {
    this.deckValue = cards;
  };
  saveAlbums = async (albums: StudyAlbums) => {
    this.albumsValue = albums;
  };
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  change(): void {
    this.deckValue = [...this.deckValue];
    for (const l of this.listeners) l();
  }
}

let cloud: FakeCloud;
let shell: FakeShell;
let study: FakeStudy;
const LEARNER: FakeUser = { id: '11111111-aaaa-4bbb-8ccc-000000000001', email: 'ada@example.org', password: 'correct horse', confirmed: true };

function account(inShell = true, clientKey = cloud.key): CloudAccount {
  return new CloudAccount({ address: cloud.address, clientKey, authPage: 'https://tessellon.test/auth', inShell, invoke: shell.invoke, fetch: cloud.fetch });
}

async function signed_in(inShell = true): Promise<CloudAccount> {
  const a = account(inShell);
  await a.restore_account_session();
  await a.sign_in(LEARNER.email, LEARNER.password);
  return a;
}

beforeEach(() => {
  cloud = make_fake_cloud();
  cloud.users.push({ ...LEARNER });
  shell = new FakeShell();
  study = new FakeStudy();
  window.localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('friendly_auth_error', () => {
  it.each([
    ['Invalid login credentials', "That email and password don't match."],
    ['Email not confirmed', 'Check your inbox — confirm your email first, then sign in.'],
    ['User already registered', "There's already an account with that email. Try signing in."],
    ['Password should be at least 8 characters.', 'Use a password of at least 8 characters.'],
    ['Email rate limit exceeded', 'Too many attempts — wait a minute and try again.'],
    ['TypeError: Failed to fetch', "Couldn't reach the account service. Check your connection."],
    ['NetworkError when attempting to fetch resource.', "Couldn't reach the account service. Check your connection."],
    ['Something odd', 'Something odd'],
  ])('%s', (message, text) => expect(friendly_auth_error(message)).toBe(text));
});

describe('stored session text', () => {
  it.each([
    ['{"access_token":"a","refresh_token":"r"}', { access_token: 'a', refresh_token: 'r' }],
    ['{"access_token":"","refresh_token":"r"}', null],
    ['{"access_token":"a"}', null],
    ['not json', null],
    [null, null],
    ['"text"', null],
  ])('%s', (text, pair) => expect(parse_account_session(text)).toEqual(pair));
});

describe('the build without a client key', () => {
  it('is unavailable, fails plainly and sends nothing', async () => {
    const a = account(true, '');
    expect(a.state.get()).toEqual({ available: false, loading: false, user: null });
    expect(() => a.account_client()).toThrow(ACCOUNTS_NOT_SET_UP);
    await a.restore_account_session();
    await expect(a.sign_in(LEARNER.email, LEARNER.password)).rejects.toThrow(ACCOUNTS_NOT_SET_UP);
    expect(cloud.requests).toEqual([]);
    expect(shell.calls).toEqual([]);
  });
});

describe('sign-in inside the desktop shell', () => {
  it('signs in with the trimmed e-mail, stores the pair and publishes the user and token', async () => {
    const a = account();
    await a.restore_account_session();
    expect(a.state.get().loading).toBe(false);
    await a.sign_in(`  ${LEARNER.email} `, LEARNER.password);
    expect(cloud.sent('POST', '/auth/v1/token')[0].body).toMatchObject({ email: LEARNER.email });
    expect(a.state.get().user).toEqual({ id: LEARNER.id, email: LEARNER.email });
    const stored = JSON.parse(shell.keychain ?? '{}');
    expect(Object.keys(stored)).toEqual(['access_token', 'refresh_token']);
    expect(cloud.refreshTokens.has(stored.refresh_token)).toBe(true);
    expect(is_signed_in()).toBe(true);
    expect(current_access_token()).toBe(stored.access_token);
    expect(await a.current_access_token()).toBe(stored.access_token);
  });

  it.each([
    ['a wrong password', LEARNER.email, 'wrong password', "That email and password don't match."],
    ['an unknown e-mail', 'nobody@example.org', 'whatever123', "That email and password don't match."],
  ])('refuses %s with the friendly text and stores nothing', async (_, email, password, text) => {
    const a = account();
    await a.restore_account_session();
    await expect(a.sign_in(email, password)).rejects.toThrow(text);
    expect(shell.keychain).toBeNull();
    expect(a.state.get().user).toBeNull();
  });

  it('refuses an unconfirmed account', async () => {
    cloud.users.push({ id: 'u2', email: 'new@example.org', password: 'password123', confirmed: false });
    const a = account();
    await expect(a.sign_in('new@example.org', 'password123')).rejects.toThrow('Check your inbox — confirm your email first, then sign in.');
  });

  it('restores a stored session at start, and a refresh replaces the stored pair', async () => {
    const first = await signed_in();
    const before = JSON.parse(shell.keychain ?? '{}');
    void first;
    const next = account();
    await next.restore_account_session();
    expect(next.state.get()).toMatchObject({ loading: false, user: { id: LEARNER.id } });
    await next.account_client().auth.refreshSession();
    await vi.waitFor(() => expect(JSON.parse(shell.keychain ?? '{}').refresh_token).not.toBe(before.refresh_token));
    const after = JSON.parse(shell.keychain ?? '{}');
    expect(after.access_token).not.toBe(before.access_token);
    expect(current_access_token()).toBe(after.access_token);
    expect(cloud.refreshTokens.has(before.refresh_token)).toBe(false);
  });

  it('a stored session whose refresh token has expired is deleted and the learner signed out', async () => {
    const pair = cloud.issue(LEARNER, -60);
    cloud.refreshTokens.delete(pair.refresh_token);
    shell.keychain = JSON.stringify(pair);
    const a = account();
    await a.restore_account_session();
    expect(a.state.get()).toEqual({ available: true, loading: false, user: null });
    expect(shell.keychain).toBeNull();
  });

  it('a stored session is kept when the service cannot be reached at start', async () => {
    const text = JSON.stringify(cloud.issue(LEARNER));
    shell.keychain = text;
    const a = new CloudAccount({ address: 'https://elsewhere.test', clientKey: cloud.key, authPage: '', inShell: true, invoke: shell.invoke, fetch: cloud.fetch });
    await a.restore_account_session();
    expect(a.state.get()).toMatchObject({ loading: false, user: null });
    expect(shell.keychain).toBe(text);
  });

  it('an unreadable stored entry is deleted without asking the cloud', async () => {
    shell.keychain = '{"access_token":"a"}';
    const a = account();
    await a.restore_account_session();
    expect(a.state.get().user).toBeNull();
    expect(cloud.sent('POST', '/auth/v1/token')).toEqual([]);
  });

  it('restores once per page however many views ask', async () => {
    const a = account();
    await Promise.all([a.restore_account_session(), a.restore_account_session()]);
    expect(shell.calls.filter((c) => c === 'get_account_session')).toHaveLength(1);
  });

  it('signs out: the entry is deleted and the user cleared', async () => {
    const a = await signed_in();
    await a.sign_out();
    expect(shell.keychain).toBeNull();
    expect(a.state.get().user).toBeNull();
    expect(is_signed_in()).toBe(false);
    expect(current_access_token()).toBeNull();
    expect(cloud.sent('POST', '/auth/v1/logout')).toHaveLength(1);
  });
});

describe('sign-up and password reset', () => {
  it.each([
    [true, true],
    [false, false],
  ])('with confirmation %s the e-mail must be confirmed: %s', async (confirm, must_confirm) => {
    cloud.confirmSignUps = confirm;
    const a = account();
    expect(await a.sign_up(' grace@example.org ', 'longenough1')).toBe(must_confirm);
    const sent = cloud.sent('POST', '/auth/v1/signup')[0];
    expect(sent.body).toMatchObject({ email: 'grace@example.org' });
    expect(sent.query.get('redirect_to')).toBe('https://tessellon.test/auth');
    expect(a.state.get().user !== null).toBe(!must_confirm);
  });

  it.each([
    [LEARNER.email, 'longenough1', "There's already an account with that email. Try signing in."],
    ['short@example.org', 'short', 'Use a password of at least 8 characters.'],
  ])('refuses %s', async (email, password, text) => {
    await expect(account().sign_up(email, password)).rejects.toThrow(text);
  });

  it('asks for a reset e-mail with the trimmed address and the return page', async () => {
    await account().send_password_reset(' ada@example.org ');
    const sent = cloud.sent('POST', '/auth/v1/recover')[0];
    expect(sent.body).toMatchObject({ email: 'ada@example.org' });
    expect(sent.query.get('redirect_to')).toBe('https://tessellon.test/auth');
  });

  it('an unreachable service gives the connection text', async () => {
    const a = new CloudAccount({ address: 'https://elsewhere.test', clientKey: cloud.key, authPage: '', inShell: true, invoke: shell.invoke, fetch: cloud.fetch });
    await expect(a.sign_in(LEARNER.email, LEARNER.password)).rejects.toThrow("Couldn't reach the account service. Check your connection.");
  });
});

describe('back_up_now', () => {
  const file = (text: string, updatedAt = 1000): StudyFile => ({ text, updatedAt });

  it.each([
    [['a.tesdoc', 'b.tesdoc', 'notes/c.tesdoc'], 'Backed up your deck, albums and 3 documents.'],
    [['a.tesdoc'], 'Backed up your deck, albums and 1 document.'],
    [[], 'Backed up your deck, albums and 0 documents.'],
  ])('with study files %j reports "%s"', async (paths, message) => {
    for (const p of paths) shell.files.set(p, file(`text of ${p}`));
    const backup = new CloudBackup(await signed_in(), study, () => Date.UTC(2026, 0, 2));
    expect(await backup.back_up_now()).toBe(true);
    expect(backup.state.get()).toMatchObject({ status: 'ok', lastMessage: message, lastBackupAt: Date.UTC(2026, 0, 2) });
    expect(window.localStorage.getItem(LAST_KEY)).toBe(String(Date.UTC(2026, 0, 2)));
    expect(cloud.rows.map((r) => [r.kind, r.key])).toEqual([['deck', 'deck'], ['albums', 'albums'], ...paths.map((p) => ['document', p])]);
    expect(cloud.rows.every((r) => r.user_id === LEARNER.id && r.updated_at === '2026-01-02T00:00:00.000Z')).toBe(true);
    expect(JSON.parse(cloud.rows[0].payload)).toEqual(study.deckValue);
  });

  it('upserts 50 rows a request, in order, replacing earlier rows of the same key', async () => {
    for (let i = 0; i < 60; i += 1) shell.files.set(`d${i}.tesdoc`, file(`v1 ${i}`));
    const backup = new CloudBackup(await signed_in(), study);
    await backup.back_up_now();
    shell.files.set('d0.tesdoc', file('v2'));
    await backup.back_up_now();
    expect(cloud.sent('POST', '/rest/v1/user_backups').map((r) => (r.body as unknown[]).length)).toEqual([50, 12, 50, 12]);
    expect(cloud.rows).toHaveLength(62);
    expect(cloud.rows.find((r) => r.key === 'd0.tesdoc')?.payload).toBe('v2');
  });

  it('deletes the cloud copies of documents removed locally, and keeps unreadable ones', async () => {
    shell.files.set('keep.tesdoc', file('k'));
    shell.files.set('gone.tesdoc', file('g'));
    shell.files.set('locked.tesdoc', file('l'));
    const backup = new CloudBackup(await signed_in(), study);
    await backup.back_up_now();
    shell.files.delete('gone.tesdoc');
    shell.files.get('locked.tesdoc')!.unreadable = true;
    await backup.back_up_now();
    expect(cloud.rows.filter((r) => r.kind === 'document').map((r) => r.key).sort()).toEqual(['keep.tesdoc', 'locked.tesdoc']);
    expect(backup.state.get().lastMessage).toBe('Backed up your deck, albums and 1 document.');
  });

  it('without a study folder deletes no document backups', async () => {
    shell.files.set('a.tesdoc', file('a'));
    const backup = new CloudBackup(await signed_in(), study);
    await backup.back_up_now();
    shell.noFolder = true;
    expect(await backup.back_up_now()).toBe(true);
    expect(cloud.rows.filter((r) => r.kind === 'document').map((r) => r.key)).toEqual(['a.tesdoc']);
    expect(cloud.sent('DELETE', '/rest/v1/user_backups')).toEqual([]);
  });

  it('outside the desktop shell sends only the deck and albums and deletes nothing', async () => {
    cloud.rows.push({ user_id: LEARNER.id, kind: 'document', key: 'old.tesdoc', payload: 'x', updated_at: '2025-01-01T00:00:00Z' });
    const backup = new CloudBackup(await signed_in(false), study);
    expect(await backup.back_up_now()).toBe(true);
    expect(shell.calls.filter((c) => c.includes('study'))).toEqual([]);
    expect(cloud.rows.map((r) => r.key)).toEqual(['old.tesdoc', 'deck', 'albums']);
    expect(cloud.sent('DELETE', '/rest/v1/user_backups')).toEqual([]);
  });

  it.each([
    ['signed out', 'Sign in to back up.'],
    ['a failing request', 'Backup failed: permission denied for table user_backups'],
  ])('%s ends in an error', async (how, message) => {
    const a = how === 'signed out' ? account() : await signed_in();
    if (how !== 'signed out') cloud.failRest.push({ method: 'POST', status: 403, message: 'permission denied for table user_backups' });
    const backup = new CloudBackup(a, study);
    expect(await backup.back_up_now()).toBe(false);
    expect(backup.state.get()).toMatchObject({ status: 'error', lastMessage: message });
    expect(window.localStorage.getItem(LAST_KEY)).toBeNull();
  });

  it('runs one backup at a time', async () => {
    const backup = new CloudBackup(await signed_in(), study);
    const [first, second] = await Promise.all([backup.back_up_now(), backup.back_up_now()]);
    expect([first, second]).toEqual([true, false]);
    expect(cloud.sent('POST', '/rest/v1/user_backups')).toHaveLength(1);
  });
});

describe('restore_from_cloud', () => {
  const row = (kind: string, key: string, payload: string, updated_at: string) => ({ user_id: LEARNER.id, kind, key, payload, updated_at });
  const NEW = '2026-06-01T00:00:00.000Z';
  const OLD = '2026-01-01T00:00:00.000Z';
  const cards = JSON.stringify([{ id: 'r1', front: 'Restored', back: 'Card', source: 'manual', createdAt: 1 }]);

  it.each([
    [
      'both documents older than the local files',
      [row('deck', 'deck', cards, NEW), row('albums', 'albums', '{}', NEW), row('document', 'a.tesdoc', 'cloud a', OLD), row('document', 'b.tesdoc', 'cloud b', OLD)],
      'Restored deck, albums, 0 documents (2 already up to date).',
      [],
    ],
    [
      'a newer document and a missing one',
      [row('document', 'a.tesdoc', 'cloud a', NEW), row('document', 'new.tesdoc', 'cloud new', OLD)],
      'Restored 2 documents.',
      ['a.tesdoc', 'new.tesdoc'],
    ],
    [
      'a document at the same time as the local file',
      [row('document', 'a.tesdoc', 'cloud a', new Date(Date.parse(OLD) + 5000).toISOString())],
      'Restored 0 documents (1 already up to date).',
      [],
    ],
    [
      'rows whose keys leave the study folder',
      [row('document', '../x.tesdoc', 'evil', NEW), row('document', '/etc/x.tesdoc', 'evil', NEW), row('document', 'n/../../x.tesdoc', 'evil', NEW)],
      'Restored 0 documents.',
      [],
    ],
  ])('%s', async (_, rows, message, written) => {
    shell.files.set('a.tesdoc', { text: 'local a', updatedAt: Date.parse(OLD) + 5000 });
    shell.files.set('b.tesdoc', { text: 'local b', updatedAt: Date.parse(OLD) + 5000 });
    cloud.rows.push(...rows);
    const backup = new CloudBackup(await signed_in(), study);
    const counts = await backup.restore_from_cloud();
    expect(backup.state.get()).toMatchObject({ status: 'ok', lastMessage: message });
    expect(shell.writes.map((w) => w.path)).toEqual(written);
    expect(shell.writes.every((w) => w.snapshot === true)).toBe(true);
    expect(counts?.documents).toBe(written.length);
  });

  it('replaces the deck and albums and reads only the learner’s rows', async () => {
    cloud.rows.push(row('deck', 'deck', cards, NEW), { ...row('deck', 'deck', '[]', NEW), user_id: 'someone-else' });
    const backup = new CloudBackup(await signed_in(), study);
    await backup.restore_from_cloud();
    expect(study.deckValue.map((c) => c.front)).toEqual(['Restored']);
  });

  it.each([
    ['deck', 'not json', 'Restore failed: The backed-up deck could not be read.'],
    ['deck', '{"cards":[]}', 'Restore failed: The backed-up deck could not be read.'],
    ['albums', '[1,2]', 'Restore failed: The backed-up albums could not be read.'],
  ])('an unreadable %s payload %s keeps the local deck and albums', async (kind, payload, message) => {
    cloud.rows.push(row(kind, kind, payload, NEW));
    const before = { deck: study.deckValue, albums: study.albumsValue };
    const backup = new CloudBackup(await signed_in(), study);
    expect(await backup.restore_from_cloud()).toBeNull();
    expect(backup.state.get()).toMatchObject({ status: 'error', lastMessage: message });
    expect({ deck: study.deckValue, albums: study.albumsValue }).toEqual(before);
  });

  it.each([
    ['signed out', 'Sign in to restore.'],
    ['a failing read', 'Restore failed: canceling statement due to statement timeout'],
  ])('%s ends in an error', async (how, message) => {
    const a = how === 'signed out' ? account() : await signed_in();
    if (how !== 'signed out') cloud.failRest.push({ method: 'GET', status: 500, message: 'canceling statement due to statement timeout' });
    const backup = new CloudBackup(a, study);
    expect(await backup.restore_from_cloud()).toBeNull();
    expect(backup.state.get()).toMatchObject({ status: 'error', lastMessage: message });
  });
});

describe('batches written a piece at a time', () => {
  const bytes = (blob: Blob) =>
    new Promise<number[]>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve([...new Uint8Array(reader.result as ArrayBuffer)]);
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(blob);
    });
  // What the client would send: the whole batch in one JSON.stringify, as UTF-8.
  const one_shot = (values: object[]) => [...new TextEncoder().encode(JSON.stringify(values))];
  const row = (key: string, payload: string) => ({ user_id: LEARNER.id, kind: 'document', key, payload, updated_at: '2026-01-02T00:00:00.000Z' });

  it.each([
    ['no rows', [], 4],
    ['one empty object', [{}], 4],
    ['one row, shorter than a piece', [row('a.tesdoc', 'text')], 1000],
    ['every row its own piece', [row('a', 'x'), row('b', 'y'), row('c', 'z')], 1],
    ['pieces of several rows', Array.from({ length: 9 }, (_, i) => row(`notes/d${i}.tesdoc`, `text ${i}`)), 200],
    ['quotes, backslashes and line ends', [row('q', '{"a":"b\\\\c"}\n\t'), row('r', '"')], 10],
    ['two-, three- and four-byte characters', [row('Ünïcødé 学习', 'Ça va 🌊 😀'), row('b', 'über')], 20],
    ['lone surrogates', [row('a', 'x\uD83D'), row('b', '\uDE00y')], 1],
    ['values other than text', [{ n: 1.5, t: true, z: null, list: [1, 'two'] }, { nested: { a: [] } }], 5],
  ])('%s: the same bytes as the whole batch at once', async (_, values, piece) => {
    expect(await bytes(await json_array_blob(values, piece))).toEqual(one_shot(values));
  });

  it('gives the page a turn between pieces', async () => {
    let turns = 0;
    let writing = true;
    const ticker = new MessageChannel();
    ticker.port1.onmessage = () => {
      turns += 1;
      if (writing) ticker.port2.postMessage(null);
    };
    ticker.port2.postMessage(null);
    await json_array_blob(Array.from({ length: 20 }, (_, i) => row(`d${i}`, 'x')), 1);
    writing = false;
    ticker.port1.close();
    expect(turns).toBeGreaterThan(0);
  });

  /** A signed-in account whose requests go through `fetch`. */
  async function signed_in_over(fetch: typeof globalThis.fetch): Promise<CloudAccount> {
    const a = new CloudAccount({ address: cloud.address, clientKey: cloud.key, authPage: 'https://tessellon.test/auth', inShell: true, invoke: shell.invoke, fetch });
    await a.restore_account_session();
    await a.sign_in(LEARNER.email, LEARNER.password);
    return a;
  }

  it('sends the request the client would send, and the rows arrive unchanged', async () => {
    const sent: Array<{ url: string; method: string; headers: Array<[string, string]>; body: number[] }> = [];
    const a = await signed_in_over(async (input, init) => {
      const body = init?.body;
      sent.push({
        url: String(input),
        method: init?.method ?? 'GET',
        headers: [...new Headers(init?.headers).entries()],
        body: body instanceof Blob ? await bytes(body) : typeof body === 'string' ? [...new TextEncoder().encode(body)] : [],
      });
      return cloud.fetch(input, init);
    });
    const rows = Array.from({ length: 50 }, (_, i) => row(`notes/d${i}.tesdoc`, JSON.stringify({ body: `Paragraph ${i}: Ünïcødé — 学习 🌊 "tides"\n`.repeat(60) })));
    const client = a.account_client();
    const before = sent.length;
    expect((await client.from(BACKUP_TABLE).upsert(rows, { onConflict: 'user_id,kind,key' })).error).toBeNull();
    const by_client = sent[before]!;
    cloud.rows = [];
    await upsert_rows(client, rows);
    expect(sent.at(-1)).toEqual(by_client);
    expect(cloud.rows).toEqual(rows);
  });

  const to_cloud: typeof fetch = (input, init) => cloud.fetch(input, init);
  const offline_rest: typeof fetch = (input, init) =>
    new URL(String(input)).pathname.startsWith('/rest/') ? Promise.reject(new TypeError('Failed to fetch')) : cloud.fetch(input, init);
  it.each([
    ['the service refuses it', () => cloud.failRest.push({ method: 'POST', status: 403, message: 'permission denied for table user_backups' }), to_cloud, 'permission denied for table user_backups'],
    ['it cannot be sent', () => undefined, offline_rest, 'TypeError: Failed to fetch'],
  ])('a request that fails because %s gives the client’s text', async (_, fail, fetch, message) => {
    const client = (await signed_in_over(fetch)).account_client();
    fail();
    expect((await client.from(BACKUP_TABLE).upsert([row('a', 'x')], { onConflict: 'user_id,kind,key' })).error?.message).toBe(message);
    fail();
    await expect(upsert_rows(client, [row('a', 'x')])).rejects.toThrow(message);
  });
});

describe('study keys', () => {
  it.each([
    ['a.tesdoc', true],
    ['notes/a.tesdoc', true],
    ['../x.json', false],
    ['a/../../x', false],
    ['/abs.tesdoc', false],
    ['C:/x.tesdoc', false],
    ['a\\..\\x', false],
    ['', false],
    ['./a.tesdoc', false],
  ])('%s', (key, ok) => expect(is_study_key(key)).toBe(ok));
});

describe('automatic backup', () => {
  it.each([
    [null, true],
    ['1', true],
    ['0', false],
  ])('reads %s from local storage as %s, and set_auto_backup writes it', async (stored, on) => {
    if (stored !== null) window.localStorage.setItem(AUTO_KEY, stored);
    const backup = new CloudBackup(account(), study);
    expect(backup.state.get().auto).toBe(on);
    backup.set_auto_backup(!on);
    expect(window.localStorage.getItem(AUTO_KEY)).toBe(on ? '0' : '1');
    expect(backup.state.get().auto).toBe(!on);
  });

  it('three changes within 20 s start one backup, 20 s after the last', async () => {
    const a = await signed_in();
    const backup = new CloudBackup(a, study);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const stop = backup.start_auto_backup();
    expect(backup.start_auto_backup()).toBe(stop);
    study.change();
    vi.advanceTimersByTime(5000);
    study.change();
    vi.advanceTimersByTime(5000);
    study.change();
    vi.advanceTimersByTime(CHANGE_DELAY_MS - 1);
    expect(cloud.sent('POST', '/rest/v1/user_backups')).toHaveLength(0);
    vi.advanceTimersByTime(1);
    vi.useRealTimers();
    await vi.waitFor(() => expect(backup.state.get().status).toBe('ok'));
    expect(cloud.sent('POST', '/rest/v1/user_backups')).toHaveLength(1);
    stop();
  });

  it('does nothing when automatic backup is off or the learner signed out', async () => {
    window.localStorage.setItem(AUTO_KEY, '0');
    const backup = new CloudBackup(await signed_in(), study);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const stop = backup.start_auto_backup();
    study.change();
    vi.advanceTimersByTime(16 * 60_000);
    expect(backup.state.get().status).toBe('idle');
    stop();
  });
});

describe('over a loopback port', () => {
  it('signs in and backs up through real requests, and the stand-in answers the browser’s preflight', async () => {
    const served = await serveCloud(cloud);
    try {
      const preflight = await fetch(`${served.url}/rest/v1/user_backups`, {
        method: 'OPTIONS',
        headers: { origin: 'tessellon://localhost', 'access-control-request-method': 'POST', 'access-control-request-headers': 'apikey, prefer' },
      });
      expect(preflight.headers.get('access-control-allow-origin')).toBe('*');
      expect(preflight.headers.get('access-control-allow-headers')).toContain('prefer');
      // Node's fetch cannot send the test window's Blob, which a browser's fetch sends as it is.
      const blob_text = (blob: Blob) =>
        new Promise<string>((resolve) => {
          const reader = new FileReader();
          reader.onload = () => resolve(reader.result as string);
          reader.readAsText(blob);
        });
      const node_fetch: typeof fetch = async (input, init) => fetch(input, init?.body instanceof Blob ? { ...init, body: await blob_text(init.body) } : init);
      const a = new CloudAccount({ address: served.url, clientKey: cloud.key, authPage: 'https://tessellon.test/auth', inShell: true, invoke: shell.invoke, fetch: node_fetch });
      await a.restore_account_session();
      await a.sign_in(LEARNER.email, LEARNER.password);
      shell.files.set('a.tesdoc', { text: 'a', updatedAt: 1 });
      const backup = new CloudBackup(a, study);
      expect(await backup.back_up_now()).toBe(true);
      expect(cloud.rows.map((r) => r.key)).toEqual(['deck', 'albums', 'a.tesdoc']);
    } finally {
      await served.close();
    }
  });
});
