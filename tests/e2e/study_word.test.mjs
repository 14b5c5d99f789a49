// A learner's essay in the Study window as a Word file and a print view, and a Word file opened
// into it: the downloaded file is read back by python-docx, the opened file replaces the essay
// after a report, and History brings the essay back.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { commandValue, startApp, waitFor } from './lib/harness.mjs';
import { learner, learningWindowReady, literal, toWindow } from './lib/workspace_learner.mjs';
import { officeFacts } from '../readers/export_readers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const FIXTURE = path.resolve(here, '../fixtures/study/picture_link_heading.docx');

const text = (value, ...marks) => (marks.length ? { type: 'text', text: value, marks: marks.map((type) => ({ type })) } : { type: 'text', text: value });
const para = (...content) => ({ type: 'paragraph', content });
const ESSAY = {
  type: 'doc',
  content: [
    { type: 'heading', attrs: { level: 1 }, content: [text('Tides and the Moon')] },
    para(text('The moon pulls the sea into two '), text('bulges', 'bold'), text('.')),
    para(text('Drafted by the tutor for me.', 'aiDraft')),
    { type: 'bulletList', content: [{ type: 'listItem', content: [para(text('Outer')), { type: 'bulletList', content: [{ type: 'listItem', content: [para(text('Inner'))] }] }] }] },
  ],
};
const file = (body) => JSON.stringify({ version: 1, words: 20, draftedWords: 6, body, sidecar: { comments: [], sources: [], style: 'apa', cards: [] } });

test('a learner downloads the essay as Word, opens its print view, opens a Word file over it and restores the essay from History', async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-study-word-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const home = path.join(work, 'home');
  const folder = path.join(work, 'Essays');
  fs.mkdirSync(home);
  fs.mkdirSync(folder);
  const essay = path.join(folder, 'Essay.tesdoc');
  fs.writeFileSync(essay, file(ESSAY));

  const app = await startApp({ env: { HOME: home } });
  t.after(() => app.stop());
  const { driver, dataDir } = app;
  const sql = (q) => execFileSync('sqlite3', [path.join(dataDir, 'tessellon.db'), q], { encoding: 'utf8' }).trim();
  await learningWindowReady(driver);
  await commandValue(driver, 'set_study_root', { path: folder });

  // Study, from the sidebar, opens its own window; the essay is in its list.
  const main = learner(driver, 'study-word');
  if ((await main.count('.app-sidebar:not(.is-collapsed)')) === 0) {
    await main.press("//button[@aria-label='Show the sidebar']", async () => (await main.count('.app-sidebar:not(.is-collapsed)')) === 1, 'the sidebar');
  }
  await main.press("//button[@title='Open the Study in its own window']", async () => (await driver.getAllWindowHandles()).length > 1, 'the study window');
  await toWindow(driver, 'study');
  const w = learner(driver, 'study-word');
  await w.press(`//li[contains(@class,'study-file')]/span[contains(@class,'study-file-name')][normalize-space()=${literal('Essay')}]`, async () => (await w.count('.study-prose')) === 1, 'the essay open');
  await waitFor(async () => (await w.text('.study-prose')).includes('Tides and the Moon'), 20000, 'the essay in the editor');

  // "Word" downloads the essay under its title; python-docx reads the heading, the shaded
  // drafted text, the inner bullet one level in and the notice.
  const word = path.join(home, 'Downloads', 'Tides and the Moon.docx');
  await w.press("//div[contains(@class,'study-file-bar')]/button[contains(normalize-space(),'Word')]", () => fs.existsSync(word) && fs.statSync(word).size > 0, 'the Word file in the download folder');
  const facts = await waitFor(() => {
    try {
      return officeFacts(word);
    } catch {
      return null; // still being written
    }
  }, 30000, 'a readable Word file');
  const paragraphs = facts.paragraphs;
  assert.deepEqual(paragraphs.filter((p) => p.style === 'Heading 1').map((p) => p.text), ['Tides and the Moon']);
  assert.deepEqual(paragraphs.flatMap((p) => p.runs).filter((r) => r.fill === 'E8F1F5').map((r) => r.text), ['Drafted by the tutor for me.']);
  assert.deepEqual(['Outer', 'Inner'].map((t) => paragraphs.find((p) => p.text === t)?.list?.level), [0, 1]);
  assert.match(paragraphs.at(-1).text, /^Written with Tessellon\. 6 of 20 words \(30%\) were drafted by an AI tutor and are marked in the text\.$/);

  // "PDF" writes the print page into a hidden frame of the window and asks it to print.
  await w.pressButton('PDF', () => driver.executeScript("return !!document.querySelector('iframe[aria-hidden=\"true\"]')?.contentDocument?.querySelector('h1')"), 'the print view');
  const printed = await driver.executeScript(
    "const d = document.querySelector('iframe[aria-hidden=\"true\"]').contentDocument; return [d.title, d.querySelector('p.li.d2')?.textContent, d.querySelector('p.note') !== null]",
  );
  assert.deepEqual(printed, ['Tides and the Moon', '• Inner', true]);

  // "Open .docx" reports what came through; "Open it" replaces the essay and keeps it in History.
  await driver.findElement(By.css('input[type=file][aria-label="Word file to open"]')).sendKeys(FIXTURE);
  const report = await waitFor(async () => {
    const found = await driver.findElements(By.css('[role=dialog][aria-label="Import report"]'));
    return found.length ? found[0] : null;
  }, 30000, 'the import report');
  assert.equal(await report.findElement(By.css('h2')).getText(), 'The text came through. 2 things were left out, and 2 were simplified.');
  assert.equal(await w.text('.study-import-kicker'), 'Opening picture_link_heading.docx');
  await w.pressButton('Open it', async () => (await w.count('[role=dialog]')) === 0, 'the report closed');
  await waitFor(() => fs.readFileSync(essay, 'utf8').includes('A fifth-level heading'), 20000, 'the opened file saved over the essay');
  assert.ok(!JSON.parse(fs.readFileSync(essay, 'utf8')).body.content.some((b) => JSON.stringify(b).includes('Tides and the Moon')));
  assert.equal(sql("SELECT count(*) FROM study_versions WHERE document_id = 'Essay.tesdoc' AND body_json LIKE '%Tides and the Moon%'"), '1');

  await w.pressButton('History', async () => (await w.count('.study-history li')) > 0, 'the earlier versions');
  await w.press("(//div[contains(@class,'study-history')]//button[normalize-space()='Restore'])[last()]", async () => (await w.text('.study-prose')).includes('Tides and the Moon'), 'the essay restored');
  await waitFor(() => fs.readFileSync(essay, 'utf8').includes('Tides and the Moon'), 20000, 'the restored essay saved');
});
