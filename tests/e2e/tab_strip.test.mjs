import test from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { startApp, waitFor, windowGeometry, windowIdFor, xdotool, switchToWindow } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';

const event = (text) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: text } }] })}\n\n`;
/** An OpenAI-compatible stream of the pieces, `delay` ms apart; from piece `hold` on, only once released. */
const stream = (pieces, delay, hold) => ({
  status: 200,
  headers: { 'Content-Type': 'text/event-stream' },
  transfer: 'chunked',
  body: [
    ...pieces.map((p, i) => ({ text: event(p), delay_ms: delay, ...(i === hold ? { hold: 'lesson' } : {}) })),
    'data: [DONE]\n\n',
  ],
});

const PLAN = JSON.stringify({
  topic: 'Tides',
  total_modules: 1,
  modules: [
    { module_id: 1, title: 'What moves the sea', learning_objective: 'Explain the pull of the moon.', requires_web_research: false, visual_type: 'MERMAID_DIAGRAM', visual_spec: 'Earth and moon' },
  ],
});
// Still streaming while a tab is dragged out and its window closed: the second half is held
// until the test releases it.
const LESSON = Array.from({ length: 40 }, (_, i) => `Sentence ${i + 1} of the lesson on how the moon raises the tides. `);
const WHOLE = LESSON.join('');

const invoke = (driver, cmd, args = {}) =>
  driver.executeScript(`return window.__TESSELLON__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
const tabIds = (driver) => driver.executeScript("return [...document.querySelectorAll('[role=tab][data-tab-id]')].map((el) => el.getAttribute('data-tab-id'))");

