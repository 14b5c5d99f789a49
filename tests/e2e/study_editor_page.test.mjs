// A learner opens an empty study document, clicks in the middle of the blank page (real pointer)
// and types (real keys): the words go into the document. The toolbar's "Heading 1" and
// "Bulleted list" and a document holding a numbered list and a table show as a heading, bullets,
// numbers and a ruled grid, not as plain paragraphs of one size.
//
// Screenshots (light and dark) are kept in build/test-artifacts/study_editor_page/.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { commandValue, startApp, waitFor, windowGeometry, windowIdFor, xdotool } from './lib/harness.mjs';

const ARTEFACTS = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'test-artifacts', 'study_editor_page');
const sidecar = { comments: [], sources: [], style: 'apa', cards: [] };
const text = (t) => [{ type: 'text', text: t }];
const item = (t) => ({ type: 'listItem', content: [{ type: 'paragraph', content: text(t) }] });
const cell = (type, t) => ({ type, content: [{ type: 'paragraph', content: text(t) }] });
const doc = (...content) => JSON.stringify({ version: 1, words: 0, draftedWords: 0, body: { type: 'doc', content }, sidecar });

test('a click on the blank page starts writing, and headings, lists and tables look like what they are', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-study-page-'));
  const folder = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-study-page-folder-')));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));

  const app = await startApp({ dataDir, args: ['--study', path.join(folder, 'Blank.tesdoc')] });
  t.after(() => app.stop());
  const { driver } = app;
  const shot = async (name) => fs.writeFileSync(path.join(ARTEFACTS, `${name}.png`), await driver.takeScreenshot(), 'base64');
  const prose = () => driver.executeScript('return document.querySelector(".study-prose")?.textContent ?? null');
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON__ && document.readyState === "complete"'), 20000, 'the study window');
  await commandValue(driver, 'set_study_root', { path: folder });
  await commandValue(driver, 'write_study_file', { path: 'Blank.tesdoc', contents: doc({ type: 'paragraph' }), snapshot: false });
  await commandValue(driver, 'write_study_file', {
    path: 'Kept.tesdoc',
    contents: doc(
      { type: 'orderedList', content: [item('Spring tide'), item('Neap tide')] },
      { type: 'table', content: [
        { type: 'tableRow', content: [cell('tableHeader', 'Tide'), cell('tableHeader', 'When')] },
        { type: 'tableRow', content: [cell('tableCell', 'Spring'), cell('tableCell', 'New moon')] },
      ] },
    ),
    snapshot: false,
  });
  await driver.navigate().refresh();
  await waitFor(async () => (await prose()) === '', 20000, 'the empty document');

  // 1. A real click in the middle of the blank page, then real keys.
  const win = await windowIdFor(app.pid, 20000);
  await xdotool('windowactivate', '--sync', win);
  await waitFor(async () => {
    const r = await driver.executeScript(`
      const r = document.querySelector('.study-page').getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };`);
    const g = await windowGeometry(win);
    await xdotool('mousemove', Math.round(g.x + r.x) + 1, Math.round(g.y + r.y));
    await xdotool('mousemove', Math.round(g.x + r.x), Math.round(g.y + r.y));
    return driver.executeScript("return document.querySelector('.study-page').matches(':hover') && !document.querySelector('.study-prose').matches(':hover')");
  }, 10000, 'the pointer over the blank page below the first line');
  await xdotool('click', 1);
  await waitFor(() => driver.executeScript("return document.activeElement === document.querySelector('.study-prose')"), 10000, 'the editor focused by the click');
  await xdotool('type', '--delay', '15', 'Tides');
  await waitFor(async () => (await prose()) === 'Tides', 20000, 'the typed word in the document').catch(async (e) => {
    throw new Error(`${e.message}; the document reads "${await prose()}"`);
  });

  // 2. The toolbar's Heading 1 makes the line a heading; Bulleted list makes bullets.
  const button = (label) => driver.findElement(By.css(`[aria-label="Formatting"] button[aria-label="${label}"]`));
  await button('Heading 1').click();
  await waitFor(() => driver.executeScript("return !!document.querySelector('.study-prose h1')"), 5000, 'the heading');
  await driver.findElement(By.css('.study-prose')).sendKeys(Key.END, Key.ENTER, 'The moon pulls the sea.', Key.ENTER);
  await button('Bulleted list').click();
  await driver.findElement(By.css('.study-prose')).sendKeys('High water', Key.ENTER, 'Low water');
  await waitFor(() => driver.executeScript("return document.querySelectorAll('.study-prose ul li').length === 2"), 5000, 'the bulleted list');
  const looks = () => driver.executeScript(`
    const style = (css) => { const e = document.querySelector(css); return e ? getComputedStyle(e) : null; };
    const size = (css) => parseFloat(style(css)?.fontSize ?? '0');
    return {
      headingLarger: size('.study-prose h1') > size('.study-prose p') * 1.3,
      bullets: style('.study-prose ul')?.listStyleType ?? null,
      numbers: style('.study-prose ol')?.listStyleType ?? null,
      cellRule: style('.study-prose td')?.borderTopStyle ?? null,
      headerRule: style('.study-prose th')?.borderBottomStyle ?? null,
    };`);
  const written = await looks();
  assert.deepEqual([written.headingLarger, written.bullets], [true, 'disc']);
  await shot('01-written-light');
  await driver.executeScript("document.documentElement.setAttribute('data-theme', 'dark')");
  await shot('02-written-dark');

  // 3. A document with a numbered list and a table.
  await driver.executeScript("window.history.replaceState(null, '', '?mode=study&doc=' + encodeURIComponent(arguments[0]))", path.join(folder, 'Kept.tesdoc'));
  await driver.navigate().refresh();
  await waitFor(async () => (await prose())?.includes('New moon'), 20000, 'the kept document');
  const kept = await looks();
  assert.deepEqual([kept.numbers, kept.cellRule, kept.headerRule], ['decimal', 'solid', 'solid']);
  await shot('03-list-and-table-light');
  await driver.executeScript("document.documentElement.setAttribute('data-theme', 'dark')");
  await shot('04-list-and-table-dark');
});
