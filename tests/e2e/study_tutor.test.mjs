// A learner writes in the Study window and uses its side tools, through the real window with
// stand-ins: the folder is picked, a new document typed, the tutor asked about the passage (its
// comment points at the learner's own course), a paper found at OpenAlex kept and cited, and a
// passage of a set text quoted with its page. The document file holds all of it.
//
// Screenshots are kept in build/test-artifacts/study_tutor/.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitFor } from './lib/harness.mjs';
import { script, startFake } from './lib/fake.mjs';
import { learner as library, SMALL_LIBRARY } from './lib/learner.mjs';
import { learner, literal, toWindow } from './lib/workspace_learner.mjs';

const TYPED = 'The moon pulls on the sea, so the tides rise and fall twice a day.';
const COMMENT = 'Which pull do you mean: the moon on the water, or the water on the moon?';
// A 1 × 1 PNG for the set text's page picture.
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
const PAGE_TEXT = 'Spring tides come after the full and the new moon.';

async function standIn() {
  const json = (body) => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return startFake(
    {
      routes: [
        {
          method: 'POST',
          path: '/api/generate',
          responses: [json({ model: 'llama3:8b', created_at: '2026-01-01T00:00:00Z', response: `Feedback: "${COMMENT}"`, done: true })],
        },
      ],
    },
    script('openalex_works'),
    script('gutendex_books'),
  );
}

