import test from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startBrowser } from './lib/harness.mjs';

// The workspace window's page in workspace mode inside a stand-in desktop shell: what the
// learner sees and what the page sends, for Developer Mode off and on, saving with approval,
// refused and denied commands, the start screen and the folder picker.

/** The stand-in shell: replies by command, with per-line replies for run_command and a queue for saves. */
function workspaceBridge(scenario) {
  const calls = [];
  Object.defineProperty(window, '__calls', { value: calls });
  const saves = [...(scenario.saves ?? [])];
  const answer = (cmd, args) => {
    switch (cmd) {
      case 'dev_mode_status':
        return scenario.status;
      case 'list_workspace_dir':
        return args.path === null ? scenario.files ?? [] : [];
      case 'read_workspace_file':
        return { path: args.path, text: 'const a = 1;\n', bytes: 13, truncated: false };
      case 'write_workspace_file':
        return saves.shift() ?? { status: 'saved', tier: 'run-and-show', reason: '', bytes: 0 };
      case 'run_command':
        return scenario.runs?.[args.command] ?? null;
      case 'list_recent_projects':
        return scenario.recents ?? [];
      case 'browse_folders':
        return args.path === null
          ? { path: '', parent: null, crumbs: [], folders: [{ name: 'Home', path: '/home/me' }, { name: '/', path: '/' }] }
          : { path: args.path, parent: '/home', crumbs: [{ name: 'home', path: '/home' }, { name: 'me', path: '/home/me' }], folders: [] };
      case 'scan_codebase':
        return { chunks: [], report: { files: 2, chunks: 3, skippedSecret: 0, skippedLarge: 0, skippedBinary: 0, skippedGenerated: 0, truncated: false } };
      default:
        return null;
    }
  };
  Object.defineProperty(window, '__TESSELLON__', {
    value: Object.freeze({
      windowLabel: 'tessellon-workspace',
      invoke: (cmd, args) => {
        calls.push([cmd, args ?? null]);
        return Promise.resolve(answer(cmd, args ?? {}));
      },
      on: () => () => {},
    }),
  });
}

const STATUS = { armed: false, root: '/home/me/tides', trusted: [], allow: [], deny: [], autoApplyWrites: false };
const FILES = [{ name: 'tides.js', path: 'tides.js', isDir: false, size: 13, skipped: false }];
const segment = (over) => ({
  command: 'rm notes.txt', program: 'rm', tier: 'ask-first', reason: 'Deletes files.', trustable: false, trustKey: null,
  explanation: 'Removes notes.txt.', effects: { writes: [], deletes: ['notes.txt'], outsideWorkspace: [], network: false, foreignCode: false, irreversible: true },
  summary: '', ...over,
});

async function workspace(t, scenario) {
  const session = await startBrowser(t);
  const context = await session.newContext({ viewport: { width: 1280, height: 860 } });
  return openPage(context, { path: '/?mode=workspace', initScript: workspaceBridge, initArg: scenario });
}

const sent = (page, cmd) => page.evaluate((name) => window.__calls.filter(([c]) => c === name).map(([, a]) => a), cmd);

test('with Developer Mode off a file reads but cannot be edited, saved or run against', async (t) => {
  const page = await workspace(t, { status: STATUS, files: FILES });
  await page.getByRole('button', { name: 'tides.js', exact: true }).click();
  const editor = page.getByLabel('Contents of tides.js');
  await editor.waitFor();
  assert.equal(await editor.getAttribute('readonly'), '');
  const save = page.locator('.ws-editor-bar').getByRole('button', { name: 'Save' });
  assert.equal(await save.isDisabled(), true);
  assert.equal(await save.getAttribute('title'), 'Turn on Developer Mode to save');
  const input = page.getByLabel('Run a command in the workspace');
  assert.equal(await input.isDisabled(), true);
  assert.equal(await input.getAttribute('placeholder'), 'Turn on Developer Mode first');
  assert.match(await page.locator('.ws-terminal-empty').textContent(), /Turn on Developer Mode to run commands here\./);
});

