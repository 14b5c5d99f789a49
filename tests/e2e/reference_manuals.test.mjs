// Reference manuals, as a learner meets them: a three-page PDF uploaded in Settings →
// Reference Manuals is read page by page, listed with its page count, stored as one picture a
// page, and deleted again.
//
// Screenshots are kept in build/test-artifacts/reference_manuals/.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { startApp, waitFor } from './lib/harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'reference_manuals');
const { PDFDocument, StandardFonts } = createRequire(path.join(repo, 'web', 'package.json'))('pdf-lib');

/** A letter-size PDF with one line of text a page. */
async function writePdf(file, lines) {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  for (const line of lines) pdf.addPage([612, 792]).drawText(line, { x: 72, y: 700, size: 18, font });
  fs.writeFileSync(file, await pdf.save());
}

test('a learner uploads a manual in the settings window, sees it listed and deletes it', async (t) => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-manuals-'));
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-manual-files-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const pdf = path.join(work, 'Pump.pdf');
  await writePdf(pdf, ['Safety notes for the pump', 'Priming the pump before first use', 'Wiring diagram']);
  const db = path.join(dataDir, 'tessellon.db');
  const sql = (q) => execFileSync('sqlite3', [db, q], { encoding: 'utf8' }).trim();

  const app = await startApp({ dataDir, env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const shot = async (step) => {
    fs.mkdirSync(ARTEFACTS, { recursive: true });
    fs.writeFileSync(path.join(ARTEFACTS, `${step}.png`), await driver.takeScreenshot(), 'base64');
  };
  const press = (xpath, effect, what) =>
    waitFor(async () => {
      if (await effect()) return true;
      for (const el of await driver.findElements(By.xpath(xpath))) if (await el.isDisplayed().catch(() => false)) await el.click().catch(() => {});
      return effect();
    }, 15000, what);
  const present = async (css) => (await driver.findElements(By.css(css))).length > 0;

  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__ && !!document.querySelector(".main-header-title")'), 30000, 'the learning window');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready()');
  await press("//button[@aria-label='Show the sidebar']", () => present('.app-sidebar:not(.is-collapsed)'), 'the sidebar');
  await press("//button[normalize-space()='Settings' or @aria-label='Settings']", () => present('#app-settings'), 'the settings window');
  await press("//button[@data-settings-tab='manuals']", () => present('[data-settings-panel="manuals"]'), 'the Reference Manuals tab');
  await waitFor(async () => (await text('[data-settings-panel="manuals"]')).includes('No manuals uploaded yet.'), 10000, 'the empty list');
  await shot('01-empty');

  // The chooser: under WebDriver the file comes from the keys sent to the input.
  await driver.findElement(By.css('#app-settings input[type=file][accept=".pdf"]')).sendKeys(pdf);
  await waitFor(async () => (await text('[data-testid="manual-status"]')) === 'Added "Pump.pdf" (3 pages).', 60000, 'the manual added').catch(async (e) => {
    await shot('02-not-added');
    throw new Error(`${e.message}; the tab reads "${await text('[data-settings-panel="manuals"]')}"`);
  });
  assert.equal(await text('.manual-list-title'), 'Pump');
  assert.equal(await text('.manual-list-pages'), '3 pages');
  await shot('02-listed');

  const id = sql('SELECT id FROM manuals');
  assert.match(id, /^manual-\d+$/);
  assert.equal(sql('SELECT title, filename, page_count FROM manuals'), 'Pump|Pump.pdf|3');
  assert.equal(sql('SELECT page_number, extracted_text FROM manual_pages ORDER BY page_number'),
    '1|Safety notes for the pump\n2|Priming the pump before first use\n3|Wiring diagram');
  for (const n of [1, 2, 3]) {
    const bytes = fs.readFileSync(path.join(dataDir, 'manuals', id, `page-${n}.png`));
    assert.equal(bytes.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', `page ${n} is a PNG`);
    assert.equal(bytes.readUInt32BE(16), 1224, `page ${n} is 1,224 pixels wide`);
    assert.equal(bytes.readUInt32BE(20), 1584, `page ${n} is 1,584 pixels high`);
  }

  await press("//li[contains(@class,'manual-list-item')]//button[normalize-space()='Delete']",
    async () => (await text('[data-settings-panel="manuals"]')).includes('No manuals uploaded yet.'), 'the manual deleted');
  assert.equal(sql('SELECT count(*) FROM manuals'), '0');
  assert.equal(fs.existsSync(path.join(dataDir, 'manuals', id)), false);
  await shot('03-deleted');
});

test('page texts are embedded by the local Ollama once, and asked again they come from the cache', async (t) => {
  const { startFake } = await import('./lib/fake.mjs');
  const vectors = { embeddings: [[0.1, 0.9, 0], [0.8, 0.2, 0.1]] };
  const fake = await startFake({
    routes: [{ method: 'POST', path: '/api/embed', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(vectors) }] }],
  });
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-embed-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const app = await startApp({ dataDir, env: { TESSELLON_ENDPOINT_OLLAMA: fake.url } });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 30000, 'the learning window');
  const embed = () =>
    driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__TESSELLON__.invoke('embed_texts', { texts: ['Priming the pump', 'Wiring diagram'], chatModel: 'llama3' }).then(done, (e) => done({ error: String(e) }));`);
  const first = await embed();
  assert.equal(first.model, 'ollama/nomic-embed-text');
  assert.equal(first.dims, 3);
  const again = await embed();
  assert.deepEqual(again, first);
  const sent = (await fake.requests()).filter((r) => r.path === '/api/embed');
  assert.equal(sent.length, 1, 'asked again, nothing is sent');
  assert.deepEqual(JSON.parse(sent[0].body), { input: ['Priming the pump', 'Wiring diagram'], keep_alive: '60s', model: 'nomic-embed-text' });
  const db = path.join(dataDir, 'tessellon.db');
  assert.equal(execFileSync('sqlite3', [db, 'SELECT model, dims, length(vector) FROM embeddings ORDER BY content_hash'], { encoding: 'utf8' }).trim(),
    'ollama/nomic-embed-text|3|12\nollama/nomic-embed-text|3|12');
});