test('a learner asks the tutor about a passage, cites a paper and quotes a set text', async (t) => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-study-tutor-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  // The folder picker walks from Home, so the folder lives there.
  const folder = fs.mkdtempSync(path.join(os.homedir(), 'Essays-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const name = path.basename(folder);
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { defaultModel: 'llama3:8b' } }));
  const fake = await standIn();
  t.after(() => fake.stop());
  const app = await startApp({
    dataDir,
    env: { TESSELLON_ENDPOINT_OLLAMA: fake.url, TESSELLON_ENDPOINT_OPENALEX: fake.url, TESSELLON_ENDPOINT_GUTENDEX: fake.url },
  });
  t.after(() => app.stop());
  const { driver } = app;
  const sql = (q) => execFileSync('sqlite3', [path.join(dataDir, 'tessellon.db'), q], { encoding: 'utf8' }).trim();
  const file = () => JSON.parse(fs.readFileSync(path.join(folder, 'Untitled.tesdoc'), 'utf8'));

  // The learner's course "Tides" is in the library, and a set text is in the manuals.
  const main = library(driver);
  await main.ready();
  await main.have(SMALL_LIBRARY);
  await waitFor(() => sql('SELECT count(*) FROM modules') === '1', 20000, 'the course stored');
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    (async () => {
      const id = await window.__TESSELLON__.invoke('create_manual', { title: 'Tide tables', filename: 'tides.pdf', pageCount: 1 });
      await window.__TESSELLON__.invoke('save_manual_page', { manualId: id, pageNumber: 1, imageBase64: ${literal(PIXEL)}, extractedText: ${literal(PAGE_TEXT)} });
    })().then(() => done(), (e) => done(String(e)));`);

  // Open the Study from the sidebar and pick the folder.
  await main.showSidebar();
  await main.press("//button[contains(@class,'sidebar-launcher')][normalize-space()='Study']", async () => (await driver.getAllWindowHandles()).length === 2, 'the Study window');
  await toWindow(driver, 'study');
  const me = learner(driver, 'study_tutor');
  await me.pressButton('Choose a folder…', async () => (await me.count('[aria-label="Choose a workspace folder"]')) === 1, 'the folder picker');
  const picker = "//div[@aria-label='Choose a workspace folder']";
  await waitFor(async () => (await me.text('.ws-picker-list')).includes('Home'), 20000, 'the top level listed');
  await me.press(`${picker}//button[contains(@class,'ws-picker-row') and normalize-space()='▸ Home']`, async () => (await me.text('.ws-picker-path')).includes('›'), 'Home');
  await me.press(`${picker}//button[contains(@class,'ws-picker-row') and normalize-space()=${literal(`▸ ${name}`)}]`,
    async () => (await me.text('.ws-picker-chosen')).endsWith(`/${name}`), name);
  await me.pressButton('Open this folder', async () => (await me.count('.ws-picker')) === 0, 'the folder chosen');

  // A new document, typed into.
  await me.press("//button[contains(normalize-space(),'New document')]", async () => (await me.count('.study-prose')) === 1, 'the new document');
  const page = await driver.findElement(By.css('.study-prose'));
  await page.click();
  await page.sendKeys(TYPED);
  await waitFor(async () => (await me.text('.study-save-status')) === 'Saved just now', 20000, 'the text saved').catch(async (e) => {
    throw new Error(`${e.message}; the footer reads "${await me.text('.study-footer')}"`);
  });
  assert.equal(await me.text('.study-word-line'), '15 words, all yours');
  await me.shot('01-typed');

  // Ask the tutor about the whole passage.
  await page.sendKeys(Key.chord(Key.CONTROL, 'a'));
  await driver.findElement(By.css('input[name="q"]')).sendKeys('Is this clear?');
  await me.pressButton('Ask the tutor', async () => (await me.count('.study-comment')) === 1 || (await me.text('.study-ask-message')) !== '', 'the comment');
  assert.equal(await me.text('.study-ask-message'), '');
  assert.equal(await me.text('.study-comment-body'), COMMENT);
  const [asked] = (await fake.requests()).filter((r) => r.path === '/api/generate').map((r) => JSON.parse(r.body));
  assert.equal(asked.model, 'llama3:8b');
  // Routed as the window's other model calls are: the tutor's instructions head the prompt.
  assert.ok(asked.prompt.startsWith("You are a tutor writing one short comment in the margin of a student's draft."), asked.prompt.slice(0, 200));
  assert.ok(asked.prompt.includes(`  · Tides / What moves the sea: `), 'the course passage is in the prompt');
  assert.ok(asked.prompt.includes(`"""${TYPED}"""\n\nThey asked: Is this clear?`));
  await me.press("//div[contains(@class,'study-comment-grounding')]/button", async () => (await me.text('.study-comment-grounding')).includes('Tides · What moves the sea'), 'the course shown');
  assert.ok((await me.text('.study-comment-grounding')).startsWith('▾ From your course'));
  await waitFor(() => file().sidecar.comments.length === 1, 10000, 'the comment in the file');
  const [comment] = file().sidecar.comments;
  assert.deepEqual([comment.body, comment.quote, comment.grounding, comment.resolved], [COMMENT, TYPED, [{ course: 'Tides', module: 'What moves the sea' }], false]);
  assert.ok(JSON.stringify(file().body).includes(`{"type":"studyComment","attrs":{"id":"${comment.id}"}}`), 'the passage carries the comment');
  await me.shot('02-comment');

  // Keep a paper from OpenAlex and cite it at the end of the text.
  await me.press("//button[@role='tab' and normalize-space()='Sources']", async () => (await me.count('.study-sources')) === 1, 'the Sources tab');
  await driver.findElement(By.css('input[aria-label="Search papers and books"]')).sendKeys('tides and the moon');
  await me.pressButton('Search', async () => (await me.text('.study-sources-results')).includes('The Cell Cycle and Its Checkpoints') || (await me.text('.study-side-error')) !== '', 'the results');
  assert.equal(await me.text('.study-side-error'), '');
  await me.press("//article[contains(@class,'study-source-result')][.//p[normalize-space()='The Cell Cycle and Its Checkpoints']]//button[normalize-space()='Keep']",
    async () => (await me.count('.study-source')) === 1, 'the paper kept');
  assert.equal(await me.text('.study-source-entry'), 'Maria Santos, Jonas Berg (2019). The Cell Cycle and Its Checkpoints. PLoS Biology. https://journals.plos.org/plosbiology/article/file?id=10.1371/journal.pbio.1000001&type=printable');
  await page.click();
  await page.sendKeys(Key.chord(Key.CONTROL, Key.END));
  await me.pressButton('Cite here', async () => (await me.text('.study-prose')).endsWith('(Santos & Berg, 2019)'), 'the citation');
  assert.equal(await me.text('.study-prose'), `${TYPED} (Santos & Berg, 2019)`);
  await waitFor(() => JSON.stringify(file().body).includes('(Santos & Berg, 2019)'), 10000, 'the citation saved');
  assert.deepEqual(file().sidecar.sources.map((s) => [s.kind, s.provenance, s.authors, s.year]), [['paper', 'openalex', 'Maria Santos and Jonas Berg', 2019]]);
  await me.shot('03-cited');

  // Quote a passage of the set text.
  await me.press("//button[@role='tab' and normalize-space()='Reading']", async () => (await me.text('.study-reading')).includes('Tide tables'), 'the set texts');
  await me.press("//button[contains(@class,'study-reading-manual')]", async () => (await me.text('.study-reading-position')) === '1 of 1 · p. 1', 'the set text open');
  const text = await driver.findElement(By.css('.study-reading-text'));
  await waitFor(async () => {
    await driver.actions().doubleClick(text).perform();
    return (await me.text('.study-reading-passage')) !== '';
  }, 15000, 'a passage chosen');
  const passage = (await me.text('.study-reading-passage')).slice(1, -1);
  assert.ok(PAGE_TEXT.includes(passage) && passage !== '', `the passage "${passage}" is from the page`);
  await me.pressButton('Quote into draft', async () => (await me.count('.study-prose blockquote')) === 1, 'the quotation');
  assert.equal(await me.text('.study-prose blockquote'), `${passage} (Tide tables, n.d., p. 1)`);
  await waitFor(() => file().sidecar.sources.length === 2, 10000, 'the page kept as a source');
  const kept = file().sidecar.sources[1];
  assert.deepEqual([kept.kind, kept.title, kept.publisher, kept.page, kept.provenance], ['manual', 'Tide tables', 'tides.pdf', '1', 'manual']);
  assert.ok(JSON.stringify(file().body).includes(`${passage} (Tide tables, n.d., p. 1)`));
  await me.shot('04-quoted');
});
