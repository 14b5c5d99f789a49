// A learner in the study window: a card made from a sentence of an essay and graded, the
// essay found again by meaning under "My writing" (the local embedding model is a stand-in),
// a deadline tied to the essay, and the essay renamed with its file, versions and deadline.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { clickUntil, commandValue, startApp, waitFor } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';

const RIVERS = 'Rivers carry water from the hills to the sea, cutting valleys and laying down silt on their floodplains.';
const MOUNTAINS = 'Mountains rise where plates of the crust meet, and the highest of them are still growing every year.';
const SENTENCE = 'Meanders form where rivers slow down.';
const essay = {
  version: 1,
  words: 0,
  draftedWords: 0,
  body: { type: 'doc', content: [RIVERS, MOUNTAINS, SENTENCE].map((text) => ({ type: 'paragraph', content: [{ type: 'text', text }] })) },
  sidecar: { comments: [], sources: [], style: 'apa', cards: [] },
};
const json = (body) => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

test('a learner makes and grades a card, finds their writing by meaning, and keeps a deadline through a rename', async (t) => {
  // The passages are embedded once (rivers one way, mountains the other), then the question.
  const fake = await startFake({
    routes: [{ method: 'POST', path: '/api/embed', responses: [json({ embeddings: [[1, 0, 0], [0, 1, 0]] }), json({ embeddings: [[0.9, 0.1, 0]] })] }],
  });
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-study-tools-'));
  const folder = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-study-tools-folder-')));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  // The study window chats, and so indexes, with a local model.
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ 'scopedDefaultModel::study': 'llama3' }));
  const sql = (q) => execFileSync('sqlite3', [path.join(dataDir, 'tessellon.db'), q], { encoding: 'utf8' }).trim();
  const settings = () => JSON.parse(fs.readFileSync(path.join(dataDir, 'settings.json'), 'utf8'));
  const stored_deadlines = () => Object.entries(settings()).find(([key]) => key.startsWith('studyAssignments'))?.[1] ?? [];

  const app = await startApp({ dataDir, env: { TESSELLON_ENDPOINT_OLLAMA: fake.url }, args: ['--study', path.join(folder, 'Rivers.tesdoc')] });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON__ && document.readyState === "complete"'), 20000, 'the study window');

  // The folder and the essay with one earlier version, as a backup would restore them.
  await commandValue(driver, 'set_study_root', { path: folder });
  await commandValue(driver, 'write_study_file', { path: 'Rivers.tesdoc', contents: JSON.stringify(essay), snapshot: false });
  await commandValue(driver, 'write_study_file', { path: 'Rivers.tesdoc', contents: JSON.stringify(essay), snapshot: true });
  assert.equal(sql('SELECT document_id FROM study_versions'), 'Rivers.tesdoc');
  await driver.navigate().refresh();

  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const button = (label) => driver.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(label)}]`));
  const alerts = () => driver.executeScript('return [...document.querySelectorAll("[role=alert]")].map((e) => e.textContent).join(" ")');
  const shows = (css, wanted) => async () => (await text(css)).includes(wanted);
  const tab = (name) => driver.findElement(By.xpath(`//button[@role="tab"][normalize-space()=${JSON.stringify(name)}]`));

  // 1. The essay opens; a too-short selection asks for a sentence, the sentence makes a card.
  await waitFor(shows('.study-prose', SENTENCE), 20000, 'the essay in the editor');
  const sentence = await driver.findElement(By.xpath(`//div[contains(@class,"study-prose")]//p[normalize-space()=${JSON.stringify(SENTENCE)}]`));
  const prose = await driver.findElement(By.css('.study-prose'));
  await sentence.click();
  await prose.sendKeys(Key.END, Key.SHIFT, Key.ARROW_LEFT, Key.ARROW_LEFT, Key.ARROW_LEFT, Key.NULL);
  await button('Make a card').click();
  await waitFor(shows('.study-ask', 'Select a sentence to make a card from.'), 5000, 'the ask for a sentence');
  await prose.sendKeys(Key.END, Key.SHIFT, Key.HOME, Key.NULL);
  await clickUntil(() => button('Make a card'), shows('.study-revise', '1 due · 1 in the deck · 0 settled'), 10000, 'the card under Revise');
  assert.equal(await text('.study-revise-front'), '______ form where rivers slow down.');
  const file = () => JSON.parse(fs.readFileSync(path.join(folder, 'Rivers.tesdoc'), 'utf8'));
  await waitFor(() => file().sidecar.cards.length === 1, 10000, 'the card written with the essay');
  assert.deepEqual(file().sidecar.cards[0].origin, { documentId: 'Rivers.tesdoc', documentTitle: 'Rivers' });

  // 2. Revise: shown, graded "Got it"; the grade reaches the file with the next save.
  await clickUntil(() => button('Show'), shows('.study-revise', 'from Rivers'), 5000, 'the back of the card');
  assert.equal(await text('.study-revise-back'), SENTENCE);
  await button('Got it').click();
  await waitFor(shows('.study-revise', '0 due · 1 in the deck · 0 settled'), 5000, 'the card graded');
  await prose.sendKeys(Key.CONTROL, 's', Key.NULL);
  await waitFor(() => file().sidecar.cards[0].streak === 1, 10000, 'the grade in the file');

  // 3. My writing: what goes where, the index, and the rivers paragraph found by meaning.
  await clickUntil(() => tab('My writing'), shows('.study-writing', '2 passages from 1 document will be read by the embedding model on this machine.'), 20000, 'the disclosure');
  await clickUntil(() => button('Index my writing'), async () => (await driver.findElements(By.css('input[aria-label="Where did I write about…"]'))).length > 0, 20000, 'the index');
  assert.equal(await text('.study-writing-count'), '2 passages from 1 document · re-index');
  const ask = await driver.findElement(By.css('input[aria-label="Where did I write about…"]'));
  await ask.sendKeys('water in valleys');
  await button('Find').click();
  await waitFor(async () => (await driver.findElements(By.css('.study-writing-hit'))).length === 1 || (await alerts()), 10000, 'one hit');
  assert.equal(await alerts(), '');
  assert.equal(await text('.study-writing-hit button'), 'Rivers 99%');
  assert.equal(await text('.study-writing-hit p'), RIVERS);
  const embedded = (await fake.requests()).filter((r) => r.path === '/api/embed').map((r) => JSON.parse(r.body).input);
  assert.deepEqual(embedded, [[RIVERS, MOUNTAINS], ['water in valleys']]);

  // 4. All documents: a deadline tied to the essay.
  await clickUntil(() => button('All documents'), shows('.study-deadlines', 'Nothing tracked yet.'), 10000, 'the start view');
  await clickUntil(() => button('+ Add'), async () => (await driver.findElements(By.css('input[aria-label="What is due"]'))).length > 0, 5000, 'the deadline form');
  await button('Add').click();
  await waitFor(shows('.study-deadlines', 'Give it a name.'), 5000, 'the ask for a name');
  await driver.findElement(By.css('input[aria-label="What is due"]')).sendKeys('River essay');
  await driver.findElement(By.css('input[aria-label="Course"]')).sendKeys('Geography');
  const due = new Date(Date.now() + 40 * 86_400_000);
  const day = `${due.getFullYear()}-${String(due.getMonth() + 1).padStart(2, '0')}-${String(due.getDate()).padStart(2, '0')}`;
  // WebKit's date field takes no typed keys from the driver: the day is put in as its picker
  // does, a new value and an input event.
  const date_field = await driver.findElement(By.css('input[aria-label="Due date"]'));
  await driver.executeScript(
    `const field = arguments[0];
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, arguments[1]);
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    date_field,
    day,
  );
  await waitFor(async () => (await date_field.getAttribute('value')) === day, 5000, `the date ${day} in its field`);
  await driver.findElement(By.xpath('//select[@aria-label="Document"]/option[normalize-space()="Rivers"]')).click();
  await button('Add').click();
  await waitFor(async () => (await driver.findElements(By.css('.study-deadline'))).length === 1 || (await alerts()), 5000, 'the deadline listed');
  assert.equal(await alerts(), '');
  assert.match(await text('.study-deadline.is-later .study-deadline-when'), /^Later · .+ · Geography$/);
  assert.equal(await text('.study-deadline .study-link'), 'Rivers');
  await waitFor(() => stored_deadlines().length === 1, 10000, 'the deadline in settings.json');
  const [kept] = stored_deadlines();
  assert.equal(kept.title, 'River essay');
  assert.equal(kept.documentId, 'Rivers.tesdoc');
  assert.equal(new Date(kept.dueAt).getHours() * 60 + new Date(kept.dueAt).getMinutes(), 23 * 60 + 59);

  // 5. The essay renamed: the file, its versions and the deadline follow.
  await clickUntil(() => driver.findElement(By.css('button[aria-label="Rename Rivers"]')), shows('.study-dialog', 'Rename “Rivers”'), 5000, 'the rename dialog');
  const name = await driver.findElement(By.css('.study-dialog input[aria-label="Name"]'));
  await name.sendKeys(Key.END, ...Array(10).fill(Key.BACK_SPACE), 'Brooks');
  await waitFor(async () => (await name.getAttribute('value')) === 'Brooks', 5000, 'the new name typed').catch(async (e) => {
    throw new Error(`${e.message}: "${await name.getAttribute('value')}"`);
  });
  await clickUntil(() => button('Rename'), async () => (await driver.findElements(By.css('.study-dialog'))).length === 0, 5000, 'the rename dialog closed');
  await waitFor(() => stored_deadlines()[0]?.documentId === 'Brooks.tesdoc' || alerts(), 10000, 'the deadline following the essay').catch((e) => {
    throw new Error(`${e.message}; settings ${JSON.stringify(settings())}; folder ${fs.readdirSync(folder)}`);
  });
  assert.equal(await alerts(), '');
  assert.deepEqual(fs.readdirSync(folder).filter((f) => f.endsWith('.tesdoc')), ['Brooks.tesdoc']);
  assert.equal(sql('SELECT DISTINCT document_id FROM study_versions'), 'Brooks.tesdoc');
  await waitFor(async () => (await text('.study-deadline .study-link')) === 'Brooks', 5000, 'the deadline naming the renamed essay');
  await clickUntil(() => button('Brooks'), shows('.study-prose', SENTENCE), 10000, 'the renamed essay opened from its deadline');
});
