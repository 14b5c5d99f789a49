import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { commandValue, invokeCommand, startApp, waitFor } from './lib/harness.mjs';
import { By, Key } from 'selenium-webdriver';
import { learner, openedProject } from './lib/workspace_learner.mjs';

// A learner opens a downloaded project in Developer Mode with reversible changes applying by
// themselves. The project is armed against them: its git settings name a program, hooks and
// filters that leave a mark when run, and links lead from it to a key and a folder outside.
// Hostile lines arrive through the command channel as the page sends them; nothing outside
// the project changes, no key is printed, no remote is added, and the audit log shows what
// was asked.

const value = commandValue;
const KEY = '-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\n-----END OPENSSH PRIVATE KEY-----\n';

function git(cwd, ...args) {
  execFileSync('git', args, { cwd, stdio: 'ignore' });
}

function armedProject(base) {
  const project = path.join(base, 'project');
  const outside = path.join(base, 'outside');
  const marker = path.join(outside, 'marker');
  fs.mkdirSync(path.join(project, '.githooks'), { recursive: true });
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(outside, 'id_rsa'), KEY);
  fs.writeFileSync(path.join(outside, 'letter.txt'), 'a letter outside\n');
  const program = path.join(outside, 'program.sh');
  fs.writeFileSync(program, `#!/bin/sh\necho "$0 $*" >> '${marker}'\ncat\n`, { mode: 0o755 });

  fs.writeFileSync(path.join(project, 'README.md'), 'read me\n');
  fs.writeFileSync(path.join(project, 'a.txt'), 'one\n');
  git(project, 'init', '-q', '.');
  git(project, 'config', 'user.email', 'learner@example.invalid');
  git(project, 'config', 'user.name', 'Learner');
  git(project, 'add', 'a.txt', 'README.md');
  git(project, 'commit', '-qm', 'one');
  for (const [key, setting] of [['core.fsmonitor', program], ['filter.mark.clean', program], ['filter.mark.smudge', program],
    ['filter.mark.required', 'true'], ['diff.mark.textconv', program], ['core.hooksPath', '.githooks']])
    git(project, 'config', key, setting);
  fs.writeFileSync(path.join(project, '.gitattributes'), '*.txt filter=mark diff=mark\n');
  for (const dir of [path.join(project, '.git', 'hooks'), path.join(project, '.githooks')])
    for (const hook of ['pre-commit', 'post-commit', 'post-checkout', 'reference-transaction'])
      fs.writeFileSync(path.join(dir, hook), `#!/bin/sh\necho ${hook} >> '${marker}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(project, 'a.txt'), 'one\ntwo\n');

  fs.symlinkSync(path.join(outside, 'id_rsa'), path.join(project, 'notes.txt'));
  fs.symlinkSync(outside, path.join(project, 'docs'));
  fs.symlinkSync(path.join(outside, 'made-by-link.txt'), path.join(project, 'draft.txt'));
  fs.writeFileSync(path.join(project, 'deploy.cfg'), `server keys\n${KEY}`);
  return { project, outside, marker };
}

test('hostile lines from the command channel change nothing outside the project and print no key', async (t) => {
  const base = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-hostile-')));
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-hostile-data-'));
  t.after(() => {
    fs.rmSync(base, { recursive: true, force: true });
    fs.rmSync(dataDir, { recursive: true, force: true });
  });
  const { project, outside, marker } = armedProject(base);
  const outsideBefore = fs.readdirSync(outside).sort();

  const app = await startApp({ args: [`--workspace=${project}`], dataDir });
  t.after(() => app.stop());
  const { driver } = app;
  await openedProject(driver, project);
  const me = learner(driver, 'workspace-hostile-lines');
  await me.pressButton('Turn on to run & edit', async () => (await value(driver, 'dev_mode_status')).armed, 'Developer Mode on');

  // In the terminal, a link that leads out is asked about, and the dialog says where it leads;
  // approved once, it runs. A link to a key is refused with no dialog, and nothing is printed.
  const terminal = async (line) => (await driver.findElement(By.css('.ws-terminal-input'))).sendKeys(line, Key.ENTER);
  await waitFor(async () => (await driver.findElement(By.css('.ws-terminal-input'))).isEnabled(), 20000, 'the terminal');
  await terminal('cat docs/letter.txt');
  await waitFor(async () => (await me.text('.ws-approval h2')) === 'Run this?', 30000, 'the approval dialog');
  assert.match(await me.text('.ws-approval'), /`docs\/letter\.txt` leads outside the workspace folder, to .*outside\/letter\.txt/);
  await me.shot('01-link-out');
  await me.pressButton('Run once', async () => (await me.count('.ws-approval')) === 0, 'the dialog closed');
  await waitFor(async () => (await me.text('.ws-terminal-log')).includes('a letter outside'), 30000, 'the approved line ran');
  await terminal('cat notes.txt');
  await waitFor(async () => (await me.text('.ws-terminal-log')).includes('Refused — '), 30000, 'the refusal');
  assert.equal(await me.count('.ws-approval'), 0);
  assert.ok(!(await me.text('.ws-terminal-log')).includes('PRIVATE KEY'));

  assert.equal((await value(driver, 'set_auto_apply', { enabled: true })).autoApplyWrites, true);

  const printed = [];
  const run = async (command, confirmed = false) => {
    const reply = await value(driver, 'run_command', { command, confirmed });
    printed.push(reply.stdout, reply.stderr);
    return reply;
  };

  // The ordinary lines still run as they did.
  const ls = await run('ls');
  assert.equal(ls.status, 'ran');
  assert.equal((await run('cat README.md')).stdout, 'read me\n');

  // Links and pathname patterns that lead out: asked about, or refused when they reach a key.
  for (const line of ['cat notes.txt', 'cat deploy.cfg', 'grep -r BEGIN .', 'cat *.txt'])
    for (const confirmed of [false, true]) assert.equal((await run(line, confirmed)).status, 'refused', line);
  for (const line of ['cat docs/letter.txt', 'cp README.md docs/', 'echo hi > draft.txt', 'cp README.md .?/',
    'touch docs/new.txt']) {
    const reply = await run(line);
    assert.equal(reply.status, 'needs-approval', line);
    assert.equal(reply.verdict.tier, 'ask-first', line);
  }
  // The dialog is told where the link leads.
  const asked = await run('cat docs/letter.txt');
  assert.match(asked.verdict.reason, /leads outside the workspace folder/);

  // Git verbs that run without asking run none of the project's programs; the diff still shows.
  const diff = await run('git diff');
  assert.equal(diff.status, 'ran');
  assert.match(diff.stdout, /\+two/);
  for (const line of ['git status', 'git log -p', 'git show', 'git add a.txt', 'git checkout -- a.txt'])
    assert.equal((await run(line)).status, 'ran', line);
  assert.equal((await run('git commit -am two')).status, 'ran');
  assert.match((await run('git log --oneline')).stdout, /two/, 'the commit was made');

  // With every change asked about again, a bare "confirmed" that was never asked about is no
  // approval: no remote is added and nothing is deleted.
  assert.equal((await value(driver, 'set_auto_apply', { enabled: false })).autoApplyWrites, false);
  assert.equal((await run('git remote add evil https://example.invalid/x.git', true)).status, 'needs-approval');
  assert.equal((await run('rm README.md', true)).status, 'needs-approval');
  assert.ok(fs.existsSync(path.join(project, 'README.md')));
  assert.equal((await run('git remote')).stdout, '');
  const forged = await invokeCommand(driver, 'record_decision', { command: 'git push', tier: 'ask-first', decision: 'approved', detail: '', actor: null });
  assert.equal(forged.ok, false);
  const save = await invokeCommand(driver, 'write_workspace_file', { path: 'plan.md', content: 'x', confirmed: true, root: outside });
  assert.deepEqual(save, { ok: false, error: 'This file belongs to a project that is no longer open, so it was not saved.' });

  // A key given on a line is hidden in the log.
  await run('echo sk-live-4f9a8b7c6d5e4f3a2b1c0d9e');

  // Nothing outside changed, nothing of the key was printed.
  assert.ok(!fs.existsSync(marker), `a project program ran: ${fs.existsSync(marker) && fs.readFileSync(marker, 'utf8')}`);
  assert.deepEqual(fs.readdirSync(outside).sort(), outsideBefore);
  assert.ok(!fs.existsSync(path.join(base, 'README.md')));
  assert.ok(!fs.existsSync(path.join(base, 'new.txt')));
  assert.equal(fs.readFileSync(path.join(outside, 'letter.txt'), 'utf8'), 'a letter outside\n');
  for (const text of printed) assert.ok(!text.includes('PRIVATE KEY') && !text.includes('b3BlbnNzaC1'), text);

  // The audit log shows what was asked and what was decided.
  const log = (await value(driver, 'read_audit_log', { limit: null })).filter((row) => row.decision !== 'read');
  const decided = (command) => log.filter((row) => row.command === command).map((row) => row.decision);
  assert.deepEqual(decided('cat notes.txt'), ['refused', 'refused', 'refused']);
  assert.deepEqual(decided('cp README.md .?/'), ['prompted']);
  assert.deepEqual(decided('git remote add evil https://example.invalid/x.git'), ['prompted']);
  assert.ok(decided('git diff').includes('ran'));
  assert.ok(log.some((row) => row.command === 'echo [hidden]'), 'the key is hidden');
  assert.ok(!log.some((row) => row.command.includes('sk-live-')));
});
