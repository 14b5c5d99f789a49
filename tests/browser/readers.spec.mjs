// The file and link readers in Chromium, with their real libraries: files attached to the
// composer (Word and Excel files made by LibreOffice, PowerPoint decks, PDFs with and without a
// text layer, text) and hostile files in each format, each ending with its note, nothing attached
// when the file cannot be read, and "Reading file…" cleared; then linked pages read from a
// loopback server (a 300-page PDF at the page the question names, a PDF served as bytes, a page
// whose main element is short, a missing page).
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { launchChromium, repoRoot, serveDir } from './lib/harness.mjs';
import { buildTestPage } from './lib/lesson_harness.mjs';
import { libreOfficeConvert } from '../readers/export_readers.mjs';

const webRequire = createRequire(path.join(repoRoot, 'web', 'package.json'));
const { PDFDocument, StandardFonts } = webRequire('pdf-lib');
const JSZip = webRequire('jszip');
const PptxGenJS = webRequire('pptxgenjs');

const TYPES = {
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  pdf: 'application/pdf',
  txt: 'text/plain',
};
const typeOf = (name) => TYPES[name.split('.').pop()] ?? '';

const WORD_SOURCE = `<html><body><h1>Tides and the Moon</h1>
<p>The Moon pulls the near ocean a little more than the Earth's centre, so <b>two bulges</b> of water go round.</p>
<ul><li>Spring tides follow new and full moon.</li><li>Neap tides follow the quarters.</li></ul>
<table border="1"><tr><th>Place</th><th>Range</th></tr><tr><td>Fundy</td><td>16 m</td></tr></table></body></html>`;

// Two sheets: the first empty, the second with a header row and one row of values.
const SHEETS_SOURCE = `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>
<table:table table:name="Empty"><table:table-row><table:table-cell/></table:table-row></table:table>
<table:table table:name="Tides"><table:table-row><table:table-cell office:value-type="string"><text:p>Place</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>Range</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>Fundy</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="16.3"><text:p>16.3</text:p></table:table-cell></table:table-row></table:table>
</office:spreadsheet></office:body></office:document>`;

/** A PDF of `pages` pages, each holding the line `line(n)`, or a picture and no text at all. */
async function makePdf(pages, line, picture = null) {
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  const image = picture && (await pdf.embedPng(picture));
  for (let n = 1; n <= pages; n++) {
    const page = pdf.addPage([400, 300]);
    if (image) page.drawImage(image, { x: 20, y: 20, width: 360, height: 260 });
    else page.drawText(line(n), { x: 30, y: 250, size: 14, font });
  }
  return Buffer.from(await pdf.save());
}

// A page of print as a scanner sees it: black marks on white, in pixels only.
const scannedPng = () => execFileSync('convert', ['-size', '400x300', 'xc:white', '-fill', 'black', '-draw', 'rectangle 40,40 360,60 rectangle 40,90 300,110', 'png:-']);

async function makeDeck(fill) {
  const deck = new PptxGenJS();
  fill(deck);
  return Buffer.from(await deck.write({ outputType: 'nodebuffer' }));
}

/** A .docx whose document part inflates to 80 MB from well under a megabyte. */
async function zipBomb() {
  const zip = new JSZip();
  zip.file('[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>');
  zip.file('word/document.xml', ' '.repeat(80 * 1024 * 1024));
  return zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE', compressionOptions: { level: 9 } });
}

let seed = 11;
const randomBytes = (n) => Buffer.from(Array.from({ length: n }, () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24));

let work;
let pageDir;
let files;
let fileServer;
let pageServer;
let browser;
let page;

