import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_host, remove_host, deferred, type FakeHost } from './fake_host';

type Module = typeof import('./updates');

let host: FakeHost;
let m: Module;

const OFFLINE = { providerSettings: { mode: 'local', offlineOnly: true } };
const TEST_KEY = btoa('untrusted comment: minisign public key 1234\nRWQtestkey');

/** The end-to-end tests' way in: automation mode hands the page the release site's values. */
function as_automation(values: Record<string, string> | null): void {
  if (values === null) {
    delete (window as { __TESSELLON_AUTOMATION__?: unknown }).__TESSELLON_AUTOMATION__;
    delete (window as { __TESSELLON_ENDPOINTS__?: unknown }).__TESSELLON_ENDPOINTS__;
    return;
  }
  Object.defineProperty(window, '__TESSELLON_AUTOMATION__', { value: true, configurable: true });
  Object.defineProperty(window, '__TESSELLON_ENDPOINTS__', { value: values, configurable: true });
}
const RELEASE_SITE = { updater: 'https://127.0.0.1:9443/latest.json', updaterPubkey: TEST_KEY };

async function start(file: Record<string, unknown> = {}, site: Record<string, string> | null = RELEASE_SITE): Promise<void> {
  vi.resetModules();
  as_automation(site);
  host = install_host(file);
  m = await import('./updates');
}

afterEach(() => {
  vi.useRealTimers();
  as_automation(null);
  remove_host();
});

describe('checking for an update', () => {
  beforeEach(() => start());

  it.each<[string, () => unknown, boolean, Partial<import('./updates').UpdateState>]>([
    ['a newer release, asked for', () => ({ version: '0.1.26' }), true, { status: 'available', update: { version: '0.1.26' } }],
    ['nothing newer', () => null, true, { status: 'upToDate', update: null }],
    ['a failing check, asked for', () => Promise.reject('Could not check for updates: timed out'), true,
      { status: 'error', error: "Couldn't check for updates: Could not check for updates: timed out" }],
    // an automatic check that fails leaves no trace but the time
    ['a failing automatic check', () => Promise.reject('boom'), false, { status: 'idle', error: '' }],
  ])('%s', async (_name, answer, manual, expected) => {
    host.answers['plugin:updater|check'] = answer;
    await m.check_for_update(manual);
    expect(m.current_update_state()).toMatchObject(expected);
    expect(m.current_update_state().lastChecked).not.toBeNull();
  });

  it('makes no request while Local + Offline is on, and says so only when asked', async () => {
    await start(OFFLINE);
    await m.check_for_update(false);
    expect(m.current_update_state().status).toBe('idle');
    await m.check_for_update(true);
    expect(m.current_update_state()).toMatchObject({ status: 'error', error: 'Update checks are off while Local + Offline is on.' });
    expect(host.sent('plugin:updater|check')).toEqual([]);
  });

  it("says the build's placeholders are not configured instead of claiming the latest version", async () => {
    await start({}, null);
    expect(m.updater_configured()).toBe(false);
    await m.check_for_update(false);
    expect(m.current_update_state().status).toBe('idle');
    await m.check_for_update(true);
    expect(m.current_update_state()).toMatchObject({ status: 'error', error: 'Updates are not configured for this build.' });
    expect(host.sent('plugin:updater|check')).toEqual([]);
  });

  it('reports up to date at once outside the desktop app', async () => {
    remove_host();
    await m.check_for_update(true);
    expect(m.current_update_state().status).toBe('upToDate');
  });

  it('does nothing while an update downloads', async () => {
    host.answers['plugin:updater|check'] = () => ({ version: '0.1.26' });
    await m.check_for_update(true);
    const held = deferred<null>();
    host.gate = (cmd) => (cmd === 'plugin:updater|download_and_install' ? held.promise : undefined);
    const installing = m.install_update();
    await vi.waitFor(() => expect(host.sent('plugin:updater|download_and_install')).toHaveLength(1));
    await m.check_for_update(true);
    expect(host.sent('plugin:updater|check')).toHaveLength(1);
    held.resolve(null);
    await installing;
  });
});

