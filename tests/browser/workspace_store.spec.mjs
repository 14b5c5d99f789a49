import test from 'node:test';
import assert from 'node:assert/strict';
import { fakeBridge, openPage, startBrowser } from './lib/harness.mjs';

const KEY = 'quillmoor-workspace';
const record = (topic, version = 6) => ({ version, courses: [{ id: topic.toLowerCase(), topic }], studentName: '' });
// Stored as an older version, so a save of it by the page shows as version 6.
const LOCAL = JSON.stringify(record('Local', 5));
const NATIVE = JSON.stringify(record('Native'));

/**
 * Runs before the page's scripts: seeds the local copy once per context and, when asked, makes
 * local storage refuse every write of the workspace (as when it is full), noting each attempt.
 */
function localStorageSetup({ key, local, refuse }) {
  const writes = [];
  Object.defineProperty(window, '__workspaceWrites', { value: writes });
  if (localStorage.getItem(key) === null) localStorage.setItem(key, local);
  if (!refuse) return;
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (name, value) {
    if (name !== key) return setItem.call(this, name, value);
    writes.push(String(value));
    throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
  };
}

async function open(t, { loadReply, refuse = false }) {
  const session = await startBrowser(t);
  const context = await session.newContext();
  await context.addInitScript(localStorageSetup, { key: KEY, local: LOCAL, refuse });
  return openPage(context, { initScript: fakeBridge, initArg: { replies: { load_workspace: loadReply } } });
}

const topicsOf = (text) => JSON.parse(text).courses.map((c) => c.topic);
const nativeSaves = async (page) =>
  (await page.evaluate(() => window.__bridgeCalls.filter(([cmd]) => cmd === 'save_workspace').map(([, a]) => a.json))).map(topicsOf);
const stored = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), KEY);

/** Waits for `done`, which hides and shows the page on each poll: a save once the start-up load is done. */
const saveUntil = (page, done, arg) => page.waitForFunction(done, arg, { polling: 50, timeout: 10_000 });

test('a native workspace record beats the local one and is what later saves send', async (t) => {
  const page = await open(t, { loadReply: NATIVE });
  await saveUntil(page, () => {
    document.dispatchEvent(new Event('visibilitychange'));
    return window.__bridgeCalls.some(([cmd]) => cmd === 'save_workspace');
  });
  assert.deepEqual((await stored(page)).courses.map((c) => c.topic), ['Native']);
  const saves = await nativeSaves(page);
  assert.ok(saves.length > 0);
  for (const topics of saves) assert.deepEqual(topics, ['Native']);
});

test('with nothing stored natively the local record is pushed at start', async (t) => {
  const page = await open(t, { loadReply: null });
  await page.waitForFunction(() => window.__bridgeCalls.some(([cmd]) => cmd === 'save_workspace'));
  assert.deepEqual((await nativeSaves(page))[0], ['Local']);
});

test('when load_workspace fails the native record is never overwritten', async (t) => {
  const page = await open(t, { loadReply: { __error: 'database is locked' } });
  // The local copy coming back as version 6 proves the page has loaded and saved.
  await saveUntil(page, (key) => {
    document.dispatchEvent(new Event('visibilitychange'));
    return JSON.parse(localStorage.getItem(key)).version === 6;
  }, KEY);
  assert.deepEqual((await stored(page)).courses.map((c) => c.topic), ['Local']);
  assert.deepEqual(await nativeSaves(page), []);
});

test('when local storage refuses the native copy the page keeps the native record and saves only it', async (t) => {
  const page = await open(t, { loadReply: NATIVE, refuse: true });
  await saveUntil(page, () => {
    document.dispatchEvent(new Event('visibilitychange'));
    return window.__bridgeCalls.some(([cmd]) => cmd === 'save_workspace');
  });
  const saves = await nativeSaves(page);
  assert.ok(saves.length > 0);
  for (const topics of saves) assert.deepEqual(topics, ['Native'], 'the local record never reaches the native store');
  const attempts = (await page.evaluate(() => window.__workspaceWrites)).map(topicsOf);
  assert.deepEqual(attempts[0], ['Native']);
  for (const topics of attempts) assert.deepEqual(topics, ['Native']);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), KEY), LOCAL, 'the refused writes left the local copy as it was');
});
