// A new learner opens the Workspace from the learning app's settings, picks a project folder,
// reads and edits a file that is saved on disk, runs a harmless command and one that needs
// approval, is refused one that reads a key, and reads the decisions back in Developer Mode's
// audit log and its CSV export; after switching projects the first one's tab cannot save, and
// after a restart Developer Mode is off and both projects are recent.
//
// Screenshots are kept in build/test-artifacts/workspace_window/.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitFor } from './lib/harness.mjs';
import { learner, learningWindowReady, literal, toWindow } from './lib/workspace_learner.mjs';

/** Walks the folder picker from the machine's top level through Home to a project and opens it. */
async function pickProject(me, name) {
  await me.pressButton('Open project', async () => (await me.count('[aria-label="Choose a workspace folder"]')) === 1, 'the folder picker');
  const picker = "//div[@aria-label='Choose a workspace folder']";
  await waitFor(async () => (await me.text('.ws-picker-list')).includes('Home'), 20000, 'the top level listed');
  assert.equal((await me.text('.ws-picker-list')).includes('Up one level'), false, 'no way up from the top');
  await me.press(`${picker}//button[contains(@class,'ws-picker-row') and normalize-space()=${literal('▸ Home')}]`,
    async () => (await me.text('.ws-picker-path')).includes('›'), 'Home');
  await me.press(`${picker}//button[contains(@class,'ws-picker-row') and normalize-space()=${literal(`▸ ${name}`)}]`,
    async () => (await me.text('.ws-picker-chosen')).endsWith(`/${name}`), name);
  await me.pressButton('Open this folder', async () => (await me.count('.ws-picker')) === 0, 'the folder opened');
  await waitFor(async () => (await me.text('.ws-header .app-title')) === name, 20000, `${name} in the header`);
}

async function runInTerminal(driver, line) {
  const input = await driver.findElement(By.css('.ws-terminal-input'));
  await input.sendKeys(line, Key.ENTER);
}

