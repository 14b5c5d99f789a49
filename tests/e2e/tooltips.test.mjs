// A tooltip goes when the control it belongs to moves away from the still pointer or leaves
// the page, as when the title bar hides and the page moves up, or a button goes after a
// press. Real pointer input through xdotool; the tooltip is the window manager's tooltip
// window, looked for on the X display.
//
// Screenshots are kept in build/test-artifacts/tooltips/.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor, windowGeometry, windowIdFor, xdotool } from './lib/harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'tooltips');

const run = (cmd, args) => new Promise((resolve) => execFile(cmd, args, { timeout: 10000 }, (err, stdout) => resolve(err ? '' : stdout)));

/** The tooltip windows shown on the display, as "WIDTHxHEIGHT+X+Y". */
async function shownTooltips() {
  const tree = await run('xwininfo', ['-root', '-children']);
  const shown = [];
  for (const [, id, geometry] of tree.matchAll(/^\s+(0x[0-9a-f]+) .*?(\d+x\d+\+-?\d+\+-?\d+)/gm)) {
    if (!/TOOLTIP/.test(await run('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']))) continue;
    if (/Map State: IsViewable/.test(await run('xwininfo', ['-id', id]))) shown.push(geometry);
  }
  return shown;
}

test('a tooltip goes when its control moves from under the still pointer or leaves the page', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const app = await startApp({ env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  const shot = async (name) => fs.writeFileSync(path.join(ARTEFACTS, `${name}.png`), await driver.takeScreenshot(), 'base64');
  const NEW_TAB = 'button[aria-label="New tab"]';
  await waitFor(() => driver.executeScript(`return !!document.querySelector(${JSON.stringify(NEW_TAB)})`), 20000, 'the "New tab" button');
  const win = await windowIdFor(app.pid, 20000);
  await xdotool('windowmove', '--sync', win, 40, 40);
  await waitFor(async () => (await windowGeometry(win)).y === 40, 5000, 'the window placed');

  const cases = [
    // The page moves down under the pointer, as it moves up when the title bar hides.
    ['moved', "document.querySelector('.app-shell').style.paddingTop = '120px'"],
    // The control leaves the page, as a button does after its press.
    ['removed', `document.querySelector(${JSON.stringify(NEW_TAB)}).remove()`],
  ];
  for (const [name, change] of cases) {
    // The page laid out again (two frames) before the pointer comes.
    await driver.executeScript(
      "document.querySelector('.app-shell').style.paddingTop = ''; return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))",
    );
    const g = await windowGeometry(win);
    const [x, y] = await driver.executeScript(
      `const r = document.querySelector(${JSON.stringify(NEW_TAB)}).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`,
    );
    // The learner rests the pointer on "+" until its tooltip shows.
    await xdotool('mousemove', '--sync', Math.round(g.x + g.width / 2), Math.round(g.y + g.height / 2));
    await xdotool('mousemove', '--sync', Math.round(g.x + x) - 4, Math.round(g.y + y));
    await xdotool('mousemove', '--sync', Math.round(g.x + x), Math.round(g.y + y));
    await waitFor(async () => (await shownTooltips()).length === 1, 10000, `the tooltip of "New tab" (${name})`);
    await shot(`${name}-1-tooltip`);
    await driver.executeScript(change);
    await waitFor(async () => (await shownTooltips()).length === 0, 5000, `the tooltip gone once its control was ${name}`);
    await shot(`${name}-2-gone`);
    assert.deepEqual(await shownTooltips(), []);
  }
});