/** A loopback server answering each path with its status, type and body; any other path is 404. */
function serveReplies(replies) {
  const server = http.createServer((req, res) => {
    const reply = replies[new URL(req.url, 'http://x').pathname + new URL(req.url, 'http://x').search] ?? { status: 404, type: 'text/html', body: '<h1>Not found</h1>' };
    res.writeHead(reply.status ?? 200, { 'content-type': reply.type, 'access-control-allow-origin': '*', 'cache-control': 'no-store' });
    res.end(reply.body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () =>
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        close: () => new Promise((done) => {
          server.closeAllConnections();
          server.close(() => done());
        }),
      }),
    );
  });
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'readers-'));
  pageDir = fs.mkdtempSync(path.join(os.tmpdir(), 'readers-page-'));
  const source = (name, text) => {
    const file = path.join(work, name);
    fs.writeFileSync(file, text);
    return file;
  };
  const [docx] = libreOfficeConvert([source('notes.html', WORD_SOURCE)], 'docx:MS Word 2007 XML', { openWith: 'HTML (StarWriter)' });
  const [xlsx] = libreOfficeConvert([source('tides.fods', SHEETS_SOURCE)], 'xlsx');
  assert.ok(docx && xlsx, 'LibreOffice made the Word and Excel files');
  const textPdf = await makePdf(2, (n) => `Slack water comes between the tides, page ${n}.`);
  const locked = path.join(work, 'locked.pdf');
  fs.writeFileSync(path.join(work, 'open.pdf'), textPdf);
  execFileSync('qpdf', ['--encrypt', 'tide', 'owner', '256', '--', path.join(work, 'open.pdf'), locked]);
  files = {
    'notes.docx': fs.readFileSync(docx),
    'tides.xlsx': fs.readFileSync(xlsx),
    'pictures.pptx': await makeDeck((deck) => {
      for (let i = 0; i < 2; i++) deck.addSlide().addImage({ data: `image/png;base64,${scannedPng().toString('base64')}`, x: 1, y: 1, w: 4, h: 3 });
    }),
    'spoken.pptx': await makeDeck((deck) => deck.addSlide().addNotes('Say that the Moon pulls harder on the near side.')),
    'tides.pdf': textPdf,
    'scan.pdf': await makePdf(1, () => '', scannedPng()),
    'answers.txt': Buffer.from('  Q1: two high tides a day.\nQ2: spring tides at full moon.\n'),
    // Hostile files.
    'random.pdf': randomBytes(4096),
    'random.docx': randomBytes(4096),
    'random.xlsx': randomBytes(4096),
    'random.pptx': randomBytes(4096),
    'cut.pdf': textPdf.subarray(0, Math.floor(textPdf.length / 3)),
    'locked.pdf': fs.readFileSync(locked),
    'big.pdf': Buffer.concat([textPdf, Buffer.alloc(9 * 1024 * 1024 - textPdf.length, 0x25)]),
    'bomb.docx': await zipBomb(),
  };
  const replies = Object.fromEntries(Object.entries(files).map(([name, body]) => [`/files/${name}`, { type: 'application/octet-stream', body }]));
  const guide = await makePdf(300, (n) => `This is page ${n} of the tide guide.`);
  const long = 'The flood runs for about six hours before the water turns. '.repeat(3);
  Object.assign(replies, {
    '/docs/Tide%20Guide.pdf': { type: 'application/pdf', body: guide },
    '/get?id=4': { type: 'application/octet-stream', body: textPdf },
    '/short.html': {
      type: 'text/html; charset=utf-8',
      body: `<!doctype html><html><head><title>Short &amp; sweet</title><script>track()</script></head><body><nav>Home</nav><main><p>${long}</p></main><p>Tail paragraph kept.</p></body></html>`,
    },
  });
  pageServer = await serveReplies(replies);
  await buildTestPage('src/learning/testing/readers', pageDir);
  fileServer = await serveDir(pageDir);
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(`${fileServer.origin}/`);
  await page.waitForFunction(() => window.readersHarness);
}, { timeout: 600_000 });

