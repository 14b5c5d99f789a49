import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { commandValue, invokeCommand, startApp } from './lib/harness.mjs';
import { openedProject } from './lib/workspace_learner.mjs';

// A learner opens a project from the command line, turns Developer Mode on in it, runs and
// approves commands, saves a file and reads the audit log; everything goes through the page's
// channel to the real program, the shell and the database.

const call = invokeCommand;
const value = commandValue;

function filesUnder(dir) {
  return fs.readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => path.join(e.parentPath ?? e.path, e.name));
}

test('a project opened with --workspace runs approved commands, saves files and keeps an audit log', async (t) => {
  const project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-project-')));
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-devmode-data-'));
  t.after(() => {
    fs.rmSync(project, { recursive: true, force: true });
    fs.rmSync(dataDir, { recursive: true, force: true });
  });
  fs.writeFileSync(path.join(project, 'notes.txt'), 'remember the milk\n');
  fs.mkdirSync(path.join(os.homedir(), '.ssh'), { recursive: true });
  fs.writeFileSync(path.join(os.homedir(), '.ssh', 'id_rsa'), 'PRIVATE KEY TEXT\n');
  const apiKey = 'sk-devmode-' + Math.random().toString(36).slice(2);

  let app = await startApp({ args: [`--workspace=${project}`], dataDir });
  t.after(() => app.stop());
  let { driver } = app;
  const opened = await openedProject(driver, project);
  assert.equal(opened.armed, false);
  const recent = await value(driver, 'list_recent_projects');
  assert.deepEqual(recent.map((r) => [r.root, r.openCount, r.exists]), [[project, 1, true]]);
  await value(driver, 'save_api_key', { provider: 'deepseek', key: apiKey });

  // Developer Mode on for the open folder.
  assert.equal((await value(driver, 'dev_mode_arm', { armed: true, root: null })).armed, true);

  // A read-only command runs at once, in the project folder, through a real shell.
  const ls = await value(driver, 'run_command', { command: 'ls', confirmed: false });
  assert.equal(ls.status, 'ran');
  assert.equal(ls.stdout, 'notes.txt\n');

  // Deleting needs approval first; once approved it runs.
  const asked = await value(driver, 'run_command', { command: 'rm notes.txt', confirmed: false });
  assert.equal(asked.status, 'needs-approval');
  assert.ok(fs.existsSync(path.join(project, 'notes.txt')));
  const removed = await value(driver, 'run_command', { command: 'rm notes.txt', confirmed: true });
  assert.equal(removed.status, 'ran');
  assert.equal(removed.exitCode, 0);
  assert.ok(!fs.existsSync(path.join(project, 'notes.txt')));

  // A private key is never read, approved or not.
  const refused = await value(driver, 'run_command', { command: 'cat ~/.ssh/id_rsa', confirmed: true });
  assert.equal(refused.status, 'refused');
  assert.equal(refused.stdout, '');

  // A token given on a command line is hidden in the log; the line is asked about, then approved.
  const token = { command: 'GITHUB_TOKEN=ghp_testsecret ls', confirmed: false };
  assert.equal((await value(driver, 'run_command', token)).status, 'needs-approval');
  assert.equal((await value(driver, 'run_command', { ...token, confirmed: true })).status, 'ran');

  // Saving asks first, then writes.
  const save = { path: 'plan.md', content: '# Plan\n', confirmed: false };
  assert.equal((await value(driver, 'write_workspace_file', save)).status, 'needs-approval');
  assert.ok(!fs.existsSync(path.join(project, 'plan.md')));
  const saved = await value(driver, 'write_workspace_file', { ...save, confirmed: true });
  assert.deepEqual(saved, { status: 'saved', tier: 'run-and-show', reason: 'Saves `plan.md` in the workspace.', bytes: 7 });
  assert.equal(fs.readFileSync(path.join(project, 'plan.md'), 'utf8'), '# Plan\n');

  const denied = await value(driver, 'set_workspace_rule', { command: 'npm install left-pad', rule: 'deny', scope: 'workspace' });
  assert.deepEqual(denied.deny, ['npm install']);

  // The audit log lists every decision, newest first.
  // The workspace window's explorer lists the folder as it opens; those reads are left aside here.
  const log = await value(driver, 'read_audit_log', { limit: null });
  const decisions = log.filter((row) => row.decision !== 'read');
  assert.deepEqual(decisions.slice(0, 11).map((row) => [row.command, row.decision]), [
    ['npm install left-pad', 'deny-workspace'],
    ['save plan.md', 'saved'],
    ['save plan.md', 'prompted'],
    ['GITHUB_TOKEN=[hidden] ls', 'ran'],
    ['GITHUB_TOKEN=[hidden] ls', 'prompted'],
    ['cat ~/.ssh/id_rsa', 'refused'],
    ['rm notes.txt', 'ran'],
    ['rm notes.txt', 'prompted'],
    ['ls', 'ran'],
    ['turn-on', 'on'],
    ['open', 'opened'],
  ]);
  assert.ok(log.every((row, i) => i === 0 || row.id < log[i - 1].id), 'newest first');

  await app.stop();

  // No key and no secret text in any file of the data folder.
  for (const file of filesUnder(dataDir)) {
    const bytes = fs.readFileSync(file);
    assert.ok(!bytes.includes(apiKey), `the API key is in ${file}`);
    assert.ok(!bytes.includes('ghp_testsecret'), `the token is in ${file}`);
  }

  // After a restart Developer Mode is off and the refused command is still refused.
  app = await startApp({ args: [`--workspace=${project}`], dataDir });
  ({ driver } = app);
  const again = await openedProject(driver, project);
  assert.equal(again.armed, false);
  assert.deepEqual(again.deny, ['npm install']);
  assert.deepEqual(again.trusted, []);
  await value(driver, 'delete_api_key', { provider: 'deepseek' });
});