describe('installing an update', () => {
  beforeEach(async () => {
    await start();
    host.answers['plugin:updater|check'] = () => ({ version: '0.1.26' });
    await m.check_for_update(true);
  });

  it('follows the download to installing, then restarts', async () => {
    const seen: Array<[string, number | null]> = [];
    const off = m.observe_update_state((s) => seen.push([s.status, s.progress]));
    host.answers['plugin:updater|download_and_install'] = () => {
      for (const e of [
        { event: 'Started', data: { contentLength: 200 } },
        { event: 'Progress', data: { chunkLength: 50 } },
        { event: 'Progress', data: { chunkLength: 149 } },
        { event: 'Progress', data: { chunkLength: 100 } }, // more than announced stays at 100
        { event: 'Finished' },
      ])
        host.emit('updater://download', e);
      return null;
    };
    await m.install_update();
    off();
    expect(seen).toEqual([
      ['downloading', 0],
      ['downloading', 0],
      ['downloading', 25],
      ['downloading', 100],
      ['downloading', 100],
      ['installing', 100],
    ]);
    expect(host.sent('plugin:process|restart')).toHaveLength(1);
  });

  it('shows no percentage when the size is unknown', async () => {
    const seen: Array<number | null> = [];
    const off = m.observe_update_state((s) => seen.push(s.progress));
    host.answers['plugin:updater|download_and_install'] = () => {
      host.emit('updater://download', { event: 'Started', data: { contentLength: null } });
      host.emit('updater://download', { event: 'Progress', data: { chunkLength: 10 } });
      return null;
    };
    await m.install_update();
    off();
    expect(seen).toEqual([0, null, null]);
  });

  it('keeps the update available with the reason when the signature fails, and does not restart', async () => {
    host.answers['plugin:updater|download_and_install'] = () =>
      Promise.reject("The update's signature was made with another key.");
    await m.install_update();
    expect(m.current_update_state()).toMatchObject({
      status: 'available',
      progress: null,
      error: "The downloaded update's signature could not be verified, so it was not installed.",
    });
    expect(host.sent('plugin:process|restart')).toEqual([]);
  });

  it('puts off only the version the learner snoozed', async () => {
    m.snooze_update();
    expect(m.current_update_state().snoozed).toBe('0.1.26');
  });
});

describe('describe_update_failure', () => {
  beforeEach(() => start());
  it.each([
    ['Bad Signature', 'signature'],
    ['could not VERIFY', 'signature'],
    ['no public key', 'signature'],
    ['connection refused', 'network'],
    ['Failed to fetch', 'network'],
    ['disk full', 'unknown'],
  ])('%s is a %s failure', (text, reason) => {
    const described = m.describe_update_failure(text);
    expect(described.reason).toBe(reason);
    if (reason === 'unknown') expect(described.message).toBe(`Update failed: ${text}`);
  });
});

describe('the automatic schedule', () => {
  it('checks 4 s after start, every 30 minutes, and on focus only when the last check is over 2 minutes old', async () => {
    await start();
    vi.useFakeTimers();
    host.answers['plugin:updater|check'] = () => null;
    const stop = m.schedule_update_checks();
    expect(m.schedule_update_checks()).toBeTypeOf('function'); // a second start adds nothing
    const checks = () => host.sent('plugin:updater|check').length;
    await vi.advanceTimersByTimeAsync(3_999);
    expect(checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(90_000);
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(60_000);
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(checks()).toBe(2);
    await vi.advanceTimersByTimeAsync(1_800_000 - 154_000);
    expect(checks()).toBe(3);
    stop();
  });
});

describe("the About section's button", () => {
  beforeEach(() => start());
  const at = (s: Partial<import('./updates').UpdateState>) => ({ ...m.INITIAL_UPDATE_STATE, ...s });
  it.each<[string, Partial<import('./updates').UpdateState>, string, boolean, string]>([
    ['never checked', {}, 'Check for updates', false, ''],
    ['checking', { status: 'checking' }, 'Checking…', true, ''],
    ['available', { status: 'available', update: { version: '0.1.26' } }, 'Install 0.1.26 & restart', false, 'Your courses, decks, documents and settings are untouched by updates.'],
    ['available without a version', { status: 'available', update: { version: '' } }, 'Install update & restart', false, 'Your courses, decks, documents and settings are untouched by updates.'],
    ['downloading', { status: 'downloading', update: { version: '0.1.26' } }, 'Updating…', true, ''],
    ['up to date', { status: 'upToDate', lastChecked: 5 }, 'Check for updates', false, "You're on the latest version."],
    ['an error', { status: 'error', error: 'nope', lastChecked: 5 }, 'Check for updates', false, 'nope'],
    ['idle after a check', { lastChecked: 5 }, 'Check for updates', false, 'Last checked T5'],
  ])('%s', (_name, state, button, disabled, note) => {
    expect(m.about_update_texts(at(state), (ms) => `T${ms}`)).toEqual({ button, disabled, note });
  });
});
