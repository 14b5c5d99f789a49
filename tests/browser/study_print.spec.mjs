// The study document's print page in Chromium: printed to PDF and read back by poppler, with
// markup in the title and the code shown as text; printing goes through the hidden frame; and
// a Word file's HTML is read without loading or running anything.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, serveDir } from './lib/harness.mjs';
import { buildTestPage } from './lib/lesson_harness.mjs';
import { pdfInfo, pdfPages } from '../readers/export_readers.mjs';

let dir;
let server;
let browser;
let page;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'study-harness-'));
  await buildTestPage('src/library/study/testing', dir);
  server = await serveDir(dir);
  browser = await launchChromium();
  page = await (await browser.newContext()).newPage();
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => window.studyHarness);
}, { timeout: 300_000 });

after(async () => {
  await browser?.close().catch(() => {});
  await server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const TITLE = 'Tides </pre><script>window.__ran = 1</script> & <b>moon</b>';
// The title's six words in place of the sample's four make 482.
const NOTICE = 'Written with Tessellon. 120 of 482 words (25%) were drafted by an AI tutor and are marked in the text.';

test('the print page prints to PDF with its title, code and picture as text, and the notice', async (t) => {
  const html = await page.evaluate((title) => window.studyHarness.print_html(window.studyHarness.sample_essay(title)), TITLE);
  const printing = await (await browser.newContext()).newPage();
  t.after(() => printing.close());
  await printing.setContent(html);
  assert.equal(await printing.evaluate(() => window.__ran), undefined);
  assert.equal(await printing.title(), TITLE);
  const file = path.join(dir, 'essay.pdf');
  fs.writeFileSync(file, await printing.pdf({ format: 'A4' }));
  assert.equal(pdfInfo(file).info.Title, TITLE);
  // Lines wrap where the page ends them.
  const text = pdfPages(file).join('\n').replace(/\s+/g, ' ');
  for (const shown of [TITLE, 'first_line()', '</pre><script>alert(1)</script>', '[Image: diagram]', '• Outer bullet', '• Inner bullet', 'First step']) {
    assert.ok(text.includes(shown), `${shown} in:\n${text}`);
  }
  assert.ok(text.includes(NOTICE), text);
  assert.ok(!/\b1\.\s+First step/.test(text), 'ordered items print without numbers');
  // Tutor-drafted text is shaded, and the shading is kept in print.
  const shading = await printing.evaluate(() => getComputedStyle(document.querySelector('span.ai')).backgroundColor);
  assert.equal(shading, 'rgb(232, 241, 245)');
});

test('printing asks the hidden frame, not the window, and the frame holds the page as text', async () => {
  const result = await page.evaluate((title) => window.studyHarness.print(window.studyHarness.sample_essay(title)), TITLE);
  assert.deepEqual(result.printed, ['frame']);
  assert.equal(result.frame_title, TITLE);
  assert.equal(result.frame_scripts, 0);
  assert.ok(result.frame_text.includes('</pre><script>alert(1)</script>'));
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  const frame = await page.$('iframe[aria-hidden="true"]');
  assert.ok(frame, 'the frame stays for a while after printing');
  const box = await frame.evaluate((f) => [getComputedStyle(f).position, f.offsetWidth, f.offsetHeight, getComputedStyle(f).borderStyle]);
  assert.deepEqual(box, ['fixed', 0, 0, 'none']);
});

test('a Word file\'s HTML is read without loading a picture or running a handler', async () => {
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const doc = await page.evaluate(() =>
    window.studyHarness.html_to_doc('<p>Text<img src="/beacon.png" onerror="window.__ran = 2"></p><script>window.__ran = 3</script><iframe src="/frame"></iframe>'),
  );
  assert.deepEqual(doc, { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'Text' }] }, { type: 'paragraph', content: [{ type: 'text', text: 'window.__ran = 3' }] }] });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  assert.deepEqual(requests.filter((url) => url.includes('beacon') || url.includes('/frame')), []);
});
