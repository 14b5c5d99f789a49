import test from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor, windowIdFor, windowGeometry, xdotool } from './lib/harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

  // Drag by the strip with real pointer input.
  await xdotool('mousemove', 300, 120);
  await xdotool('mousedown', 1);
  await sleep(200);
  for (const [x, y] of [[340, 150], [380, 190], [420, 220]]) {
    await xdotool('mousemove', x, y);
    await sleep(60);
  }
  await xdotool('mouseup', 1);
  const moved = await waitFor(async () => {
    const g = await windowGeometry(id);
    return g.x !== 100 && g;
  }, 5000, 'the window to move');
  assert.ok(Math.abs(moved.x - 220) <= 4 && Math.abs(moved.y - 200) <= 4, `moved with the pointer: ${JSON.stringify(moved)}`);

  // A press on the button inside the strip is the page's own.
  const before = await windowGeometry(id);
  await xdotool('mousemove', before.x + before.width - 20, before.y + 20);
  await xdotool('mousedown', 1);
  await xdotool('mousemove', before.x + before.width - 80, before.y + 80);
  await xdotool('mouseup', 1);
  await sleep(300);
  assert.deepEqual(await windowGeometry(id), before);

  await xdotool('mousemove', before.x + 200, before.y + 20);
  await xdotool('click', '--repeat', 2, '--delay', 80, 1);
  await waitFor(
    () => driver.executeScript("return window.__TESSELLON__.invoke('plugin:window|is_maximized', {})"),
    5000,
    'the window to maximize',
  );
});
