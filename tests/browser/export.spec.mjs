// The export pipeline in Chromium: the real module worker builds the office files, a Mermaid
// figure is drawn and embedded as PNG, and FileSaver downloads outside the program.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import JSZip from '../../web/node_modules/jszip/lib/index.js';
import { launchChromium, serveDir } from './lib/harness.mjs';
import { buildTestPage } from './lib/lesson_harness.mjs';

let dir;
let server;
let browser;
let page;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'export-harness-'));
  await buildTestPage('src/export/testing', dir);
  server = await serveDir(dir);
  browser = await launchChromium();
  const context = await browser.newContext({ acceptDownloads: true });
  page = await context.newPage();
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => window.exportHarness);
}, { timeout: 300_000 });

after(async () => {
  await browser?.close().catch(() => {});
  await server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const CAPTION = 'Figure — open this module in Tessellon to view the diagram.';
const documentWith = (blocks) => ({ title: 'Tides', sections: [{ title: 'Module 1: Pull', blocks }], tables: [], keyTerms: [], checkpoints: [], qaPairs: [] });

test('the module worker builds Word, Excel and PowerPoint without falling back to the page', async () => {
  const doc = documentWith([{ type: 'paragraph', text: 'The Moon pulls the sea.' }]);
  for (const kind of ['word', 'excel', 'pptx']) {
    const bytes = await page.evaluate(([k, d]) => window.exportHarness.build(k, d), [kind, doc]);
    assert.equal(Buffer.from(bytes.slice(0, 2)).toString(), 'PK', `${kind} is a zip file`);
  }
  assert.equal(await page.evaluate(() => window.exportHarness.main_thread_builds()), 0);
});

test('a Mermaid figure is embedded in Word as PNG without its placeholder caption', async () => {
  const doc = documentWith([{ type: 'image', caption: CAPTION, source: { kind: 'mermaid', key: 'graph TD\n  Sun --> Moon' } }]);
  const bytes = await page.evaluate((d) => window.exportHarness.build('word', d), doc);
  const zip = await JSZip.loadAsync(Buffer.from(bytes));
  const media = Object.keys(zip.files).filter((name) => name.startsWith('word/media/'));
  assert.equal(media.length, 1);
  const png = await zip.file(media[0]).async('nodebuffer');
  assert.deepEqual([...png.subarray(1, 4)], [...Buffer.from('PNG')]);
  assert.ok(!(await zip.file('word/document.xml').async('string')).includes('open this module in Tessellon'));
});

test('outside the program a download goes through FileSaver', async () => {
  const [download] = await Promise.all([page.waitForEvent('download'), page.evaluate(() => window.exportHarness.download('hello', 'notes.txt'))]);
  assert.equal(download.suggestedFilename(), 'notes.txt');
  const file = await download.path();
  assert.equal(fs.readFileSync(file, 'utf8'), 'hello');
});
