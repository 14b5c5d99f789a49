import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor, isAlive, windowIdFor } from './lib/harness.mjs';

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
    assert.ok(await windowIdFor(c.title), 'the window carries its mode title');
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
});
