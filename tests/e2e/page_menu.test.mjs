// Right-clicks with real pointer input (xdotool): nowhere on our pages does the web view's own
// page menu ("Back", "Forward", "Stop", "Reload") open, so a right-click can never reload the
// page; a text field keeps its cut, copy and paste menu.
//
// Screenshots are kept in build/test-artifacts/page_menu/.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pointerTo, startApp, waitFor, windowGeometry, windowIdFor, xdotool } from './lib/harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'page_menu');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const windowType = (id) => new Promise((resolve) => execFile('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { timeout: 10000 }, (err, out) => resolve(err ? '' : out)));

/**
 * The program's visible X windows (a menu is one of its own), leaving out tooltips: the
 * pointer rests on the header's title, whose tooltip may show while the test looks.
 */
async function visibleWindows(pid) {
  const out = await xdotool('search', '--onlyvisible', '--pid', pid).catch(() => '');
  const shown = [];
  for (const id of out.split('\n').filter(Boolean)) if (!/TOOLTIP/.test(await windowType(id))) shown.push(id);
  return shown;
}

test('a right-click opens no page menu on our pages; a text field keeps its editing menu', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const app = await startApp({ env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  const shot = async (name) => fs.writeFileSync(path.join(ARTEFACTS, `${name}.png`), await driver.takeScreenshot(), 'base64');
  const win = await windowIdFor(app.pid, 20000);
  await waitFor(() => driver.executeScript("return document.querySelector('.main-header-title')?.textContent === 'Learn a new topic'"), 20000, 'the new-topic view');
  await driver.executeScript('window.__not_reloaded = true;');
  const alone = await visibleWindows(app.pid);

  const rightClick = async (css) => {
    const r = await driver.executeScript(`const b = document.querySelector(${JSON.stringify(css)}).getBoundingClientRect(); return { x: b.x + b.width / 2, y: b.y + Math.min(b.height / 2, 12) };`);
    const g = await windowGeometry(win);
    await pointerTo(g.x + r.x, g.y + r.y);
    await xdotool('click', 3);
  };

  // Page text, a heading, empty space: no menu, and the page stays as it was.
  for (const css of ['.main-header-title', 'section.lesson-scroll', '.browser-tab-list']) {
    await rightClick(css);
    await sleep(700); // a menu opens within a frame or two of the press; give it time to appear
    assert.deepEqual(await visibleWindows(app.pid), alone, `no menu over ${css}`);
  }
  await shot('01-no-page-menu');
  assert.equal(await driver.executeScript('return window.__not_reloaded === true'), true, 'the page was not reloaded');

  // The composer field: the editing menu opens.
  await rightClick('input.composer-input');
  await waitFor(async () => (await visibleWindows(app.pid)).length > alone.length, 5000, 'the editing menu of the text field');
  await shot('02-field-menu');
  await xdotool('key', 'Escape');
  await waitFor(async () => (await visibleWindows(app.pid)).length === alone.length, 5000, 'the editing menu closed');
});