test('a learner works in a project through the workspace window and reads the audit log', async (t) => {
  const work = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-ws-window-')));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const home = path.join(work, 'home');
  const dataDir = path.join(work, 'data');
  fs.mkdirSync(dataDir);
  const projectA = path.join(home, 'tide-tables');
  const projectB = path.join(home, 'star-charts');
  fs.mkdirSync(path.join(projectA, 'node_modules', 'left-pad'), { recursive: true });
  fs.writeFileSync(path.join(projectA, 'node_modules', 'left-pad', 'index.js'), 'module.exports = 1;\n');
  fs.writeFileSync(path.join(projectA, 'notes.txt'), 'remember the milk\n');
  fs.writeFileSync(path.join(projectA, 'tides.js'), 'export const high = 6;\n');
  fs.mkdirSync(projectB, { recursive: true });
  fs.writeFileSync(path.join(projectB, 'tides.js'), 'export const stars = 88;\n');
  fs.mkdirSync(path.join(home, '.ssh'), { recursive: true });
  fs.writeFileSync(path.join(home, '.ssh', 'id_rsa'), 'PRIVATE KEY TEXT\n');
  const env = { HOME: home, TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' };

  const first = await startApp({ dataDir, env });
  t.after(() => first.stop());
  let driver = first.driver;
  let me = learner(driver, 'workspace_window');
  await learningWindowReady(driver);

  // From the learning app's settings into the workspace window.
  await me.openSettings('developer');
  assert.match(await me.text('[data-settings-panel="developer"]'), /Developer Mode is off/);
  await me.pressButton('Open the Workspace', async () => (await driver.getAllWindowHandles()).length === 2, 'the workspace window');
  await toWindow(driver, 'workspace');
  await waitFor(async () => (await me.text('.ws-start')).includes('No projects yet.'), 30000, 'the start screen');
  await me.shot('01-start-screen');

  // The picker walks to the project; the explorer marks what the scan leaves out.
  await pickProject(me, 'tide-tables');
  await waitFor(async () => (await me.count('.ws-tree-row[data-path="node_modules"]')) === 1, 20000, 'the explorer');
  const skipped = await driver.findElement(By.css('.ws-tree-row[data-path="node_modules"]'));
  assert.match(await skipped.getText(), /not indexed/);
  assert.equal(await skipped.isEnabled(), false);

  // A file opens read-only until Developer Mode is on.
  await me.press("//button[@data-path='tides.js']", async () => (await me.count('textarea[aria-label="Contents of tides.js"]')) === 1, 'tides.js open');
  const editor = () => driver.findElement(By.css('textarea[aria-label="Contents of tides.js"]'));
  assert.equal(await (await editor()).getAttribute('readonly'), 'true');
  assert.equal(await driver.findElement(By.css('.ws-terminal-input')).isEnabled(), false);
  await me.shot('02-read-only');
  await me.pressButton('Turn on to run & edit', async () => (await (await editor()).getAttribute('readonly')) === null, 'Developer Mode on');

  // Edited and saved with Ctrl+S: the save asks first, then writes the file on disk.
  await (await editor()).sendKeys(Key.END, '// low at noon');
  await (await editor()).sendKeys(Key.chord(Key.CONTROL, 's'));
  await waitFor(async () => (await me.text('.ws-save-note')).includes('Save anyway?'), 20000, '"Save anyway?"');
  await me.shot('03-save-anyway');
  await me.press("//p[contains(@class,'ws-save-note')]/button[normalize-space()='Save']", async () => (await me.text('.ws-save-note')) === 'Saved.', '"Saved."');
  assert.equal(fs.readFileSync(path.join(projectA, 'tides.js'), 'utf8'), 'export const high = 6;\n// low at noon');

  // A harmless command runs at once and prints its output.
  await runInTerminal(driver, 'ls');
  await waitFor(async () => /notes\.txt/.test(await me.text('.ws-terminal-log')) && /exit 0/.test(await me.text('.ws-terminal-log')), 30000, 'the listing');

  // A delete asks first, says what it would do, and runs once approved.
  await runInTerminal(driver, 'rm notes.txt');
  await waitFor(async () => (await me.text('.ws-approval h2')) === 'Run this?', 30000, 'the approval dialog');
  assert.match(await me.text('.ws-approval'), /Deletes notes\.txt/);
  assert.equal(fs.existsSync(path.join(projectA, 'notes.txt')), true);
  await me.shot('04-approval');
  await me.pressButton('Run once', async () => (await me.count('.ws-approval')) === 0, 'the dialog closed');
  await waitFor(() => !fs.existsSync(path.join(projectA, 'notes.txt')), 30000, 'notes.txt gone');

  // Reading a private key is refused outright, with no dialog.
  await runInTerminal(driver, 'cat ~/.ssh/id_rsa');
  await waitFor(async () => (await me.text('.ws-terminal-log')).includes('Refused — '), 30000, 'the refusal');
  assert.equal(await me.count('.ws-approval'), 0);
  assert.equal((await me.text('.ws-terminal-log')).includes('PRIVATE KEY TEXT'), false);
  await me.shot('05-terminal');

  // After switching to a second project, the first one's tab cannot save there.
  await (await editor()).sendKeys(' // still project A');
  await me.pressButton('Switch project', async () => (await me.count('.ws-start')) === 1, 'the start screen again');
  await pickProject(me, 'star-charts');
  // Opening another folder turns Developer Mode off; on again, the old tab still cannot save here.
  await me.pressButton('Turn on to run & edit', async () => driver.findElement(By.css('.ws-terminal-input')).isEnabled(), 'Developer Mode on in star-charts');
  await me.press("//div[@role='tablist' and @aria-label='Open files']//button[@role='tab']", async () => (await me.count('.ws-editor')) === 1, 'the first tab');
  const save = await driver.findElement(By.xpath("//div[contains(@class,'ws-editor-bar')]/button[normalize-space()='Save']"));
  assert.equal(await save.isEnabled(), false);
  assert.equal(await save.getAttribute('title'), 'This file belongs to another project');
  assert.equal(fs.readFileSync(path.join(projectB, 'tides.js'), 'utf8'), 'export const stars = 88;\n');
  await me.shot('06-other-project');

  // The learning app shows Developer Mode on, and its panel lists the decisions newest first.
  await toWindow(driver, 'main');
  me = learner(driver, 'workspace_window');
  // The settings were left open on this tab; the learner looks at another tab and comes back.
  await me.openSettings('general');
  await me.openSettings('developer');
  await waitFor(async () => (await me.text('.devmode-indicator')) === 'Developer Mode on', 20000, 'the indicator');
  await waitFor(async () => (await me.count('.devmode-audit-entry')) >= 3, 20000, 'the audit log');
  const commands = await driver.executeScript('return [...document.querySelectorAll(".devmode-audit-entry > code")].map((c) => c.textContent)');
  const order = ['cat ~/.ssh/id_rsa', 'rm notes.txt', 'ls'].map((line) => commands.indexOf(line));
  assert.ok(order.every((i) => i >= 0) && order[0] < order[1] && order[1] < order[2], JSON.stringify(commands));
  await me.shot('07-audit-log');

  // "Export CSV" saves a file that Python's csv module reads, one row per entry shown.
  await me.pressButton('Export CSV', async () => fs.existsSync(path.join(home, 'Downloads', 'tessellon-audit-log.csv')), 'the CSV download');
  const csvFile = path.join(home, 'Downloads', 'tessellon-audit-log.csv');
  await waitFor(() => fs.readFileSync(csvFile, 'utf8').startsWith('time,actor,tier,decision,command,detail'), 20000, 'the whole CSV');
  const rows = JSON.parse(execFileSync('python3', ['-c', 'import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], newline="")))))', csvFile], { encoding: 'utf8' }));
  assert.deepEqual(rows[0], ['time', 'actor', 'tier', 'decision', 'command', 'detail']);
  assert.equal(rows.length - 1, commands.length);
  assert.deepEqual(rows.slice(1).map((row) => row[4]), commands);
  assert.ok(rows.slice(1).every((row) => /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(row[0])));
  await first.stop();

  // After a restart Developer Mode is off and both projects are recent.
  const second = await startApp({ dataDir, env });
  t.after(() => second.stop());
  driver = second.driver;
  me = learner(driver, 'workspace_window');
  await learningWindowReady(driver);
  await me.openSettings('developer');
  await waitFor(async () => /Developer Mode is off/.test(await me.text('[data-settings-panel="developer"]')), 20000, 'Developer Mode off');
  assert.equal(await me.count('.devmode-indicator'), 0);
  await me.pressButton('Open the Workspace', async () => (await driver.getAllWindowHandles()).length === 2, 'the workspace window');
  await toWindow(driver, 'workspace');
  await waitFor(async () => {
    const names = await driver.executeScript('return [...document.querySelectorAll(".ws-project-name")].map((n) => n.textContent)');
    return names.join(',') === 'star-charts,tide-tables';
  }, 30000, 'both projects under Recent');
  await me.shot('08-after-restart');
});