/** Switches the driver to the learning window whose address has `window=<id>` (none for main). */
/** The screen point at the middle of an element of the current window's page, once it stands still. */
async function screenPoint(driver, selector) {
  // The title bar hides a while after the start, and the strip moves up with it: the pointer
  // at the window's top edge brings it back (it stays for a while after the pointer leaves).
  const edge = await invoke(driver, 'plugin:window|inner_position');
  await xdotool('mousemove', edge.x + 300, edge.y + 4);
  // The strip slides down while the title bar makes room for itself: the point is read once
  // the title bar is shown and no transition runs.
  await waitFor(
    () =>
      driver.executeScript(
        `return document.documentElement.getAttribute('data-titlebar') === 'show' &&
           document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running')`,
      ),
    10000,
    'the page to settle',
  );
  const origin = await invoke(driver, 'plugin:window|inner_position');
  const box = await driver.executeScript(
    `const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
  );
  return { x: Math.round(origin.x + box.x), y: Math.round(origin.y + box.y) };
}

/**
 * Counts the drag motions the current window's page sees, in local storage, which every
 * window of the program shares, so the test can read it from any of them.
 */
const watchDrags = (driver, name) =>
  driver.executeScript(
    `const key = 'e2e-dragover-' + arguments[0];
     localStorage.setItem(key, '0');
     document.addEventListener('dragover', () => localStorage.setItem(key, String(Number(localStorage.getItem(key)) + 1)), true);`,
    name,
  );
const dragsSeen = (driver, name) => driver.executeScript('return Number(localStorage.getItem(arguments[0]) || 0)', `e2e-dragover-${name}`);

/**
 * A real left-button drag from `from` (in the window watched as `source`) to `to`, as a hand
 * moves: the pointer moves on only once the drag is under way, and is released over a
 * `target` window only once that window's page has seen the drag arrive.
 */
async function drag(driver, from, to, source, target) {
  await xdotool('mousemove', from.x, from.y);
  await xdotool('mousedown', 1);
  let wiggle = 0;
  await waitFor(async () => {
    await xdotool('mousemove', from.x + 8 + (wiggle++ % 2) * 4, from.y + 2);
    return (await dragsSeen(driver, source)) > 0;
  }, 15000, 'the drag to begin');
  const steps = 12;
  for (let i = 1; i <= steps; i++) {
    await xdotool('mousemove', Math.round(from.x + ((to.x - from.x) * i) / steps), Math.round(from.y + ((to.y - from.y) * i) / steps));
  }
  if (target) {
    await waitFor(async () => {
      await xdotool('mousemove', to.x + (wiggle++ % 2 ? 2 : -2), to.y);
      return (await dragsSeen(driver, target)) > 0;
    }, 15000, 'the drag over the target window');
  }
  await xdotool('mousemove', to.x, to.y);
  await xdotool('mouseup', 1);
}

test('a tab dragged out of the main window opens a pop-out at the pointer; closing it leaves the main window’s lesson streaming', async (t) => {
  const fake = await startFake({
    routes: [{ method: 'POST', path: '/v1/chat/completions', responses: [stream([PLAN], 20), stream(LESSON, 20, 20)] }],
  });
  t.after(() => fake.stop());
  const app = await startApp({ env: { TESSELLON_ENDPOINT_LITELLM: fake.url } });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__ && !!document.querySelector("[role=tab][data-tab-id]")'), 20000, 'the learning window');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready()');
  const id = await windowIdFor(app.pid, 20000);
  await xdotool('windowmove', id, 100, 100);
  await waitFor(async () => (await windowGeometry(id)).x === 100, 5000, 'the main window in place');

  // Two tabs: the first writes a lesson, the second (a new one) is dragged out.
  const [lessonTab] = await tabIds(driver);
  const newTab = await screenPoint(driver, 'button[aria-label="New tab"]');
  await xdotool('mousemove', newTab.x, newTab.y);
  await xdotool('click', 1);
  const [, draggedTab] = await waitFor(async () => {
    const ids = await tabIds(driver);
    return ids.length === 2 && ids;
  }, 5000, 'the new tab');
  await driver.executeScript(
    `window.__TESSELLON_TEST__.engine.generate_module_lesson('Tides', 1, 'e2e-tides', { tabId: arguments[0], modelOverride: 'litellm/tutor', activate: false });`,
    lessonTab,
  );
  const lessonText = () =>
    driver.executeScript("return window.__TESSELLON_TEST__.workspace().courses.find((c) => c.id === 'e2e-tides')?.modules[0]?.messages[0]?.content ?? ''");
  await waitFor(async () => (await lessonText()).includes('Sentence 2 '), 20000, 'the lesson streaming');

  // Released left of and above the main window, where the new window fits on the screen.
  const release = { x: 70, y: 60 };
  await watchDrags(driver, 'main');
  await drag(driver, await screenPoint(driver, `[data-tab-id="${draggedTab}"]`), release, 'main', null);
  const popId = await waitFor(async () => (await invoke(driver, 'plugin:window|get_all_windows')).find((l) => l.startsWith('win-')), 10000, 'a pop-out window');
  assert.deepEqual(await tabIds(driver), [lessonTab]);
  const record = await driver.executeScript(`return JSON.parse(localStorage.getItem('quillmoor-windows')).windows.find((w) => w.id === arguments[0])`, popId);
  assert.deepEqual({ x: record.x, y: record.y, width: record.width, height: record.height }, { x: release.x - 40, y: release.y - 16, width: 980, height: 720 });
  const popWindow = await windowIdFor('Interactive AI Tutor', 10000);
  const placed = await waitFor(async () => {
    const g = await windowGeometry(popWindow);
    return g.width === 980 && g;
  }, 5000, 'the pop-out at its size');
  assert.ok(Math.abs(placed.x - (release.x - 40)) <= 2 && Math.abs(placed.y - (release.y - 16)) <= 2, `placed at the pointer: ${JSON.stringify(placed)}`);

  // The pop-out shows the dragged tab.
  await switchToWindow(driver, popId);
  await waitFor(async () => (await tabIds(driver)).join() === draggedTab, 20000, 'the dragged tab in the pop-out');
  assert.equal(await driver.findElement(By.css(`[data-tab-id="${draggedTab}"]`)).getAttribute('aria-selected'), 'true');

  // Closing the pop-out from its title bar stops nothing of the main window's.
  const before = (await (async () => { await switchToWindow(driver, 'main'); return lessonText(); })()).length;
  assert.ok(before < WHOLE.length, 'the lesson is still being written');
  await switchToWindow(driver, popId);
  await driver.executeScript("setTimeout(() => document.querySelector('button[aria-label=\"Close\"]').click(), 50)");
  await switchToWindow(driver, 'main');
  await waitFor(async () => (await invoke(driver, 'plugin:window|get_all_windows')).length === 1, 10000, 'the pop-out to close');
  await fetch(`${fake.url}/__fake/release/lesson`, { method: 'POST', body: '-' });
  await waitFor(async () => (await lessonText()) === WHOLE, 30000, 'the whole lesson in the main window');
  const registry = await driver.executeScript("return JSON.parse(localStorage.getItem('quillmoor-windows'))");
  assert.deepEqual(registry.windows.map((w) => w.id), ['main']);
});

test('Ctrl+W, Ctrl+T, Ctrl+N, Ctrl+F, Ctrl+= and Ctrl+- reach the page', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!document.querySelector("[role=tab][data-tab-id]")'), 20000, 'the learning window');
  const id = await windowIdFor(app.pid, 20000);
  await xdotool('windowmove', id, 100, 100);
  await waitFor(async () => (await windowGeometry(id)).x === 100, 5000, 'the main window in place');
  await driver.executeScript(`
    window.__keys = [];
    window.addEventListener('keydown', (e) => {
      if (!e.ctrlKey || e.key === 'Control') return;
      window.__keys.push(e.key);
      e.preventDefault();
    }, true);
  `);
  // The learner clicks into the window; keys typed before it has the focus would go elsewhere.
  await xdotool('mousemove', 500, 450);
  await waitFor(async () => (await driver.executeScript('return document.hasFocus()')) || (await xdotool('click', 1), false), 10000, 'the window focused');
  for (const key of ['ctrl+w', 'ctrl+t', 'ctrl+n', 'ctrl+f', 'ctrl+equal', 'ctrl+minus']) {
    await xdotool('key', key);
  }
  await waitFor(async () => {
    const keys = await driver.executeScript('return window.__keys');
    if (keys.length === 6) return true;
    throw new Error(`the page saw ${JSON.stringify(keys)}`);
  }, 10000, 'the keys');
  assert.deepEqual(await driver.executeScript('return window.__keys'), ['w', 't', 'n', 'f', '=', '-']);
  assert.deepEqual(await invoke(driver, 'plugin:window|get_all_windows'), ['main']);
});

test('a tab dragged from a pop-out onto the main window’s strip moves there, and the emptied pop-out closes', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!document.querySelector("[role=tab][data-tab-id]")'), 20000, 'the learning window');
  const chat = { id: 'tab-chat', kind: 'chat', pinned: false, chatId: 'c1' };
  await driver.executeScript(
    `localStorage.setItem('quillmoor-windows', JSON.stringify({ windows: [{ id: 'win-pop', tabs: [arguments[0]], activeTabId: 'tab-chat', lastSeen: Date.now(), x: 650, y: 0, width: 600, height: 400 }] }))`,
    chat,
  );
  await driver.navigate().refresh();
  await waitFor(async () => (await invoke(driver, 'plugin:window|get_all_windows')).includes('win-pop'), 20000, 'the pop-out to open');
  const main = await windowIdFor('Tessellon', 10000);
  await xdotool('windowmove', main, 0, 450);
  await waitFor(async () => (await windowGeometry(main)).y === 450, 5000, 'the main window below the pop-out');
  const [mainTab] = await tabIds(driver);
  const into = await screenPoint(driver, '.browser-tabs');
  await watchDrags(driver, 'main');

  await switchToWindow(driver, 'win-pop');
  await waitFor(async () => (await tabIds(driver)).join() === 'tab-chat', 20000, 'the tab in the pop-out');
  await watchDrags(driver, 'pop');
  await drag(driver, await screenPoint(driver, '[data-tab-id="tab-chat"]'), { x: into.x, y: into.y }, 'pop', 'main');

  await switchToWindow(driver, 'main');
  await waitFor(async () => (await tabIds(driver)).join() === [mainTab, 'tab-chat'].join(), 10000, 'the tab in the main window');
  assert.equal(await driver.findElement(By.css('[data-tab-id="tab-chat"]')).getAttribute('aria-selected'), 'true');
  await waitFor(async () => (await invoke(driver, 'plugin:window|get_all_windows')).join() === 'main', 10000, 'the pop-out to close');
  const registry = await driver.executeScript("return JSON.parse(localStorage.getItem('quillmoor-windows'))");
  assert.deepEqual(registry.windows.map((w) => w.id), ['main']);
});
