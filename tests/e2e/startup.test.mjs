import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, runBinary, waitFor, windowIdFor, windowGeometry, xdotool } from './lib/harness.mjs';

test('a configuration failure ends start-up with status 101 and one line on standard error', async () => {
  const run = await runBinary([], { TESSELLON_TEST_FAIL: 'config' }, 20000);
  assert.equal(run.timedOut, false);
  assert.equal(run.code, 101);
  assert.equal(run.stdout, '');
  const lines = run.stderr.split('\n').filter((l) => l.length > 0);
  assert.equal(lines.length, 1, run.stderr);
  assert.match(lines[0], /generated configuration/);
});

test('the main window remembers its size and position across a restart', async (t) => {
  const first = await startApp();
  t.after(() => first.stop());
  const id = await windowIdFor(first.pid, 20000);
  const initial = await windowGeometry(id);
  assert.deepEqual([initial.width, initial.height], [800, 600], 'a first start opens at 800 x 600');

  await xdotool('windowsize', id, 900, 650);
  await xdotool('windowmove', id, 140, 90);
  await waitFor(async () => {
    const g = await windowGeometry(id);
    return g.width === 900 && g.height === 650 && g.x === 140 && g.y === 90;
  }, 5000, 'the window manager to move and resize the window');

  await first.driver.close();
  assert.equal(await first.exitStatus(), 0, first.logs());
  await first.stop();
  const saved = JSON.parse(fs.readFileSync(path.join(first.dataDir, '.window-state.json'), 'utf8'));
  assert.deepEqual(
    { width: saved.main.width, height: saved.main.height, x: saved.main.x, y: saved.main.y, maximized: saved.main.maximized },
    { width: 900, height: 650, x: 140, y: 90, maximized: false },
  );

  const second = await startApp({ dataDir: first.dataDir });
  t.after(() => second.stop());
  const again = await windowIdFor(second.pid, 20000);
  await waitFor(async () => {
    const g = await windowGeometry(again);
    return g.width === 900 && g.height === 650 && g.x === 140 && g.y === 90 && g;
  }, 5000, 'the restored size and position');

  // A hidden window stays hidden when its state is restored.
  await xdotool('windowunmap', again);
  await waitFor(async () => !(await xdotool('search', '--onlyvisible', '--pid', second.pid).catch(() => '')), 5000, 'the window to hide');
  await second.driver.executeScript("return window.__TESSELLON__.invoke('__test_restore_window_state', { label: 'main' })");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await xdotool('search', '--onlyvisible', '--pid', second.pid).catch(() => ''), '');
});

test('a remembered position off every monitor is not applied', async (t) => {
  const first = await startApp();
  t.after(() => first.stop());
  await windowIdFor(first.pid, 20000);
  await first.driver.close();
  assert.equal(await first.exitStatus(), 0, first.logs());
  await first.stop();

  const file = path.join(first.dataDir, '.window-state.json');
  const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
  Object.assign(saved.main, { x: 5000, y: 4000, width: 700, height: 500 });
  fs.writeFileSync(file, JSON.stringify(saved));

  const second = await startApp({ dataDir: first.dataDir });
  t.after(() => second.stop());
  const g = await windowGeometry(await windowIdFor(second.pid, 20000));
  assert.deepEqual([g.width, g.height], [700, 500], 'the size is still restored');
  assert.ok(g.x < 1280 && g.y < 900, `the window is on screen (${g.x}, ${g.y})`);
});

test('a first start creates the database; a second start changes nothing', async (t) => {
  const { execFileSync } = await import('node:child_process');
  const sql = (db, query) => execFileSync('sqlite3', [db, query], { encoding: 'utf8' }).trim();
  const first = await startApp();
  t.after(() => first.stop());
  await windowIdFor(first.pid, 20000);
  const db = path.join(first.dataDir, 'tessellon.db');
  assert.equal(sql(db, 'PRAGMA journal_mode;'), 'wal');
  const tables = sql(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%';");
  assert.equal(tables, '16');
  assert.equal(sql(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger';"), '2');
  const schema = sql(db, '.schema');
  await first.driver.close();
  assert.equal(await first.exitStatus(), 0);
  await first.stop();

  const second = await startApp({ dataDir: first.dataDir });
  t.after(() => second.stop());
  await windowIdFor(second.pid, 20000);
  assert.equal(sql(db, '.schema'), schema);
  sql(db, "INSERT INTO audit_log (at, actor, command, tier, decision) VALUES (1, 'user', 'ls', 'auto', 'ran');");
  for (const change of ["UPDATE audit_log SET decision = 'denied';", 'DELETE FROM audit_log;']) {
    assert.throws(() => sql(db, change), /the audit log is append-only/);
  }
  assert.equal(sql(db, 'SELECT decision FROM audit_log;'), 'ran');
});
