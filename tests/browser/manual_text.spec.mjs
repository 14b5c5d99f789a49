// The reference-manual reader in Chromium: the text pdf.js gives for each page of real PDFs
// made by LibreOffice (headings, lists, a table, accents and ligature-prone words, pages
// broken by hand and by overflow) equals poppler's pdftotext for that page, white space
// collapsed. That text is what page look-up by keyword and by meaning works on.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, serveDir } from './lib/harness.mjs';
import { buildTestPage } from './lib/lesson_harness.mjs';
import { libreOfficeToPdf, pdfPages } from '../readers/export_readers.mjs';

const BREAK = '<p style="page-break-before: always"></p>';
const DOCUMENTS = {
  // Three pages broken by hand: headings, a list, accents, words LibreOffice may set with ligatures.
  'pump.html': `<html><body>
    <h1>Pump P-200 manual</h1>
    <p>Priming the pump: open the valve, fill the casing with water and close the vent.</p>
    <ul><li>Check the seal.</li><li>Tighten the flange to 40 N·m.</li></ul>
    ${BREAK}<h2>Wiring diagram</h2>
    <p>The office's efficient fluffy affluent waffle: café, naïve, Größe, Ærø, São Paulo.</p>
    ${BREAK}<h2>Faults</h2><p>Error E-17 means the float switch is open (see page 2).</p>
  </body></html>`,
  // A table of settings.
  'table.html': `<html><body><h1>Settings</h1>
    <table border="1"><tr><th>Code</th><th>Meaning</th></tr>
    <tr><td>F1</td><td>Low pressure</td></tr><tr><td>F2</td><td>Dry run</td></tr></table>
    <p>Reset with the red button.</p></body></html>`,
  // Plain text long enough to run over onto a second page.
  'notes.txt': Array.from({ length: 90 }, (_, i) => `Line ${i + 1}: keep the intake clear of sand and leaves.`).join('\n'),
};

let dir;
let work;
let server;
let browser;
let page;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'manuals-harness-'));
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'manual-pdfs-'));
  await buildTestPage('src/library/testing', dir);
  server = await serveDir(dir);
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => window.manualsHarness);
}, { timeout: 300_000 });

after(async () => {
  await browser?.close().catch(() => {});
  await server?.close();
  for (const d of [dir, work]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

const collapsed = (text) => text.replace(/\s+/g, ' ').trim();

test("each page's text from pdf.js equals poppler's text of that page in PDFs made by LibreOffice", async () => {
  const files = Object.entries(DOCUMENTS).map(([name, text]) => {
    const file = path.join(work, name);
    fs.writeFileSync(file, text);
    return file;
  });
  const pdfs = libreOfficeToPdf(files);
  // At least these many pages each, so that page boundaries are compared too.
  const leastPages = { 'pump.html': 3, 'table.html': 1, 'notes.txt': 2 };
  for (const [i, pdf] of pdfs.entries()) {
    const name = path.basename(files[i]);
    assert.ok(pdf, `LibreOffice made a PDF of ${name}`);
    const poppler = pdfPages(pdf, { layout: false }).map(collapsed);
    const ours = await page.evaluate((bytes) => window.manualsHarness.pages(bytes), [...fs.readFileSync(pdf)]);
    assert.ok(poppler.length >= leastPages[name], `${name}: ${poppler.length} pages as poppler reads them`);
    assert.equal(ours.length, poppler.length, `${name}: page count`);
    for (const [n, text] of ours.entries()) assert.equal(text, poppler[n], `${name}, page ${n + 1}`);
  }
});