after(async () => {
  await browser?.close().catch(() => {});
  await fileServer?.close();
  await pageServer?.close();
  for (const d of [work, pageDir]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

const attach = (name) => page.evaluate(([url, n, type]) => window.readersHarness.attach(url, n, type), [`${pageServer.origin}/files/${name}`, name, typeOf(name)]);

test('readable files are attached with their text and note, and "Reading file…" ends', async () => {
  const cases = [
    ['notes.docx', (text) => `Read ${text.length.toLocaleString('en-US')} characters from notes.docx.`, ['# Tides and the Moon', '**two bulges**', '- Spring tides follow new and full moon.', '| Place | Range |']],
    // The empty first sheet gives its heading line and nothing else.
    ['tides.xlsx', () => 'Read 2 sheet(s) from tides.xlsx.', ['# Empty\n# Tides\nPlace | Range\nFundy | 16.3']],
    ['spoken.pptx', () => 'Read 1 slide(s) from spoken.pptx, with speaker notes on 1.', ['Say that the Moon pulls harder on the near side.']],
    ['tides.pdf', () => 'Read the text from tides.pdf.', ['Slack water comes between the tides, page 1.', 'page 2.']],
    ['answers.txt', (text) => `Read ${text.length} characters of text.`, ['Q1: two high tides a day.\nQ2: spring tides at full moon.']],
  ];
  for (const [name, note, parts] of cases) {
    const r = await attach(name);
    assert.ok(r.readingShown, `${name}: "Reading file…" was shown`);
    assert.equal(r.reading, false, `${name}: "Reading file…" is cleared`);
    assert.equal(r.notice, '', name);
    assert.ok(r.pending, `${name} is attached`);
    assert.equal(r.pending.supported, true, name);
    assert.equal(r.pending.filename, name);
    assert.equal(r.pending.note, note(r.pending.text), name);
    for (const part of parts) assert.ok(r.pending.text.includes(part), `${name} holds ${JSON.stringify(part)} in ${JSON.stringify(r.pending.text)}`);
  }
});

test('files that cannot be read give their note, attach nothing and clear "Reading file…"', async () => {
  const cases = [
    ['pictures.pptx', /^pictures\.pptx has 2 slide\(s\) but no readable text — the content may be images\. Attach a slide as an image to have it read visually\.$/],
    ['scan.pdf', /^scan\.pdf has no extractable text \(likely a scanned\/image-only PDF\) — not supported yet\.$/],
    ['big.pdf', /^big\.pdf is larger than 8MB — try a smaller file\.$/],
    // pdf.js's own sentences.
    ['locked.pdf', /^Couldn't read locked\.pdf: No password given$/],
    ['cut.pdf', /^Couldn't read cut\.pdf: Invalid PDF structure\.$/],
    ['random.pdf', /^Couldn't read random\.pdf: Invalid PDF structure\.$/],
    ['random.docx', /^Couldn't read random\.docx: .+/],
    ['random.xlsx', /^Couldn't read random\.xlsx: .+/],
    ['random.pptx', /^Couldn't read random\.pptx: .+/],
    ['bomb.docx', /^Couldn't read bomb\.docx: it unpacks to more than 64 MB$/],
  ];
  for (const [name, note] of cases) {
    const r = await attach(name);
    assert.equal(r.pending, null, `${name} is not attached`);
    assert.match(r.notice, note, name);
    assert.ok(r.readingShown, `${name}: "Reading file…" was shown`);
    assert.equal(r.reading, false, `${name}: "Reading file…" is cleared`);
  }
});

const link = (address, question = '') => page.evaluate(([a, q]) => window.readersHarness.link(a, q), [`${pageServer.origin}${address}`, question]);

test('linked pages: a 300-page PDF at the named page, a PDF sent as bytes, a short main element, a missing page', async () => {
  const guide = await link('/docs/Tide%20Guide.pdf', 'What does page 120 say about slack water?');
  assert.equal(guide.failure, undefined);
  assert.deepEqual(
    { kind: guide.page.kind, title: guide.page.title, pageCount: guide.page.pageCount, pagesSent: guide.page.pagesSent, text: guide.page.text },
    { kind: 'pdf', title: 'Tide Guide.pdf', pageCount: 300, pagesSent: [120], text: '[Page 120 of 300]\nThis is page 120 of the tide guide.' },
  );

  const bytes = await link('/get?id=4');
  assert.equal(bytes.page?.kind, 'pdf');
  assert.ok(bytes.page.text.startsWith('[Page 1 of 2]\nSlack water comes between the tides, page 1.'), bytes.page?.text);

  // 180 characters in main: the whole body is read, without its script and navigation.
  const short = await link('/short.html');
  assert.equal(short.page?.kind, 'html');
  assert.equal(short.page.title, 'Short & sweet');
  assert.equal(short.page.text, `${'The flood runs for about six hours before the water turns. '.repeat(3).trim()}\n\nTail paragraph kept.`);

  assert.deepEqual(await link('/missing'), { failure: 'That page answered with an error (404).' });
});