test('"Save anyway?" sends the same text again with confirmed true', async (t) => {
  const page = await workspace(t, {
    status: { ...STATUS, armed: true },
    files: FILES,
    saves: [{ status: 'needs-approval', tier: 'ask-first', reason: 'This overwrites tides.js.', bytes: 0 }],
  });
  await page.getByRole('button', { name: 'tides.js', exact: true }).click();
  const editor = page.getByLabel('Contents of tides.js');
  await editor.fill('const a = 2;\n');
  await editor.press('Control+s');
  await page.getByText('This overwrites tides.js. Save anyway?').waitFor();
  await page.locator('.ws-save-note').getByRole('button', { name: 'Save' }).click();
  await page.locator('.ws-save-note', { hasText: 'Saved.' }).waitFor();
  assert.deepEqual(await sent(page, 'write_workspace_file'), [
    { path: 'tides.js', content: 'const a = 2;\n', confirmed: false, root: '/home/me/tides' },
    { path: 'tides.js', content: 'const a = 2;\n', confirmed: true, root: '/home/me/tides' },
  ]);
});

test('a refused line logs "Refused — …" with no dialog; "Never in this project" runs nothing', async (t) => {
  const never = { tier: 'never', reason: 'Reads a private key.', segments: [segment({ tier: 'never', reason: 'Reads a private key.' })] };
  const ask = { tier: 'ask-first', reason: 'Deletes files.', segments: [segment({})] };
  const page = await workspace(t, {
    status: { ...STATUS, armed: true },
    runs: {
      'cat ~/.ssh/id_rsa': { status: 'refused', verdict: never, stdout: '', stderr: '', exitCode: null, timedOut: false },
      'rm notes.txt': { status: 'needs-approval', verdict: ask, stdout: '', stderr: '', exitCode: null, timedOut: false },
    },
  });
  const input = page.getByLabel('Run a command in the workspace');
  await input.fill('cat ~/.ssh/id_rsa');
  await input.press('Enter');
  await page.getByText('Refused — Reads a private key.').waitFor();
  assert.equal(await page.getByRole('dialog').count(), 0);

  await input.fill('rm notes.txt');
  await input.press('Enter');
  const dialog = page.getByRole('dialog');
  await dialog.getByText('Deletes notes.txt').waitFor();
  await dialog.getByRole('button', { name: 'Never in this project' }).click();
  await page.getByText('Refused — Refused for this workspace.').waitFor();
  assert.deepEqual(await sent(page, 'run_command'), [
    { command: 'cat ~/.ssh/id_rsa', confirmed: false },
    { command: 'rm notes.txt', confirmed: false },
  ]);
  assert.deepEqual(await sent(page, 'set_workspace_rule'), [{ command: 'rm notes.txt', rule: 'deny', scope: 'workspace' }]);
});

test('the start screen shows 6 of 7 projects, a missing one disabled, and the picker starts at the top', async (t) => {
  const now = Date.now();
  const recents = Array.from({ length: 7 }, (_, i) => ({
    root: `/home/me/p${i}`, name: `p${i}`, lastOpened: now - i * 3600000, openCount: 1, exists: i !== 1,
  }));
  const page = await workspace(t, { status: { ...STATUS, root: null }, recents });
  await page.getByText('Show all 7').waitFor();
  assert.equal(await page.locator('.ws-project').count(), 6);
  const missing = page.locator('.ws-project', { hasText: 'p1' });
  assert.equal(await missing.locator('.ws-project-open').isDisabled(), true);
  assert.match(await missing.textContent(), /no longer there/);
  await page.getByText('Show all 7').click();
  assert.equal(await page.locator('.ws-project').count(), 7);

  await page.getByRole('button', { name: /Open project/ }).click();
  const picker = page.getByRole('dialog', { name: 'Choose a workspace folder' });
  await picker.getByRole('button', { name: 'Home', exact: true }).waitFor();
  assert.equal(await picker.getByText('Up one level').count(), 0);
  assert.equal(await picker.getByRole('button', { name: 'Open this folder' }).isDisabled(), true);
  await picker.getByRole('button', { name: 'Home', exact: true }).click();
  await picker.getByText('Up one level').waitFor();
  await picker.getByRole('button', { name: 'Open this folder' }).click();
  await page.waitForFunction(() => window.__calls.some(([c, a]) => c === 'open_workspace' && a.root === '/home/me'));
});

test('with no model chosen, "Index this project" stays disabled', async (t) => {
  const page = await workspace(t, { status: STATUS, files: FILES });
  await page.getByRole('tab', { name: 'Search' }).click();
  await page.getByText(/Waiting to see which model is selected/).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Index this project' }).isDisabled(), true);
});
