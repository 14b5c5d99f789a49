// The hidden title bar comes back when the learner pushes the pointer to the very top of the
// screen, both in a normal window (whose top pixels are also the resize band) and maximised; a
// press in the band still resizes the window. Real pointer input through xdotool.
//
// Screenshots are kept in build/test-artifacts/title_bar_edge/.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor, windowGeometry, windowIdFor, xdotool } from './lib/harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'title_bar_edge');
const HIDE_MS = 30000;

test('the pointer at the top edge brings the hidden title bar back, normal and maximised; the band still resizes', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const app = await startApp({ env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  const shot = async (name) => fs.writeFileSync(path.join(ARTEFACTS, `${name}.png`), await driver.takeScreenshot(), 'base64');
  const bar = () => driver.executeScript("return document.documentElement.getAttribute('data-titlebar')");
  const shellTop = () => driver.executeScript("return parseFloat(getComputedStyle(document.querySelector('.app-shell')).paddingTop)");
  const win = await windowIdFor(app.pid, 20000);
  await xdotool('windowmove', '--sync', win, 120, 100);
  await xdotool('windowsize', '--sync', win, 900, 640);
  await waitFor(async () => (await windowGeometry(win)).y === 100, 5000, 'the window placed below the top of the screen');

  const hideThenReveal = async (label) => {
    // The pointer away from the top: the bar hides after its time.
    const g = await windowGeometry(win);
    await xdotool('mousemove', g.x + Math.round(g.width / 2), g.y + Math.round(g.height / 2));
    await waitFor(async () => (await bar()) === 'hide', HIDE_MS + 15000, `the bar hidden (${label})`);
    // The shell gives the bar's room back while it is hidden, as the style sheet says.
    await waitFor(async () => (await shellTop()) === 0, 5000, 'the content moved up');
    await shot(`${label}-hidden`);
    // The pointer at the very first row of the window.
    await xdotool('mousemove', '--sync', g.x + Math.round(g.width / 2), g.y + 1);
    await xdotool('mousemove', '--sync', g.x + Math.round(g.width / 2), g.y);
    await waitFor(async () => (await bar()) === 'show', 5000, `the bar shown at y = 0 (${label})`);
    await waitFor(async () => (await shellTop()) === 32, 5000, 'the content below the bar');
    await shot(`${label}-shown`);
  };

  await hideThenReveal('normal');

  // A press in the top band still resizes the window.
  const before = await windowGeometry(win);
  await xdotool('mousemove', '--sync', before.x + 300, before.y + 1);
  await xdotool('mousedown', 1);
  for (const dy of [10, 20, 30]) await xdotool('mousemove', '--sync', before.x + 300, before.y + 1 - dy);
  await xdotool('mouseup', 1);
  const resized = await waitFor(async () => {
    const g = await windowGeometry(win);
    return g.height > before.height && g;
  }, 5000, 'the window resized from its top edge');
  assert.ok(resized.y < before.y, `the top edge moved up: ${JSON.stringify({ before, resized })}`);

  await driver.executeScript("return window.__TESSELLON__.invoke('plugin:window|maximize', {})");
  await waitFor(() => driver.executeScript("return window.__TESSELLON__.invoke('plugin:window|is_maximized', {})"), 5000, 'the window maximised');
  await hideThenReveal('maximised');
});
