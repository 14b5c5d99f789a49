import test from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startBrowser } from './lib/harness.mjs';

const appBackground = (page) =>
  page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--app-bg').trim().toLowerCase());

test('the system theme follows the colour scheme the browser reports', async (t) => {
  const session = await startBrowser(t);
  const context = await session.newContext({ colorScheme: 'light' });
  const page = await openPage(context);
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'system');
  assert.equal(await appBackground(page), '#eef2f7');
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.equal(await appBackground(page), '#020617');
  await page.emulateMedia({ colorScheme: 'light' });
  assert.equal(await appBackground(page), '#eef2f7');
});

const tab = (id, fields = {}) => ({ id, kind: 'new-topic', pinned: false, ...fields });

/** Seeds the shared registry once per context, before the first page's scripts run. */
function seedRegistry(registry) {
  if (localStorage.getItem('quillmoor-windows') === null) localStorage.setItem('quillmoor-windows', JSON.stringify(registry));
}

const tabIds = (page) => page.$$eval('[role=tab][data-tab-id]', (tabs) => tabs.map((el) => el.getAttribute('data-tab-id')));
const dragRecord = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('quillmoor-tab-drag')));
const registry = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('quillmoor-windows')));

test('two windows of one origin hand a tab over through the drag record and "tab-taken"', async (t) => {
  const session = await startBrowser(t);
  const context = await session.newContext();
  const now = Date.now();
  await context.addInitScript(seedRegistry, {
    rememberWindows: true,
    quitting: false,
    windows: [
      { id: 'win-a', tabs: [tab('a1'), tab('a2', { kind: 'chat', chatId: 'c1' })], activeTabId: 'a2', lastSeen: now },
      { id: 'win-b', tabs: [tab('b1', { kind: 'module', courseId: 'k', moduleNumber: 1 })], activeTabId: 'b1', lastSeen: now },
    ],
  });
  const a = await openPage(context, { path: '/index.html?window=win-a' });
  const b = await openPage(context, { path: '/index.html?window=win-b' });
  assert.deepEqual(await tabIds(a), ['a1', 'a2']);
  assert.deepEqual(await tabIds(b), ['b1']);

  // Start in A; the drop in B carries no drag data, as between two separate windows.
  const fromA = await a.evaluateHandle(() => new DataTransfer());
  await a.locator('[data-tab-id=a2]').dispatchEvent('dragstart', { dataTransfer: fromA });
  // Local storage reaches another page of the origin a moment after the write.
  await b.waitForFunction(() => localStorage.getItem('quillmoor-tab-drag') !== null);
  assert.deepEqual(await dragRecord(b), { tab: tab('a2', { kind: 'chat', chatId: 'c1' }), fromWindow: 'win-a' });
  const intoB = await b.evaluateHandle(() => new DataTransfer());
  await b.locator('[role=tablist][aria-label="Open tabs"]').dispatchEvent('drop', { dataTransfer: intoB, clientX: 5000, clientY: 10 });

  assert.deepEqual(await tabIds(b), ['b1', 'a2']);
  assert.equal(await b.getAttribute('[data-tab-id=a2]', 'aria-selected'), 'true');
  await a.waitForFunction(() => JSON.parse(localStorage.getItem('quillmoor-tab-drag'))?.claimedBy !== undefined);
  assert.equal((await dragRecord(a)).claimedBy, 'win-b');
  await a.waitForFunction(() => !document.querySelector('[data-tab-id=a2]'));
  assert.deepEqual(await tabIds(a), ['a1']);

  // A's drag ends outside its window, but the tab was taken: no new window, the record goes.
  await a.locator('[data-tab-id=a1]').dispatchEvent('dragend', { clientX: -20, clientY: 5, screenX: 10, screenY: 10 });
  assert.equal(await dragRecord(a), null);
  assert.equal(context.pages().length, 2);

  // A tab released outside every window opens in a new window at the pointer.
  const dataB = await b.evaluateHandle(() => new DataTransfer());
  await b.locator('[data-tab-id=b1]').dispatchEvent('dragstart', { dataTransfer: dataB });
  const popup = context.waitForEvent('page');
  await b.locator('[data-tab-id=b1]').dispatchEvent('dragend', { clientX: -20, clientY: 5, screenX: 500, screenY: 400 });
  const opened = await popup;
  const id = new URL(opened.url()).searchParams.get('window');
  assert.match(id, /^win-[0-9a-f-]{36}$/);
  assert.deepEqual(await tabIds(b), ['a2']);
  const record = (await registry(b)).windows.find((w) => w.id === id);
  assert.deepEqual(
    { tabs: record.tabs, x: record.x, y: record.y, width: record.width, height: record.height },
    { tabs: [tab('b1', { kind: 'module', courseId: 'k', moduleNumber: 1 })], x: 460, y: 384, width: 980, height: 720 },
  );
  await opened.waitForFunction(() => document.querySelector('[role=tab][data-tab-id]')?.getAttribute('data-tab-id') === 'b1');
});

test('a tab dropped on a window that already shows its module focuses that tab there and still leaves its old window', async (t) => {
  const session = await startBrowser(t);
  const context = await session.newContext();
  const now = Date.now();
  const module = (id) => tab(id, { kind: 'module', courseId: 'k', moduleNumber: 2 });
  await context.addInitScript(seedRegistry, {
    rememberWindows: true,
    quitting: false,
    windows: [
      { id: 'win-a', tabs: [tab('a1'), module('a2'), tab('a3', { kind: 'chat', chatId: 'c1' })], activeTabId: 'a1', lastSeen: now },
      { id: 'win-b', tabs: [tab('b1'), module('b2')], activeTabId: 'b1', lastSeen: now },
    ],
  });
  const a = await openPage(context, { path: '/index.html?window=win-a' });
  const b = await openPage(context, { path: '/index.html?window=win-b' });

  // A reorder inside A claims the drag for A itself: nothing leaves A.
  const inA = await a.evaluateHandle(() => new DataTransfer());
  await a.locator('[data-tab-id=a1]').dispatchEvent('dragstart', { dataTransfer: inA });
  await a.locator('[role=tablist][aria-label="Open tabs"]').dispatchEvent('drop', { dataTransfer: inA, clientX: 5000, clientY: 10 });
  await a.locator('[data-tab-id=a1]').dispatchEvent('dragend', { clientX: 20, clientY: 10, screenX: 20, screenY: 10 });
  await a.waitForTimeout(200);
  assert.deepEqual(await tabIds(a), ['a2', 'a3', 'a1']);

  const fromA = await a.evaluateHandle(() => new DataTransfer());
  await a.locator('[data-tab-id=a2]').dispatchEvent('dragstart', { dataTransfer: fromA });
  await b.waitForFunction(() => JSON.parse(localStorage.getItem('quillmoor-tab-drag'))?.tab?.id === 'a2');
  const intoB = await b.evaluateHandle(() => new DataTransfer());
  await b.locator('[role=tablist][aria-label="Open tabs"]').dispatchEvent('drop', { dataTransfer: intoB, clientX: 0, clientY: 10 });
  assert.deepEqual(await tabIds(b), ['b1', 'b2']);
  assert.equal(await b.getAttribute('[data-tab-id=b2]', 'aria-selected'), 'true');
  await a.waitForFunction(() => !document.querySelector('[data-tab-id=a2]'));
  assert.deepEqual(await tabIds(a), ['a3', 'a1']);
});
