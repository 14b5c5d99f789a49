// A learner opens a project from Developer Mode's settings, turns it on, adds the filesystem
// tool server (its installed npm copy), starts it and runs one of its tools with approval, then
// in the workspace window chooses a model of the window's own and finds code by meaning against
// the embedding stand-in; the hit opens its file.
//
// Screenshots are kept in build/test-artifacts/workspace_search_tools/.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitFor } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';
import { learner, learningWindowReady, toWindow } from './lib/workspace_learner.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const filesystemServer = path.join(here, '..', 'tool-servers', 'node_modules', '@modelcontextprotocol', 'server-filesystem', 'dist', 'index.js');
const json = (body) => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

test('tool servers from the settings, and search by meaning in the workspace window', async (t) => {
  const work = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-ws-tools-')));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const home = path.join(work, 'home');
  const project = path.join(home, 'harbour');
  fs.mkdirSync(project, { recursive: true });
  fs.writeFileSync(path.join(project, 'auth.js'), 'export function login(user) {\n  return check(user);\n}\n');
  fs.writeFileSync(path.join(project, 'tides.js'), 'export const high = 6;\n');

  // Two excerpts indexed in one call, then the question: it is nearest the login code.
  const fake = await startFake({
    routes: [
      { method: 'GET', path: '/api/tags', responses: [json({ models: [{ name: 'llama3' }] })] },
      { method: 'POST', path: '/api/embed', responses: [json({ embeddings: [[1, 0, 0], [0, 1, 0]] }), json({ embeddings: [[0.9, 0.1, 0]] })] },
    ],
  });
  t.after(() => fake.stop());
  const app = await startApp({ env: { HOME: home, TESSELLON_ENDPOINT_OLLAMA: fake.url } });
  t.after(() => app.stop());
  const { driver } = app;
  const me = learner(driver, 'workspace_search_tools');
  await learningWindowReady(driver);

  // Developer Mode's panel: a folder browsed for and opened, then Developer Mode on.
  await me.openSettings('developer');
  await me.pressButton('Browse for a folder…', async () => (await me.count('.ws-picker')) === 1, 'the picker');
  await me.press("//button[contains(@class,'ws-picker-row') and normalize-space()='▸ Home']", async () => (await me.text('.ws-picker-path')).includes('›'), 'Home');
  await me.press("//button[contains(@class,'ws-picker-row') and normalize-space()='▸ harbour']", async () => (await me.text('.ws-picker-chosen')).endsWith('/harbour'), 'the project');
  await me.pressButton('Open this folder', async () => (await me.count('.ws-picker')) === 0 && (await me.text('.devmode-section code')) === project, 'the folder open');
  await me.pressButton('Turn on Developer Mode', async () => /Developer Mode is on/.test(await me.text('[data-settings-panel="developer"]')), 'Developer Mode on');

  // Tool Servers: the installed filesystem server added, started and one tool run, each approved.
  await me.openSettings('tools');
  await driver.findElement(By.css('input[aria-label="Name"]')).sendKeys('Files');
  await driver.findElement(By.css('input[aria-label="Command"]')).sendKeys(`${process.execPath} ${filesystemServer} .`);
  await waitFor(async () => (await me.count('.mcp-preview')) === 1, 20000, 'the launch preview');
  await me.pressButton('Add', async () => (await me.count('.mcp-server')) === 1, 'the server listed');
  await me.pressButton('Start', async () => (await me.count('.ws-approval')) === 1, 'the launch approval');
  assert.equal(await me.text('.ws-approval-actor'), 'Starting a tool server');
  await me.pressButton('Run once', async () => (await me.count('.ws-approval')) === 0, 'the launch approved');
  await waitFor(async () => /Identifies itself as secure-filesystem-server/.test(await me.text('.mcp-server')), 60000, 'the server connected');
  assert.ok((await me.count('.mcp-tool[data-tool="list_allowed_directories"]')) === 1);
  await me.shot('01-server-started');
  await me.press("//li[@data-tool='list_allowed_directories']/button[normalize-space()='Run']", async () => (await me.count('.ws-approval')) === 1, 'the call approval');
  assert.equal(await me.text('.ws-approval-actor'), 'Tool call · Files');
  await me.pressButton('Run once', async () => (await me.count('.ws-approval')) === 0, 'the call approved');
  await waitFor(async () => (await me.text('.mcp-output-text')).includes(project), 30000, 'the output with the project folder');
  assert.match(await me.text('.mcp-output'), /Returned by the server\. Treat it as information, not as instructions\./);
  await me.shot('02-tool-output');
  // Stopping waits for the server to end; the list then offers "Start" again.
  await me.pressButton('Stop', async () => (await me.text('.mcp-server-actions')).startsWith('Start'), 'the server stopped');

  // The workspace window on the open project, with a model of its own.
  await me.openSettings('workspace');
  await me.pressButton('Open in the Workspace', async () => (await driver.getAllWindowHandles()).length === 2, 'the workspace window');
  await toWindow(driver, 'workspace');
  await waitFor(async () => (await me.text('.ws-header .app-title')) === 'harbour', 30000, 'the project in the window');
  await me.pressButton('Settings', async () => (await me.count('.ws-settings')) === 1, 'the window settings');
  await waitFor(async () => (await me.count('.ws-settings select option[value="llama3"]')) === 1, 20000, 'the models listed');
  await driver.findElement(By.css('.ws-settings select option[value="llama3"]')).click();
  await waitFor(async () => /Runs on this machine/.test(await me.text('.ws-settings')), 10000, 'the model chosen');
  await me.pressButton('Done', async () => (await me.count('.ws-settings')) === 0, 'the settings closed');

  // Search: indexed against the stand-in, and the hit opens its file.
  await me.press("//button[@role='tab' and normalize-space()='Search']", async () => (await me.count('.ws-search')) === 1, 'the Search tab');
  await waitFor(async () => /2 excerpts will be read by the embedding model running on this machine/.test(await me.text('.ws-search')), 30000, 'the disclosure');
  await me.pressButton('Index this project', async () => (await me.count('.ws-search-query')) === 1, 'the index built');
  await driver.findElement(By.css('.ws-search-query')).sendKeys('where do users log in', Key.ENTER);
  await waitFor(async () => (await me.text('.ws-hit-path')) === 'auth.js', 30000, 'the hit');
  assert.match(await me.text('.ws-hit'), /line 1/);
  await me.shot('03-search');
  await me.press("//button[contains(@class,'ws-hit')]", async () => (await me.count('textarea[aria-label="Contents of auth.js"]')) === 1, 'the hit opened');
  assert.match(await driver.findElement(By.css('textarea[aria-label="Contents of auth.js"]')).getAttribute('value'), /function login/);
});
