// A learner types a last line in the study window and closes the window at once, before the
// pause after which the page saves by itself: with the window manager's close (Alt+F4, real
// keys) and with the title bar's ×. The line is in the file afterwards, and the program ends.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { commandValue, startApp, waitFor, windowIdFor, xdotool } from './lib/harness.mjs';

const FIRST = 'The moon pulls the sea.';
const LAST = ' The sun pulls it too.';
const essay = {
  version: 1,
  words: 0,
  draftedWords: 0,
  body: { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: FIRST }] }] },
  sidecar: { comments: [], sources: [], style: 'apa', cards: [] },
};
const plainText = (file) => file.body.content.map((block) => (block.content ?? []).map((n) => n.text ?? '').join('')).join('\n');

// Each answers what the footer said the moment the window was closed.
const closings = [
  // Real keys: the line typed and, once the page has it, openbox's own binding for closing a
  // window. (Keys still on their way to the page when the window goes are not the page's to save.)
  ['Alt+F4', async (app) => {
    await xdotool('windowactivate', '--sync', await windowIdFor(app.pid, 20000), 'type', '--delay', '15', LAST);
    const status = await waitFor(
      () => app.driver.executeScript(`
        const prose = document.querySelector('.study-prose').textContent;
        return prose.endsWith(${JSON.stringify(LAST)}) && document.querySelector('.study-save-status').textContent;`),
      10000,
      'the line on the page',
    );
    await xdotool('key', 'alt+F4');
    return status;
  }],
  // The page's title bar: its × is pressed by the element itself, since the bar slides in under
  // the pointer; the footer is read in the same turn.
  ['the title bar’s ×', async (app) => {
    await (await app.driver.findElement(By.css('.study-prose'))).sendKeys(LAST);
    return app.driver.executeScript(`
      const status = document.querySelector('.study-save-status').textContent;
      setTimeout(() => document.querySelector('button[aria-label="Close"]').click(), 0);
      return status;`);
  }],
];

for (const [name, close] of closings) {
  test(`the last words typed before closing the study window with ${name} reach the file`, async (t) => {
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-study-close-'));
    const folder = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-study-close-folder-')));
    t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const file = path.join(folder, 'Tides.tesdoc');

    const app = await startApp({ dataDir, args: ['--study', file] });
    t.after(() => app.stop());
    const { driver } = app;
    await waitFor(() => driver.executeScript('return !!window.__TESSELLON__ && document.readyState === "complete"'), 20000, 'the study window');
    await commandValue(driver, 'set_study_root', { path: folder });
    await commandValue(driver, 'write_study_file', { path: 'Tides.tesdoc', contents: JSON.stringify(essay), snapshot: false });
    await driver.navigate().refresh();
    await waitFor(async () => (await driver.executeScript('return document.querySelector(".study-prose")?.textContent ?? ""')) === FIRST, 20000, 'the essay');

    await driver.executeScript(`
      const prose = document.querySelector('.study-prose');
      prose.focus();
      const end = document.createRange();
      end.selectNodeContents(prose);
      end.collapse(false);
      getSelection().removeAllRanges();
      getSelection().addRange(end);`);
    // Closed while the page still waits to save (on a machine slow enough to let the pause
    // pass first, the case proves less, but holds all the same).
    const status = await close(app);
    if (status !== 'Unsaved changes') t.diagnostic(`the footer said "${status}" when the window was closed`);

    assert.equal(await app.exitStatus(), 0, app.logs());
    assert.equal(plainText(JSON.parse(fs.readFileSync(file, 'utf8'))), FIRST + LAST);
  });
}
