// A learner attaches work to a chat question: through the file chooser of the attach button
// and by dropping files on the window.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { clickUntil, startApp, waitFor } from './lib/harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const FIXTURES = path.join(repo, 'tests', 'fixtures', 'attachments');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'attachments');

test('a learner attaches a document by the chooser and a spreadsheet by dropping, and sees each card', async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-attach-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const essay = path.join(work, 'essay.docx');
  const sheets = path.join(work, 'sheets.xlsx');
  const deck = path.join(work, 'deck.pptx');
  const pdf = path.join(work, 'essay.pdf');
  for (const [from, to] of [['essay.docx', essay], ['sheets.xlsx', sheets], ['deck.pptx', deck], ['essay.pdf', pdf]]) fs.copyFileSync(path.join(FIXTURES, from), to);

  const app = await startApp({ env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const present = async (css) => (await driver.findElements(By.css(css))).length > 0;
  const button = (label) => () => driver.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(label)} or @aria-label=${JSON.stringify(label)}]`));
  const shot = async (step) => {
    fs.mkdirSync(ARTEFACTS, { recursive: true });
    fs.writeFileSync(path.join(ARTEFACTS, `${step}.png`), await driver.takeScreenshot(), 'base64');
  };

  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__ && !!document.querySelector(".main-header-title")'), 30000, 'the learning window');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready()');
  // The Learn New Topic page takes no files: it has no attach button.
  assert.equal(await present('.composer-attach'), false);

  await clickUntil(button('Show the sidebar'), () => present('.app-sidebar:not(.is-collapsed)'), 15000, 'the sidebar');
  await clickUntil(button('New chat'), () => present('.composer-attach'), 15000, 'a new chat with its attach button');
  assert.equal(await driver.findElement(By.css('.composer-attach')).getAttribute('title'), 'Attach work');

  // The chooser: under WebDriver the chosen file comes from the keys sent to the button's file input
  // (the driver answers the chooser itself, so the program's own dialog is not asked).
  await driver.findElement(By.css('input[type=file].composer-file-input')).sendKeys(essay);
  await waitFor(() => present('.attachment-chip'), 30000, 'the chosen file read').catch(async (e) => {
    await shot('01-not-attached');
    throw new Error(`${e.message}; the attachment row reads "${await text('.composer-attachment')}"`);
  });
  assert.equal(await text('.attachment-chip-name'), 'essay.docx');
  assert.match(await text('.attachment-chip-note'), /^Read [\d,]+ characters from essay\.docx\.$/);
  assert.equal(await present('.composer-attachment-notice'), false);
  assert.equal(await text('.composer-grade'), 'Grade my work');
  await shot('01-chosen');

  // "×" removes it.
  await clickUntil(button('Remove attachment'), async () => !(await present('.attachment-chip')), 10000, 'the attachment removed');

  // Two files dropped: the first is read and attached, the notice asks for the other later.
  await driver.executeScript("return window.__TESSELLON__.invoke('__test_inject_drop', { paths: arguments[0] })", [sheets, deck]);
  await waitFor(async () => (await text('.attachment-chip-name')) === 'sheets.xlsx', 30000, 'the dropped spreadsheet read');
  assert.equal(await text('.attachment-chip-note'), 'Read 2 sheet(s) from sheets.xlsx.');
  assert.equal(await text('.composer-attachment-notice'), 'Attached sheets.xlsx; one file at a time — drop the other one after this.');
  const kept = await driver.executeScript('return document.querySelector(".main-stage")?.dataset.activeTab ?? ""');
  assert.notEqual(kept, '', 'the chat is still shown');
  await shot('02-dropped');

  // A PDF is read by pdf.js in the window; it replaces the spreadsheet and clears the notice.
  await driver.executeScript("return window.__TESSELLON__.invoke('__test_inject_drop', { paths: arguments[0] })", [pdf]);
  await waitFor(async () => (await text('.attachment-chip-name')) === 'essay.pdf', 30000, 'the dropped PDF read');
  assert.equal(await text('.attachment-chip-note'), 'Read the text from essay.pdf.');
  assert.equal(await present('.composer-attachment-notice'), false);
});
