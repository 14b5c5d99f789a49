// A tooltip goes when its control moves from under the still pointer or leaves the page, and
// the control's tooltip shows again on the next hover, however often that happens. Real
// pointer input through xdotool; the tooltip is GTK's tooltip window, looked for on the X
// display.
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
const NEW_TAB = 'button[aria-label="New tab"]';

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

test('a tooltip goes when its control moves or leaves under the still pointer, and shows again on the next hover', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const app = await startApp({ env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  const shot = async (name) => fs.writeFileSync(path.join(ARTEFACTS, `${name}.png`), await driver.takeScreenshot(), 'base64');
  await waitFor(() => driver.executeScript(`return !!document.querySelector(${JSON.stringify(NEW_TAB)})`), 20000, 'the "New tab" button');
  const win = await windowIdFor(app.pid, 20000);
  await xdotool('windowmove', '--sync', win, 40, 40);
  await waitFor(async () => (await windowGeometry(win)).y === 40, 5000, 'the window placed');
  const g = await windowGeometry(win);
  const middle = [Math.round(g.x + g.width / 2), Math.round(g.y + g.height / 2)];
  // The title bar hides on its own after a while and moves the page up; it does so before
  // the cases begin, so that only the cases move "+".
  // (Not at the middle itself: a synchronous move to where the pointer already is never ends.)
  await xdotool('mousemove', '--sync', middle[0], middle[1] + 40);
  await waitFor(() => driver.executeScript("return document.documentElement.getAttribute('data-titlebar') === 'hide'"), 50000, 'the title bar hidden');

  const cases = [
    // The page moves down under the pointer, as it does when the title bar comes back.
    ['moved', "document.querySelector('.app-shell').style.paddingTop = '120px'"],
    // The same again: the tooltip hidden last time still shows on the next hover.
    ['moved again', "document.querySelector('.app-shell').style.paddingTop = '120px'"],
    // The control leaves the page, as a button does after its press.
    ['removed', `document.querySelector(${JSON.stringify(NEW_TAB)}).remove()`],
  ];
  for (const [name, change] of cases) {
    // The page back in place before the pointer comes: the shell's padding eases back, so
    // "+" is where it rests once it stayed put for a few frames.
    await driver.executeScript("document.querySelector('.app-shell').style.paddingTop = ''");
    const [x, y] = await driver.executeScript(`
      const place = () => { const r = document.querySelector(${JSON.stringify(NEW_TAB)}).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; };
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      let last = place(), still = 0;
      while (still < 5) {
        await frame();
        const now = place();
        still = now[0] === last[0] && now[1] === last[1] ? still + 1 : 0;
        last = now;
      }
      return last;`);
    // The learner comes from the middle of the window and rests the pointer on "+".
    await xdotool('mousemove', '--sync', ...middle);
    await waitFor(async () => (await shownTooltips()).length === 0, 5000, `no tooltip away from "+" (${name})`);
    await xdotool('mousemove', '--sync', Math.round(g.x + x) - 4, Math.round(g.y + y));
    await xdotool('mousemove', '--sync', Math.round(g.x + x), Math.round(g.y + y));
    await waitFor(async () => (await shownTooltips()).length > 0, 10000, `the tooltip of "New tab" (${name})`);
    await shot(`${name.replace(' ', '-')}-1-tooltip`);
    await driver.executeScript(change);
    await waitFor(async () => (await shownTooltips()).length === 0, 5000, `the tooltip gone once its control was ${name}`);
    await shot(`${name.replace(' ', '-')}-2-gone`);
    assert.deepEqual(await shownTooltips(), []);
  }
});
