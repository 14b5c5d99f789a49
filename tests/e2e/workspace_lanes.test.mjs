import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { commandValue, startApp } from './lib/harness.mjs';
import { openedProject } from './lib/workspace_learner.mjs';

// While a learner's approved command runs in the project, everything else keeps answering:
// the folder lists, Developer Mode's state reads and the learning window's commands are not
// held up behind it.

test('an approved long command holds up nothing else', async (t) => {
  const project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-lanes-')));
  t.after(() => fs.rmSync(project, { recursive: true, force: true }));
  fs.writeFileSync(path.join(project, 'notes.txt'), 'remember the milk\n');
  const marker = path.join(project, 'finished');

  const app = await startApp({ args: [`--workspace=${project}`] });
  t.after(() => app.stop());
  const { driver } = app;
  await openedProject(driver, project);
  assert.equal((await commandValue(driver, 'dev_mode_arm', { armed: true, root: null })).armed, true);

  // The run waits on a file the test writes only once the other commands have answered, so
  // the order below cannot come from timing.
  const line = `while [ ! -e start ]; do sleep 0.05; done; touch finished`;
  const asked = await commandValue(driver, 'run_command', { command: line, confirmed: false });
  assert.equal(asked.status, 'needs-approval');
  await driver.executeScript(`
    window.__laneRun = window.__TESSELLON__.invoke('run_command', { command: arguments[0], confirmed: true });
  `, line);
  const answered = await driver.executeScript(`
    const invoke = window.__TESSELLON__.invoke;
    const listing = await invoke('list_workspace_dir', { path: null });
    const status = await invoke('dev_mode_status', {});
    await invoke('cancel_generation', { jobId: 'lanes' });
    return { names: listing.map((e) => e.name).sort(), armed: status.armed };
  `);
  assert.deepEqual(answered, { names: ['notes.txt'], armed: true });
  assert.equal(fs.existsSync(marker), false, 'the run is still waiting');

  fs.writeFileSync(path.join(project, 'start'), '');
  const ran = await driver.executeScript('return window.__laneRun');
  assert.equal(ran.status, 'ran');
  assert.equal(fs.existsSync(marker), true);
});
