import test from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor, screenshotPng, isBlank } from './lib/harness.mjs';

test('main window shows the page and closing it ends the program with status 0', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;

  await waitFor(
    () => driver.executeScript(
      "return document.title === 'Tessellon' && document.querySelector('#root')?.children.length > 0",
    ),
    20000,
    'the page to render into #root',
  );
  assert.equal(isBlank(await screenshotPng(driver)), false, 'the window shows only one colour');

  await driver.close();
  assert.equal(await app.exitStatus(), 0, app.logs());
});
