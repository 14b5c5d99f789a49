import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { commandValue, invokeCommand, startApp, waitFor } from './lib/harness.mjs';
import { openedProject } from './lib/workspace_learner.mjs';

// A learner with Developer Mode on adds the filesystem tool server to a project, approves its
// start, sees its tools, approves one call and finds the start and the call in the audit log;
// everything goes through the page's channel to the real program and the real server from npm.

const here = path.dirname(fileURLToPath(import.meta.url));
const filesystemServer = path.join(here, '..', 'tool-servers', 'node_modules', '@modelcontextprotocol',
  'server-filesystem', 'dist', 'index.js');

const call = invokeCommand;
const value = commandValue;

// Processes whose working folder is the project: the server and anything it started.
function processesIn(folder) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/cwd`) === folder) found.push(pid);
    } catch {
      // The process ended while the list was read, or is not ours to look at.
    }
  }
  return found;
}

test('a tool server is added, started after approval, called with approval and audited', async (t) => {
  const project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-tools-project-')));
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-tools-data-'));
  t.after(() => {
    fs.rmSync(project, { recursive: true, force: true });
    fs.rmSync(dataDir, { recursive: true, force: true });
  });
  const app = await startApp({ args: [`--workspace=${project}`], dataDir });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON__'), 20000, 'the workspace page');
  await waitFor(async () => (await value(driver, 'dev_mode_status')).root === project, 20000, 'the project to open');
  await value(driver, 'dev_mode_arm', { armed: true, root: null });

  const command = `${process.execPath} ${filesystemServer} .`;
  const launch = await value(driver, 'classify_mcp_launch', { command });
  assert.equal(launch.tier, 'ask-first');
  const id = await value(driver, 'add_mcp_server', { name: 'Filesystem', command });
  assert.match(id, /^mcp-[0-9a-f]{16}$/);

  // Starting asks first; approved, the server runs with its tools listed.
  const unapproved = await call(driver, 'connect_mcp_server', { id, confirmed: false });
  assert.deepEqual(unapproved, { ok: false, error: "That server's command needs to be approved first." });
  assert.deepEqual(processesIn(project), []);
  const started = await value(driver, 'connect_mcp_server', { id, confirmed: true });
  assert.equal(started.connected, true);
  assert.equal(started.reportedName, 'secure-filesystem-server');
  const [listed] = await value(driver, 'list_mcp_servers');
  assert.equal(listed.connected, true);
  assert.ok(listed.tools.some((tool) => tool.name === 'list_allowed_directories' && tool.claimedReadOnly));

  // A tool call asks first, then runs and answers with the project folder.
  const asked = await value(driver, 'call_mcp_tool', { id, tool: 'list_allowed_directories', arguments: {}, confirmed: false });
  assert.equal(asked.status, 'needs-approval');
  assert.equal(asked.verdict.segments[0].trustKey, `mcp:${id}:list_allowed_directories`);
  const ran = await value(driver, 'call_mcp_tool', { id, tool: 'list_allowed_directories', arguments: {}, confirmed: true });
  assert.equal(ran.status, 'ran');
  assert.equal(ran.isError, false);
  assert.ok(ran.output.includes(project), ran.output);

  const log = await value(driver, 'read_audit_log', { limit: 2 });
  assert.deepEqual(log.map((row) => [row.actor, row.command, row.tier, row.decision, row.detail]), [
    ['mcp', 'Filesystem:list_allowed_directories', 'ask-first', 'ran', ''],
    ['mcp', command, 'ask-first', 'connected', `${listed.tools.length} tools offered`],
  ]);

  // Disconnecting leaves no process of the server behind.
  await value(driver, 'disconnect_mcp_server', { id });
  assert.deepEqual(processesIn(project), []);
  assert.equal((await value(driver, 'list_mcp_servers'))[0].connected, false);

  await app.stop();
  const rows = execFileSync('sqlite3', [path.join(dataDir, 'tessellon.db'),
    "SELECT decision FROM audit_log WHERE actor = 'mcp' ORDER BY id"], { encoding: 'utf8' });
  assert.equal(rows, 'connected\nran\n');
});

test('clearing all data stops the running tool servers, whose rows it deletes', async (t) => {
  const project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-tools-clear-')));
  t.after(() => fs.rmSync(project, { recursive: true, force: true }));
  const app = await startApp({ args: [`--workspace=${project}`] });
  t.after(() => app.stop());
  const { driver } = app;
  await openedProject(driver, project);
  await value(driver, 'dev_mode_arm', { armed: true, root: null });
  const command = `${process.execPath} ${filesystemServer} .`;
  const id = await value(driver, 'add_mcp_server', { name: 'Filesystem', command });
  // Started as the page starts one: the launch is asked about, then approved.
  await value(driver, 'classify_mcp_launch', { command });
  assert.equal((await value(driver, 'connect_mcp_server', { id, confirmed: true })).connected, true);
  assert.notDeepEqual(processesIn(project), []);

  // Data & Privacy's clear: no server is left running without a row to list or stop it by.
  assert.equal(await value(driver, 'clear_all_data'), null);
  assert.deepEqual(await value(driver, 'list_mcp_servers'), []);
  assert.deepEqual(processesIn(project), []);
});
