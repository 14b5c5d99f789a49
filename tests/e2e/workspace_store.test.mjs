import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor } from './lib/harness.mjs';

const sql = (db, query) => execFileSync('sqlite3', [db, query], { encoding: 'utf8' }).trim();

test('the learning workspace is stored, mirrored into tables and cleared', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(
    () => driver.executeScript('return !!window.__TESSELLON_TEST__ && !!document.querySelector("[role=tab][data-tab-id]")'),
    20000,
    'the learning window',
  );
  const invoke = (cmd, args) => driver.executeScript('return window.__TESSELLON__.invoke(arguments[0], arguments[1])', cmd, args);

  // The page saves its own record once it has loaded (its view follows the open tab); the
  // test writes the store only after that save has been answered.
  await driver.executeScript('await window.__TESSELLON_TEST__.ready(); await window.__TESSELLON_TEST__.flush_workspace();');
  const own = await invoke('load_workspace', {});
  assert.ok(own === null || JSON.parse(own).courses.length === 0, `a new data folder holds no course: ${own}`);
  const workspace = JSON.stringify({
    version: 6,
    courses: [{ id: 'c1', topic: 'Tides', presetStyle: 'reading', modules: [{ number: 1, title: 'Moon', messages: [] }] }],
  });
  assert.equal(await invoke('save_workspace', { json: workspace }), null);
  assert.equal(await invoke('load_workspace', {}), workspace);
  const db = path.join(app.dataDir, 'tessellon.db');
  assert.equal(sql(db, 'SELECT id, topic, preset_style FROM courses;'), 'c1|Tides|reading');
  assert.equal(sql(db, 'SELECT course_id, number, title FROM modules;'), 'c1|1|Moon');

  sql(db, "INSERT INTO audit_log (at, actor, command, tier, decision) VALUES (1, 'user', 'ls', 'auto', 'ran');");
  fs.mkdirSync(path.join(app.dataDir, 'visuals'), { recursive: true });
  fs.writeFileSync(path.join(app.dataDir, 'visuals', 'tes-1.png'), 'x');
  assert.equal(await invoke('clear_all_data', {}), null);
  assert.equal(await invoke('load_workspace', {}), null);
  assert.equal(sql(db, 'SELECT count(*) FROM courses;'), '0');
  assert.equal(sql(db, 'SELECT count(*) FROM audit_log;'), '1', 'the audit log keeps its rows');
  assert.deepEqual(fs.readdirSync(path.join(app.dataDir, 'visuals')), []);
  const settings = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8'));
  assert.deepEqual(settings.learningPresets, { style: 'hands_on', depth: 'from_scratch' });
});
