import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startApp, waitFor } from './lib/harness.mjs';

test('links that would open a new tab go to the default program; others stay', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  await driver.get('tessellon://localhost/__test__/links.html');
  await waitFor(() => driver.executeScript("return document.readyState === 'complete'"), 10000, 'the links page');
  const log = path.join(app.dataDir, 'automation-opened.log');
  const opened = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);

  for (const id of ['cancelled', 'file', 'new-tab', 'mail']) await driver.findElement(By.id(id)).click();
  await waitFor(() => opened().length >= 2, 5000, 'the opener to record two links');
  // A plain click on a same-tab link to another site is refused and the page stays.
  await driver.findElement(By.id('same-tab')).click();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await driver.getCurrentUrl(), 'tessellon://localhost/__test__/links.html');
  assert.deepEqual(opened(), ['url https://example.org/new-tab', 'url mailto:someone@example.org']);
});

test('the settings store keeps values in memory and writes them on save', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  const invoke = (cmd, args) => driver.executeScript('return window.__TESSELLON__.invoke(arguments[0], arguments[1])', cmd, args);
  await waitFor(() => driver.executeScript("return document.readyState === 'complete'"), 10000, 'the page');

  const file = path.join(app.dataDir, 'settings.json');
  const onDisk = () => JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.equal(await invoke('plugin:store|load', { path: 'settings.json' }), 'settings.json');
  await invoke('plugin:store|set', { path: 'settings.json', key: 'e2eValue', value: { style: 'hands_on' } });
  assert.deepEqual(await invoke('plugin:store|get', { path: 'settings.json', key: 'e2eValue' }), [{ style: 'hands_on' }, true]);
  assert.equal('e2eValue' in onDisk(), false, 'nothing is written before save');
  await invoke('plugin:store|save', { path: 'settings.json' });
  assert.deepEqual(onDisk().e2eValue, { style: 'hands_on' });

  // Calls reject with the error sentence itself.
  const failure = (cmd, args) =>
    driver.executeScript('return window.__TESSELLON__.invoke(arguments[0], arguments[1]).then(() => null, (e) => e)', cmd, args);
  assert.equal(await failure('plugin:store|load', { path: '../escape.json' }), 'A store name must be a plain file name.');
  assert.equal(await failure('no_such_command', {}), 'Command no_such_command not found');
});
