// A learner opens the Study from the learning app's sidebar, picks a folder for their documents,
// starts a new document and writes in it; the footer says it is saved and counts the words, and
// the file on disk holds the same text and counts. Once a version has been kept, History brings
// back the earlier text (and keeps the text it replaced); deleting the document removes the
// file and its versions.
//
// Screenshots are kept in build/test-artifacts/study_window/.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitFor } from './lib/harness.mjs';
import { learner, learningWindowReady, literal, toWindow } from './lib/workspace_learner.mjs';

const plainText = (file) => file.body.content.map((block) => (block.content ?? []).map((n) => n.text ?? '').join('')).join('\n');

test('a learner writes a document in the Study, gets an earlier version back and deletes it', async (t) => {
  const work = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-study-window-')));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const home = path.join(work, 'home');
  const dataDir = path.join(work, 'data');
  const folder = path.join(home, 'Essays');
  fs.mkdirSync(dataDir);
  fs.mkdirSync(folder, { recursive: true });
  const sql = (q) => execFileSync('sqlite3', [path.join(dataDir, 'tessellon.db'), q], { encoding: 'utf8' }).trim();

  const app = await startApp({ dataDir, env: { HOME: home, TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  const me = learner(driver, 'study_window');
  await learningWindowReady(driver);

  // The sidebar's Study button opens the study window, which asks where documents live.
  if ((await me.count('.app-sidebar:not(.is-collapsed)')) === 0) {
    await me.press("//button[@aria-label='Show the sidebar']", async () => (await me.count('.app-sidebar:not(.is-collapsed)')) === 1, 'the sidebar');
  }
  await me.press("//button[@title='Open the Study in its own window']", async () => (await driver.getAllWindowHandles()).length === 2, 'the study window');
  await toWindow(driver, 'study');
  await waitFor(async () => (await me.text('.study-start h2')) === 'Where should your documents live?', 30000, 'the folder question');
  await me.shot('01-folder-question');

  // The folder picker walks from the machine's top level through Home to the folder.
  await me.pressButton('Choose a folder…', async () => (await me.count('[aria-label="Choose a workspace folder"]')) === 1, 'the folder picker');
  const picker = "//div[@aria-label='Choose a workspace folder']";
  await waitFor(async () => (await me.text('.ws-picker-list')).includes('Home'), 20000, 'the top level listed');
  await me.press(`${picker}//button[contains(@class,'ws-picker-row') and normalize-space()=${literal('▸ Home')}]`, async () => (await me.text('.ws-picker-path')).includes('›'), 'Home');
  await me.press(`${picker}//button[contains(@class,'ws-picker-row') and normalize-space()=${literal('▸ Essays')}]`, async () => (await me.text('.ws-picker-chosen')).endsWith('/Essays'), 'Essays');
  await me.pressButton('Open this folder', async () => (await me.count('.ws-picker')) === 0, 'the folder chosen');
  await waitFor(async () => (await me.text('.study-root-line code')) === folder, 20000, `the folder line (the page shows: ${await me.text('.study-start')})`);
  assert.equal(await me.text('.study-empty p'), 'Nothing in this folder yet.');

  // New document: an empty page that saves itself as the learner types.
  await me.press("//button[contains(@class,'study-action') and span[normalize-space()='New document']]", async () => (await me.count('.study-prose')) === 1, 'the new document');
  assert.ok(fs.existsSync(path.join(folder, 'Untitled.tesdoc')));
  const prose = () => driver.findElement(By.css('.study-prose'));
  await (await prose()).click();
  await (await prose()).sendKeys('The moon pulls the sea into two bulges.');
  await waitFor(async () => (await me.text('.study-save-status')) === 'Saved just now', 20000, '"Saved just now"');
  await waitFor(async () => (await me.text('.study-word-line')) === '8 words, all yours', 20000, 'the word line');
  const saved = JSON.parse(fs.readFileSync(path.join(folder, 'Untitled.tesdoc'), 'utf8'));
  assert.equal(plainText(saved), 'The moon pulls the sea into two bulges.');
  assert.deepEqual([saved.version, saved.words, saved.draftedWords], [1, 8, 0]);
  assert.deepEqual(saved.sidecar, { comments: [], sources: [], style: 'apa', cards: [] });
  await me.shot('02-saved');

  // A version is kept with the first save 90 seconds or more after opening: the learner keeps
  // writing, a word after each save, until History has one.
  await waitFor(async () => {
    if (Number(sql("SELECT count(*) FROM study_versions WHERE document_id = 'Untitled.tesdoc'")) > 0) return true;
    if ((await me.text('.study-save-status')) === 'Saved just now') await (await prose()).sendKeys(' Tides');
    return false;
  }, 200000, 'a kept version');
  const keptText = await me.text('.study-prose');
  await (await prose()).sendKeys(Key.ENTER, 'A paragraph to take back.');
  await waitFor(async () => plainText(JSON.parse(fs.readFileSync(path.join(folder, 'Untitled.tesdoc'), 'utf8'))).endsWith('A paragraph to take back.'), 20000, 'the new paragraph saved');

  // History lists the version; restoring it brings back the earlier text, on screen and on disk.
  await me.pressButton('History', async () => (await me.count('.study-history li')) >= 1, 'the earlier versions');
  assert.equal(await me.text('.study-history-label'), 'Earlier versions');
  await me.shot('03-history');
  await me.press("(//div[contains(@class,'study-history')]//button[normalize-space()='Restore'])[1]", async () => (await me.count('.study-history')) === 0, 'the version restored');
  await waitFor(async () => !(await me.text('.study-prose')).includes('A paragraph to take back.'), 20000, 'the earlier text on screen');
  assert.ok(keptText.startsWith(await me.text('.study-prose')), 'the restored text is text the learner had written');
  await waitFor(async () => (await me.text('.study-save-status')) === 'Saved just now', 20000, '"Saved just now" after restoring');
  assert.equal(plainText(JSON.parse(fs.readFileSync(path.join(folder, 'Untitled.tesdoc'), 'utf8'))).includes('A paragraph to take back.'), false);
  // The text it replaced is a version now.
  assert.ok(Number(sql("SELECT count(*) FROM study_versions WHERE document_id = 'Untitled.tesdoc' AND body_json LIKE '%A paragraph to take back.%'")) >= 1);
  await me.shot('04-restored');

  // Back to the list; deleting the document removes the file and every version of it.
  await me.pressButton('All documents', async () => (await me.count('.study-files .study-file')) === 1, 'the document list');
  assert.match(await me.text('.study-file-detail'), /^\d+ words · \d+ KB$|^\d+ words · \d+ B$/);
  await me.press("//button[@aria-label='Delete Untitled']", async () => (await me.count('.study-dialog')) === 1, 'the delete dialog');
  assert.equal(await me.text('#study-delete-title'), 'Delete “Untitled”?');
  await me.shot('05-delete');
  await me.press("//div[contains(@class,'study-dialog')]//button[normalize-space()='Delete']", async () => (await me.count('.study-dialog')) === 0, 'the document deleted');
  await waitFor(async () => (await me.text('.study-empty p')) === 'Nothing in this folder yet.', 20000, 'the empty list');
  assert.deepEqual(fs.readdirSync(folder), []);
  assert.equal(sql('SELECT count(*) FROM study_versions'), '0');
});
