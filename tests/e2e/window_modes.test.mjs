import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { startApp, waitFor, isAlive, windowIdFor } from './lib/harness.mjs';

/** The frame the window manager drew around a window: [left, right, top, bottom] in pixels. */
const frameOf = (id) =>
  new Promise((resolve, reject) => {
    execFile('xprop', ['-id', id, '_NET_FRAME_EXTENTS'], { timeout: 10000 }, (err, stdout) => {
      if (err) reject(err);
      else resolve((stdout.match(/=\s*(.*)$/m)?.[1] ?? '').split(',').map(Number));
    });
  });
const frameless = (id) => waitFor(async () => (await frameOf(id)).join() === '0,0,0,0', 10000, 'a window without a system frame');

const cases = [
  { args: (dir) => [`--workspace=${dir}`], label: 'tessellon-workspace', title: 'Tessellon Workspace', query: (dir) => `?mode=workspace&root=${encodeURIComponent(dir)}` },
  { args: (dir) => ['--study', path.join(dir, 'notes.tesdoc')], label: 'tessellon-study', title: 'Tessellon Study', query: (dir) => `?mode=study&doc=${encodeURIComponent(path.join(dir, 'notes.tesdoc'))}` },
  { args: (dir) => ['-s', path.join(dir, 'notes.tesdoc')], label: 'tessellon-study', title: 'Tessellon Study', query: (dir) => `?mode=study&doc=${encodeURIComponent(path.join(dir, 'notes.tesdoc'))}` },
];

for (const c of cases) {
  test(`${c.args('<dir>').join(' ')} opens only the ${c.label} window and keeps running`, async (t) => {
    const dir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'a folder with spaces '));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const app = await startApp({ args: c.args(dir) });
    t.after(() => app.stop());
    const { driver } = app;
    await waitFor(() => driver.executeScript('return !!window.__TESSELLON__'), 20000, 'the window page');
    const url = await driver.getCurrentUrl();
    // encodeURIComponent keeps a few characters the program encodes; compare decoded queries too.
    assert.equal(decodeURIComponent(url), decodeURIComponent(`tessellon://localhost/index.html${c.query(dir)}`));
    assert.match(url, /%20/, 'spaces are percent-encoded');
    const id = await windowIdFor(c.title);
    assert.ok(id, 'the window carries its mode title');
    // One title bar: the page's own, with no system frame above it.
    await frameless(id);
    const windows = await driver.executeScript("return window.__TESSELLON__.invoke('plugin:window|get_all_windows', {})");
    assert.deepEqual(windows, [c.label]);
    assert.equal(await driver.executeScript('return window.__TESSELLON__.windowLabel'), c.label);
    await new Promise((r) => setTimeout(r, 500));
    assert.ok(isAlive(app.pid), 'closing main during set-up does not end the program');
  });
}

test('open_learning_app brings the learning window back from the workspace window', async (t) => {
  const app = await startApp({ args: ['-w', '/tmp'] });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON__'), 20000, 'the workspace page');
  assert.equal(await driver.executeScript("return window.__TESSELLON__.invoke('open_learning_app', {})"), null);
  const windows = await driver.executeScript("return window.__TESSELLON__.invoke('plugin:window|get_all_windows', {})");
  assert.deepEqual([...windows].sort(), ['main', 'tessellon-workspace']);
  const size = await driver.executeScript("return window.__TESSELLON__.invoke('plugin:window|outer_size', { label: 'main' })");
  assert.deepEqual(size, { width: 1100, height: 780 });
  await frameless(await windowIdFor('Tessellon'));
});

test('a window remembered with a system frame by an earlier start comes back without one', async (t) => {
  const dataDir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'tessellon-frame-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const remembered = { width: 900, height: 640, x: 40, y: 30, maximized: false, visible: true, decorated: true, fullscreen: false };
  fs.writeFileSync(path.join(dataDir, '.window-state.json'), JSON.stringify({ main: remembered }));
  const app = await startApp({ dataDir });
  t.after(() => app.stop());
  await waitFor(() => app.driver.executeScript('return !!window.__TESSELLON__'), 20000, 'the learning window');
  const id = await windowIdFor(app.pid, 20000);
  await frameless(id);
  // The rest of what was remembered still applies.
  const size = await app.driver.executeScript("return window.__TESSELLON__.invoke('plugin:window|outer_size', { label: 'main' })");
  assert.deepEqual(size, { width: 900, height: 640 });
  assert.equal(await app.closeWindow(), 0, app.logs());
  assert.equal(JSON.parse(fs.readFileSync(path.join(dataDir, '.window-state.json'), 'utf8')).main.decorated, false);
});
