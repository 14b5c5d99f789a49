import test from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor, windowIdFor, windowGeometry, xdotool } from './lib/harness.mjs';

test('a press on a drag region moves the frameless window; a double press maximizes it', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  const id = await windowIdFor(app.pid, 20000);
  await xdotool('windowmove', id, 100, 100);
  await waitFor(async () => (await windowGeometry(id)).x === 100, 5000, 'the window at its start place');
  await driver.executeScript(`
    const strip = document.createElement('div');
    strip.setAttribute('data-drag-region', '');
    strip.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:40px;background:#345;z-index:99';
    const button = document.createElement('button');
    button.textContent = 'x';
    button.style.cssText = 'position:fixed;right:0;top:0;width:40px;height:40px;z-index:100';
    document.body.append(strip, button);
  `);

  // Drag by the strip with real pointer input. The page asks for the move drag on the first
  // motion after the press, and the window manager moves the window only with motions made
  // after the drag began: the pointer wiggles over its end point until the window follows,
  // and is released only there.
  await driver.executeScript(`
    window.__pointer = { down: 0, up: 0 };
    window.addEventListener('mousedown', () => window.__pointer.down++, true);
    window.addEventListener('mouseup', () => window.__pointer.up++, true);
  `);
  const pointer = () => driver.executeScript('return window.__pointer');
  await xdotool('mousemove', 300, 120);
  await xdotool('mousedown', 1);
  await waitFor(async () => (await pointer()).down === 1, 10000, 'the page to see the press');
  await xdotool('mousemove', 340, 150);
  let wiggle = 0;
  const moved = await waitFor(async () => {
    await xdotool('mousemove', 420 + (wiggle++ % 2), 220);
    const g = await windowGeometry(id);
    return g.x !== 100 && g;
  }, 20000, 'the window to move');
  await xdotool('mousemove', 420, 220);
  const placed = await waitFor(async () => {
    const g = await windowGeometry(id);
    return Math.abs(g.x - 220) <= 4 && Math.abs(g.y - 200) <= 4 && g;
  }, 10000, `the window to follow the pointer (it was at ${JSON.stringify(moved)})`);
  await xdotool('mouseup', 1);
  assert.ok(placed, 'moved with the pointer');

  // A press on the button inside the strip is the page's own: once the page has seen the
  // release and a later call has passed the command thread, any move drag would have begun.
  const before = await windowGeometry(id);
  const seen = (await pointer()).up;
  await xdotool('mousemove', before.x + before.width - 20, before.y + 20);
  await xdotool('mousedown', 1);
  await xdotool('mousemove', before.x + before.width - 80, before.y + 80);
  await xdotool('mouseup', 1);
  await waitFor(async () => (await pointer()).up > seen, 10000, 'the page to see the release');
  await driver.executeScript("return window.__TESSELLON__.invoke('plugin:window|is_maximized', {})");
  assert.deepEqual(await windowGeometry(id), before);

  await xdotool('mousemove', before.x + 200, before.y + 20);
  await xdotool('click', '--repeat', 2, '--delay', 80, 1);
  await waitFor(
    () => driver.executeScript("return window.__TESSELLON__.invoke('plugin:window|is_maximized', {})"),
    5000,
    'the window to maximize',
  );
});
