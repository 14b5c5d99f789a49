// The learning window from the keyboard, as a new learner uses it: every default shortcut runs
// its command, the command palette zooms and the zoom outlives a restart, focus mode folds the
// sidebar, the search palette opens a chat by a phrase, find in tab counts and steps, a learner
// who turned "continue where I left off" off starts on one Learn New Topic tab, and a shortcut
// rebound in the shortcut table changes what its key runs.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { pressChord, startApp, waitFor } from './lib/harness.mjs';

const CHATS = [
  {
    id: 'chat-harbour',
    title: 'Harbour questions',
    updatedAt: 1,
    messages: [
      { id: 'm1', role: 'user', content: 'Why does the harbour empty twice a day?' },
      { id: 'm2', role: 'assistant', content: 'The harbour drains because the tide ebbs. A tide table shows when the tide turns, and the tide is lowest at slack water.' },
    ],
  },
  {
    id: 'chat-bread',
    title: 'Bread',
    updatedAt: 2,
    messages: [{ id: 'm3', role: 'user', content: 'How long does sourdough rise?' }],
  },
];

function tempData(t, name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `tessellon-${name}-`));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

const settingsFile = (dataDir) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, 'settings.json'), 'utf8'));
  } catch {
    return {};
  }
};

/** The window, ready, with helpers for what the learner presses and sees. */
async function open(t, { dataDir, chats = false } = {}) {
  const app = await startApp({ dataDir, env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__ && !!document.querySelector("[role=tab][data-tab-id]")'), 20000, 'the learning window');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready()');
  if (chats) {
    await driver.executeScript('window.__TESSELLON_TEST__.update_workspace((ws) => ({ ...ws, generalChats: arguments[0] }))', CHATS);
  }
  const js = (body, ...args) => driver.executeScript(body, ...args);
  const chord = (...keys) => pressChord(driver, ...keys);
  const typeText = (text) => driver.actions({ async: true }).sendKeys(text).perform();
  const tabs = () => js("return [...document.querySelectorAll('[role=tab][data-tab-id]')].map((el) => el.getAttribute('data-tab-id'))");
  const activeTab = () => js("return document.querySelector('.main-stage')?.getAttribute('data-active-tab')");
  const zoom = () => js("return document.documentElement.style.getPropertyValue('--app-zoom')");
  const dialog = () => js("return document.querySelector('.palette')?.getAttribute('aria-label') ?? null");
  const title = () => js("return document.querySelector('.main-header-title')?.textContent ?? ''");
  // The learner starts with a click on the page, away from any field.
  await driver.findElement(By.css('.main-header-title')).click();
  return { app, driver, js, chord, typeText, tabs, activeTab, zoom, dialog, title };
}

test('every default shortcut reaches its command', async (t) => {
  const w = await open(t, { dataDir: tempData(t, 'keys') });
  const { js, chord, driver } = w;
  await js(`window.__passed = []; window.addEventListener('tessellon-command', (e) => window.__passed.push(e.detail));`);

  // Navigate
  await chord(Key.CONTROL, 'k');
  await waitFor(async () => (await w.dialog()) === 'Command palette', 5000, 'the command palette');
  await chord(Key.ESCAPE);
  await waitFor(async () => (await w.dialog()) === null, 5000, 'the palette to close');
  await chord(Key.CONTROL, Key.SHIFT, 'f');
  await waitFor(async () => (await w.dialog()) === 'Search courses and chats', 5000, 'the search palette');
  await chord(Key.ESCAPE);
  await waitFor(async () => (await w.dialog()) === null, 5000, 'the palette to close');
  const [first] = await w.tabs();
  await chord(Key.CONTROL, 't');
  await waitFor(async () => (await w.tabs()).length === 2, 5000, 'Ctrl+T: a new tab');
  const second = (await w.tabs())[1];
  await chord(Key.CONTROL, Key.PAGE_DOWN);
  await waitFor(async () => (await w.activeTab()) === first, 5000, 'Ctrl+PageDown: the next tab, wrapping');
  await chord(Key.CONTROL, Key.PAGE_UP);
  await waitFor(async () => (await w.activeTab()) === second, 5000, 'Ctrl+PageUp: the previous tab');
  await chord(Key.CONTROL, 'w');
  await waitFor(async () => (await w.tabs()).join() === first, 5000, 'Ctrl+W: the tab closed');
  await chord(Key.CONTROL, Key.SHIFT, 't');
  await waitFor(async () => (await w.tabs()).join() === [first, second].join(), 5000, 'Ctrl+Shift+T: the tab reopened');
  // A topic half typed, then Ctrl+N: Learn New Topic starts with an empty composer, as from the sidebar.
  const composer = () => js("return document.querySelector('input.composer-input')?.value ?? null");
  await driver.findElement(By.css('input.composer-input')).click();
  await w.typeText('Volcanoes of Ice');
  await waitFor(async () => (await composer()) === 'Volcanoes of Ice', 5000, 'the typed topic');
  await driver.findElement(By.css('.main-header-title')).click();
  await chord(Key.CONTROL, 'n');
  await waitFor(async () => (await w.tabs()).length === 3, 5000, 'Ctrl+N: Learn New Topic in a new tab');
  await waitFor(async () => (await composer()) === '', 5000, 'Ctrl+N: the composer emptied');

  // View
  await chord(Key.CONTROL, '=');
  await waitFor(async () => (await w.zoom()) === '1.1', 5000, 'Ctrl+=: zoomed in');
  await chord(Key.CONTROL, '-');
  await chord(Key.CONTROL, '-');
  await waitFor(async () => (await w.zoom()) === '0.9', 5000, 'Ctrl+-: zoomed out');
  await chord(Key.CONTROL, '0');
  await waitFor(async () => (await w.zoom()) === '1', 5000, 'Ctrl+0: zoom reset');
  await chord(Key.CONTROL, Key.SHIFT, 'd');
  await waitFor(() => js("return document.documentElement.getAttribute('data-focus-mode') === 'on'"), 5000, 'Ctrl+Shift+D: focus mode');
  // Focus mode folds the sidebar; the learner unfolds it again.
  await js(`document.querySelector('button[aria-label="Show the sidebar"]')?.click()`);
  await chord(Key.CONTROL, Key.SHIFT, 'd');
  await waitFor(() => js("return document.documentElement.getAttribute('data-focus-mode') === 'off'"), 5000, 'Ctrl+Shift+D again: focus mode off');
  const pinned = () => js(`return document.querySelector('.sidebar-head button[aria-pressed]')?.getAttribute('aria-pressed') ?? null`);
  await waitFor(async () => (await pinned()) !== null, 5000, 'the sidebar open, with its pin');
  const before = await pinned();
  await chord(Key.CONTROL, 'b');
  await waitFor(async () => (await pinned()) === (before === 'true' ? 'false' : 'true'), 5000, 'Ctrl+B: the sidebar pin flipped');
  await chord(Key.CONTROL, ',');
  await waitFor(() => js(`return document.querySelector('button[aria-label="Settings"]')?.getAttribute('aria-expanded') === 'true'`), 5000, 'Ctrl+,: settings open');
  await chord(Key.CONTROL, ',');
  await waitFor(() => js(`return document.querySelector('button[aria-label="Settings"]')?.getAttribute('aria-expanded') === 'false'`), 5000, 'Ctrl+, again: settings closed');

  // Lesson: passed on to the lesson's tools.
  await chord(Key.CONTROL, Key.SHIFT, 's');
  await chord(Key.CONTROL, Key.SHIFT, 'h');
  await chord(Key.CONTROL, 'e');
  await waitFor(async () => (await js('return window.__passed.length')) === 3, 5000, 'the lesson commands');
  assert.deepEqual(await js('return window.__passed'), ['lesson.readAloud', 'lesson.highlight', 'lesson.export']);
});

test('Ctrl+K, "zoom in", Enter zooms, and the zoom is kept across a restart', async (t) => {
  const dataDir = tempData(t, 'zoom');
  const w = await open(t, { dataDir });
  await w.chord(Key.CONTROL, 'k');
  await waitFor(async () => (await w.dialog()) === 'Command palette', 5000, 'the command palette');
  await w.typeText('zoom in');
  await waitFor(() => w.js("return document.querySelector('#palette-row-0 .palette-label')?.textContent === 'Zoom in'"), 5000, 'Zoom in first');
  await w.chord(Key.ENTER);
  await waitFor(async () => (await w.zoom()) === '1.1', 5000, 'the window zoomed');
  assert.equal(await w.dialog(), null);
  await waitFor(() => settingsFile(dataDir).readingPrefs?.zoom === 1.1, 5000, 'the zoom saved in settings.json');
  await w.app.stop();

  const again = await open(t, { dataDir });
  await waitFor(async () => (await again.zoom()) === '1.1', 10000, 'the zoom after a restart');
  assert.equal(settingsFile(dataDir).readingPrefs.zoom, 1.1);
});

test('Ctrl+Shift+D folds the sidebar, pinned open or not', async (t) => {
  const w = await open(t, { dataDir: tempData(t, 'focus') });
  // The learner unfolds the sidebar and pins it open, so a click elsewhere leaves it open.
  await w.js(`document.querySelector('button[aria-label="Show the sidebar"]')?.click()`);
  await waitFor(() => w.js("return !!document.querySelector('.sidebar-head')"), 5000, 'the sidebar open');
  await w.js(`document.querySelector('.sidebar-head button[aria-pressed="false"]')?.click()`);
  await waitFor(() => w.js(`return !!document.querySelector('.sidebar-head button[aria-pressed="true"]')`), 5000, 'the sidebar pinned');
  await w.driver.findElement(By.css('.main-header-title')).click();
  assert.equal(await w.js("return document.querySelector('.app-sidebar').classList.contains('is-collapsed')"), false);
  await w.chord(Key.CONTROL, Key.SHIFT, 'd');
  await waitFor(() => w.js("return document.querySelector('.app-sidebar').classList.contains('is-collapsed')"), 5000, 'the sidebar folded');
  assert.equal(await w.js("return document.documentElement.getAttribute('data-focus-mode')"), 'on');
});

test('Ctrl+Shift+F with a phrase from a chat opens that chat in the current tab', async (t) => {
  const w = await open(t, { dataDir: tempData(t, 'search'), chats: true });
  const tabsBefore = await w.tabs();
  await w.chord(Key.CONTROL, Key.SHIFT, 'f');
  await waitFor(async () => (await w.dialog()) === 'Search courses and chats', 5000, 'the search palette');
  await w.typeText('tide table');
  await waitFor(() => w.js("return document.querySelector('#palette-row-0 mark')?.textContent === 'tide table'"), 5000, 'the chat found with the phrase marked');
  assert.equal(await w.js("return document.querySelector('#palette-row-0 .palette-label').textContent"), 'Harbour questions');
  await w.chord(Key.ENTER);
  await waitFor(async () => (await w.title()).includes('Harbour questions'), 5000, 'the chat shown');
  assert.deepEqual(await w.tabs(), tabsBefore, 'opened in the current tab');
});

test('Ctrl+F with a selected word shows "1 of n", F3 steps and Escape closes', async (t) => {
  const w = await open(t, { dataDir: tempData(t, 'find'), chats: true });
  await w.js("window.__TESSELLON_TEST__.update_workspace((ws) => ws)");
  await w.chord(Key.CONTROL, Key.SHIFT, 'f');
  await w.typeText('slack water');
  await waitFor(() => w.js("return !!document.querySelector('#palette-row-0')"), 5000, 'the chat found');
  await w.chord(Key.ENTER);
  await waitFor(() => w.js("return [...document.querySelectorAll('.main-stage p')].some((p) => p.textContent.includes('slack water'))"), 10000, 'the chat shown');
  // The learner selects the word "tide" in the answer, once the answer is drawn for good (its
  // first plain drawing is replaced when the Markdown renderer arrives).
  const selectWord = () =>
    w.js(`
    const p = [...document.querySelectorAll('.main-stage p')].find((el) => el.textContent.includes('the tide ebbs'));
    const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const at = n.nodeValue.indexOf('tide');
      if (at < 0) continue;
      const r = document.createRange(); r.setStart(n, at); r.setEnd(n, at + 4);
      getSelection().removeAllRanges(); getSelection().addRange(r);
      break;
    }
    return getSelection().toString();`);
  await waitFor(async () => (await selectWord()) === 'tide' && (await w.js('return window.getSelection().toString()')) === 'tide', 10000, 'the word selected');
  await w.chord(Key.CONTROL, 'f');
  const count = () => w.js("return document.querySelector('.find-bar-count')?.textContent ?? null");
  await waitFor(async () => /^1 of \d+$/.test((await count()) ?? ''), 5000, 'the find bar counting');
  assert.equal(await w.js("return document.querySelector('.find-bar-input').value"), 'tide');
  const total = Number((await count()).split(' of ')[1]);
  assert.ok(total >= 4, `every "tide" of the chat is found (${total})`);
  assert.equal(await w.js("return CSS.highlights.has('app-find-current')"), true, 'the current match painted');
  await w.chord(Key.F3);
  await waitFor(async () => (await count()) === `2 of ${total}`, 5000, 'F3: the next match');
  await w.chord(Key.SHIFT, Key.F3);
  await waitFor(async () => (await count()) === `1 of ${total}`, 5000, 'Shift+F3: the previous match');
  await w.chord(Key.ESCAPE);
  await waitFor(async () => (await count()) === null, 5000, 'Escape: the bar closed');
  assert.equal(await w.js("return CSS.highlights.has('app-find') || CSS.highlights.has('app-find-current')"), false);
});

test('with "continue where I left off" turned off, the window starts on one Learn New Topic tab', async (t) => {
  const dataDir = tempData(t, 'launch');
  const w = await open(t, { dataDir, chats: true });
  await w.chord(Key.CONTROL, Key.SHIFT, 'f');
  await w.typeText('sourdough');
  await waitFor(() => w.js("return !!document.querySelector('#palette-row-0')"), 5000, 'the chat found');
  await w.chord(Key.ENTER);
  await w.chord(Key.CONTROL, 't');
  await waitFor(async () => (await w.tabs()).length === 2, 5000, 'two tabs');
  await waitFor(() => w.js("return (JSON.parse(localStorage.getItem('quillmoor-windows') ?? '{}').windows ?? []).find((x) => x.id === 'main')?.tabs?.length === 2"), 10000, 'the tabs remembered');
  // The settings window's launch toggle, as it saves it.
  await w.js("return window.__TESSELLON_VIEWS__.set_reading_pref('continueOnLaunch', false)");
  await waitFor(() => settingsFile(dataDir).readingPrefs?.continueOnLaunch === false, 5000, 'the choice saved');
  await w.app.stop();

  const again = await open(t, { dataDir });
  const tabs = await again.tabs();
  assert.equal(tabs.length, 1);
  assert.equal(await again.title(), 'Learn a new topic');
});

test('a chord rebound in the shortcut table changes what that key runs', async (t) => {
  const w = await open(t, { dataDir: tempData(t, 'rebind') });
  await w.js('window.__TESSELLON_VIEWS__.mount_shortcut_table()');
  const button = (id) => w.driver.findElement(By.css(`#shortcut-fixture tr[data-command="${id}"] .shortcut-chord`));
  await waitFor(async () => (await (await button('tab.new')).getText()) === 'Ctrl + T', 5000, 'the shortcut table');
  await (await button('tab.new')).click();
  await waitFor(async () => (await (await button('tab.new')).getText()) === 'Press a key…', 5000, 'capturing');
  // Capturing takes Alt+R without running anything.
  await w.chord(Key.ALT, 'r');
  await waitFor(async () => (await (await button('tab.new')).getText()) === 'Alt + R', 5000, 'the new chord');
  assert.equal((await w.tabs()).length, 1);
  // Ctrl+T no longer opens a tab; Alt+R does.
  await w.js('document.activeElement?.blur()');
  await w.chord(Key.CONTROL, 'k');
  await waitFor(async () => (await w.dialog()) === 'Command palette', 5000, 'the palette, to show the keyboard is live');
  await w.chord(Key.ESCAPE);
  await w.chord(Key.CONTROL, 't');
  await w.chord(Key.ALT, 'r');
  await waitFor(async () => (await w.tabs()).length === 2, 5000, 'Alt+R: a new tab');
  await waitFor(() => settingsFile(w.app.dataDir).readingPrefs?.bindings?.['tab.new'] === 'Alt+R', 5000, 'the binding saved');
  assert.equal((await w.tabs()).length, 2, 'Ctrl+T opened nothing');
});
