// The pictures' functions in Chromium: the four collection searches against answers in each
// interface's own shape, offline-only mode asking nothing, shrinking a picture to WebP, marks
// drawn on a picture read back pixel by pixel, a web photograph read for mark-up with and
// without the collection's permission to read it across origins, and the image editor's states
// and the lightbox around it, with a stand-in for the desktop app's bridge.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fakeBridge, launchChromium, serveDir } from './lib/harness.mjs';
import { buildTestPage } from './lib/lesson_harness.mjs';

let dir;
let server;
let browser;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pictures-harness-'));
  await buildTestPage('src/pictures/testing', dir);
  server = await serveDir(dir);
  browser = await launchChromium();
}, { timeout: 300_000 });

after(async () => {
  await browser?.close().catch(() => {});
  await server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const PNG_2x2 = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR42mP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';

/**
 * The test page; `answers` maps a path under the page's origin to a reply ({status, json, headers, png});
 * `bridge` ({ replies }) makes the page one inside the desktop app, whose commands answer so.
 */
async function openPictures(answers = {}, bridge = null) {
  const context = await browser.newContext();
  if (bridge) await context.addInitScript(fakeBridge, bridge);
  const page = await context.newPage();
  const asked = [];
  await page.route(`${server.origin}/**`, (route) => {
    const url = new URL(route.request().url());
    const answer = answers[url.pathname];
    if (!answer) return route.continue();
    asked.push(url.pathname + url.search);
    const reply = typeof answer === 'function' ? answer(url) : answer;
    return route.fulfill({
      status: reply.status ?? 200,
      headers: reply.headers ?? {},
      contentType: reply.png ? 'image/png' : 'application/json',
      body: reply.png ? Buffer.from(reply.png, 'base64') : JSON.stringify(reply.json ?? {}),
    });
  });
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => window.picturesHarness);
  return { page, asked, close: () => context.close() };
}

const call = (page, name, ...args) => page.evaluate(([n, a]) => window.picturesHarness[n](...a), [name, args]);

test('the four searches read each collection in its own shape', async () => {
  const { page, asked, close } = await openPictures({
    '/wikipedia/w/api.php': {
      json: {
        query: {
          pages: {
            9: { title: 'Second', index: 2, extract: 'B', fullurl: 'https://en.wikipedia.org/wiki/Second' },
            4: { title: 'First page', index: 1, thumbnail: { source: 'https://upload.wikimedia.org/a.jpg' } },
          },
        },
      },
    },
    '/commons/w/api.php': {
      json: {
        query: {
          pages: {
            '-1': {
              title: 'File:Red_fox-2.JPG',
              index: 1,
              imageinfo: [{ thumburl: 'https://upload.wikimedia.org/fox.jpg', extmetadata: { Artist: { value: '<b>Jane</b>' }, LicenseShortName: { value: 'CC0' } } }],
            },
            '-2': { title: 'File:Notes.pdf', index: 2, imageinfo: [{ thumburl: 'https://upload.wikimedia.org/n.jpg' }] },
          },
        },
      },
    },
    '/nasa/search': {
      json: { collection: { items: [{ data: [{ title: 'Saturn', nasa_id: 'PIA 1', photographer: 'Cassini' }], links: [{ href: 'https://x/preview.txt', render: 'text' }, { href: 'https://x/s.jpg', render: 'image' }] }] } },
    },
    '/met/public/collection/v1/search': { json: { total: 2, objectIDs: [10, 11] } },
    '/met/public/collection/v1/objects/10': { status: 404, json: { message: 'ObjectID not found' } },
    '/met/public/collection/v1/objects/11': {
      json: { objectID: 11, isPublicDomain: true, title: 'Vase', primaryImageSmall: 'https://images.metmuseum.org/v.jpg', objectDate: '1700', medium: 'Clay', objectURL: 'https://www.metmuseum.org/art/11' },
    },
  });
  try {
    const wiki = await call(page, 'search', 'wikipedia', 'first', '');
    assert.deepEqual(wiki.map((c) => [c.title, c.url ?? null, c.sourceUrl]), [
      ['First page', 'https://upload.wikimedia.org/a.jpg', `${server.origin}/wikipedia/wiki/First%20page`],
      ['Second', null, 'https://en.wikipedia.org/wiki/Second'],
    ]);
    const commons = await call(page, 'search', 'commons', 'red fox', '');
    assert.deepEqual(commons.map((c) => [c.title, c.creator, c.license]), [['Red fox 2', 'Jane', 'CC0']]);
    const nasa = await call(page, 'search', 'nasa', 'saturn', '');
    assert.deepEqual(nasa.map((c) => [c.url, c.sourceUrl, c.creator]), [['https://x/s.jpg', 'https://images.nasa.gov/details/PIA%201', 'Cassini']]);
    const met = await call(page, 'search', 'met', 'vase', '');
    assert.deepEqual(met.map((c) => [c.title, c.extract, c.license]), [['Vase', '1700 · Clay', 'CC0 (The Met)']]);
    assert.ok(asked.includes('/met/public/collection/v1/objects/10'), 'the missing object was asked for and skipped');
  } finally {
    await close();
  }
});

test('offline-only mode asks no collection anything', async () => {
  const { page, asked, close } = await openPictures({ '/wikipedia/w/api.php': { json: {} }, '/commons/w/api.php': { json: {} } });
  try {
    const answers = await Promise.all([
      call(page, 'termPhoto', 'Red fox', '', true),
      call(page, 'studyTermCard', 'Red fox', '', true),
      call(page, 'photographForDescription', 'Mitochondrion', true),
    ]);
    assert.deepEqual(answers, [null, null, null]);
    assert.deepEqual(asked, []);
  } finally {
    await close();
  }
});

test('a picture shrinks to WebP when that is shorter, and a broken one comes back as it was', async () => {
  const { page, close } = await openPictures();
  try {
    const flat = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 400;
      c.height = 300;
      const ctx = c.getContext('2d');
      for (let i = 0; i < 400; i += 4) {
        ctx.fillStyle = `hsl(${i}, 70%, 50%)`;
        ctx.fillRect(i, 0, 4, 300);
      }
      return c.toDataURL('image/png');
    });
    const smaller = await call(page, 'recompress', flat);
    assert.ok(smaller.startsWith('data:image/webp'), smaller.slice(0, 30));
    assert.ok(smaller.length < flat.length);
    const broken = 'data:image/png;base64,AAAA';
    assert.equal(await call(page, 'recompress', broken), broken);
  } finally {
    await close();
  }
});

test('marks are drawn where the regions are, in the asked colour, and nowhere else', async () => {
  const { page, close } = await openPictures();
  try {
    const result = await page.evaluate(async () => {
      const c = document.createElement('canvas');
      c.width = 200;
      c.height = 100;
      const ctx = c.getContext('2d');
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, 200, 100);
      const marked = await window.picturesHarness.drawMarks(c.toDataURL('image/png'), [{ label: '', x: 0.25, y: 0.2, width: 0.5, height: 0.6 }], { colour: '#3b82f6', shape: 'box', weight: 0.02 });
      const img = new Image();
      img.src = marked;
      await img.decode();
      const back = document.createElement('canvas');
      back.width = img.naturalWidth;
      back.height = img.naturalHeight;
      const g = back.getContext('2d');
      g.drawImage(img, 0, 0);
      const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
      return { size: [img.naturalWidth, img.naturalHeight], edge: at(50, 50), inside: at(100, 50), outside: at(10, 10) };
    });
    assert.deepEqual(result.size, [200, 100]);
    assert.deepEqual(result.edge, [59, 130, 246, 255]);
    assert.deepEqual(result.inside, [255, 255, 255, 255]);
    assert.deepEqual(result.outside, [255, 255, 255, 255]);
  } finally {
    await close();
  }
});

test('a web photograph is read for mark-up only when its collection allows reading it across origins', async () => {
  const { page, close } = await openPictures();
  // A second origin for the photographs, a real server: one picture allows reading, one not.
  const photos = http.createServer((req, res) => {
    const open = req.url.includes('open.png');
    res.writeHead(200, { 'content-type': 'image/png', ...(open ? { 'access-control-allow-origin': '*' } : {}) });
    res.end(Buffer.from(PNG_2x2, 'base64'));
  });
  await new Promise((resolve) => photos.listen(0, '127.0.0.1', resolve));
  const other = `http://localhost:${photos.address().port}`;
  try {
    const open = await call(page, 'pictureAsData', `${other}/open.png`);
    assert.equal(open.ok, true);
    assert.ok(open.data.startsWith('data:image/png;base64,'));
    assert.deepEqual(await call(page, 'pictureAsData', `${other}/closed.png`), { ok: false, message: 'That image could not be opened.' });
  } finally {
    await close();
    photos?.close();
  }
});

test('a mask stroke on a picture shown scaled down lands under the pointer, in white', async () => {
  const { page, close } = await openPictures();
  try {
    const painted = await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 2000;
      canvas.height = 1000;
      canvas.style.cssText = 'position:absolute;left:40px;top:30px;width:500px;height:250px';
      document.body.append(canvas);
      const g = canvas.getContext('2d');
      g.fillStyle = '#000000';
      g.fillRect(0, 0, 2000, 1000);
      const box = canvas.getBoundingClientRect();
      window.picturesHarness.paintMask(canvas, box.left + 375, box.top + 50);
      const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
      // Radius: 3 % of the canvas width, 60 pixels.
      return { centre: at(1500, 200), inside: at(1500 + 55, 200), outside: at(1500 + 66, 200), corner: at(5, 5) };
    });
    assert.deepEqual(painted, { centre: [255, 255, 255, 255], inside: [255, 255, 255, 255], outside: [0, 0, 0, 255], corner: [0, 0, 0, 255] });
  } finally {
    await close();
  }
});

// ---- the image editor and the lightbox ----

const NOTHING_CAN_EDIT =
  'Nothing can edit this image right now. Marking up needs a model that can see; redrawing and enlarging need ComfyUI attached on port 8188.';

/** The desktop app's answers: the local services (ComfyUI up or down) and the editing commands. */
const desktop = (comfyui, edited = '') => ({
  replies: {
    probe_ai_services: { ollama: true, litellm: false, searxng: false, comfyui },
    describe_image_edit: 'ComfyUI redraws the whole picture from your words, keeping its layout.',
    ...(edited ? { edit_image: { dataUrl: edited } } : {}),
  },
});

/** A 400 x 200 picture in one colour, as a PNG data URL made in the page. */
const picture = (page, colour) =>
  page.evaluate((fill) => {
    const c = document.createElement('canvas');
    c.width = 400;
    c.height = 200;
    const g = c.getContext('2d');
    g.fillStyle = fill;
    g.fillRect(0, 0, 400, 200);
    return c.toDataURL('image/png');
  }, colour);

const editorState = (page) =>
  page.evaluate(() => ({
    warning: document.querySelector('.image-editor-warning')?.textContent ?? '',
    tabs: [...document.querySelectorAll('.image-editor [role="tab"]')].map((tab) => tab.textContent),
    selected: document.querySelector('.image-editor [role="tab"][aria-selected="true"]')?.textContent ?? '',
  }));

test('the editor offers what the model and ComfyUI can do, in this order', async () => {
  const cases = [
    ['no model that can see and ComfyUI stopped', 'llama3:8b', false, { warning: NOTHING_CAN_EDIT, tabs: [], selected: '' }],
    ['only ComfyUI', 'llama3:8b', true, { warning: '', tabs: ['Redraw', 'Fill in', 'Enlarge'], selected: 'Redraw' }],
    ['only a model that can see', 'llava:7b', false, { warning: '', tabs: ['Mark up'], selected: 'Mark up' }],
    ['both', 'openai/gpt-4o', true, { warning: '', tabs: ['Mark up', 'Redraw', 'Fill in', 'Enlarge'], selected: 'Mark up' }],
  ];
  for (const [name, model, comfyui, expected] of cases) {
    const { page, close } = await openPictures({}, desktop(comfyui));
    try {
      await call(page, 'mountEditor', await picture(page, '#3b82f6'), model);
      await page.waitForSelector('.image-editor');
      assert.deepEqual(await editorState(page), expected, name);
      if (expected.warning) assert.equal(await page.locator('.image-editor [role="alert"]').textContent(), NOTHING_CAN_EDIT);
    } finally {
      await close();
    }
  }
});

test('Redraw with only ComfyUI: described, waits for words, sends the picture, and hands a kept result on', async () => {
  const { page, close } = await openPictures({}, desktop(true, 'data:image/png;base64,' + PNG_2x2));
  try {
    const src = await picture(page, '#3b82f6');
    await call(page, 'mountEditor', src, 'llama3:8b');
    await page.getByText('ComfyUI redraws the whole picture from your words, keeping its layout.').waitFor();
    const run = page.locator('.image-editor-run');
    assert.equal(await run.textContent(), 'Redraw');
    assert.equal(await run.isDisabled(), true, 'nothing to redraw towards yet');
    await page.getByPlaceholder('What it should look like').fill('a red sail');
    await run.click();
    await page.getByText('Done.').waitFor();
    const sent = await page.evaluate(() => window.__bridgeCalls.filter(([cmd]) => cmd === 'edit_image').map(([, args]) => args));
    assert.deepEqual(sent, [{ mode: 'edit', prompt: 'a red sail', imageUrl: src, maskUrl: null, strength: 0.55, factor: 2 }]);
    assert.equal(await page.locator('.image-editor-picture img').getAttribute('src'), 'data:image/png;base64,' + PNG_2x2);
    await page.getByRole('button', { name: 'Back to the original' }).click();
    assert.equal(await page.locator('.image-editor-picture img').getAttribute('src'), src);
    await run.click();
    await page.getByRole('button', { name: 'Keep this' }).click();
    assert.deepEqual(await call(page, 'editorCalls'), { kept: ['data:image/png;base64,' + PNG_2x2], closed: 1 });
  } finally {
    await close();
  }
});

test('Fill in: the mask covers the picture at its own size, paints white under the pointer and clears', async () => {
  const { page, close } = await openPictures({}, desktop(true));
  try {
    await call(page, 'mountEditor', await picture(page, '#22c55e'), 'llama3:8b');
    await page.getByRole('tab', { name: 'Fill in' }).click();
    const mask = page.locator('canvas.image-editor-mask');
    await page.waitForFunction(() => document.querySelector('canvas.image-editor-mask')?.width === 400);
    const box = await mask.boundingBox();
    // One stroke across the middle, with the real pointer.
    await page.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.5);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.5, { steps: 8 });
    await page.mouse.up();
    const read = () =>
      page.evaluate(() => {
        const canvas = document.querySelector('canvas.image-editor-mask');
        const g = canvas.getContext('2d');
        const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
        return { size: [canvas.width, canvas.height], stroke: at(200, 100), above: at(200, 10), beside: at(20, 100) };
      });
    assert.deepEqual(await read(), { size: [400, 200], stroke: [255, 255, 255, 255], above: [0, 0, 0, 255], beside: [0, 0, 0, 255] });
    await page.getByRole('button', { name: 'Clear mask' }).click();
    await page.waitForFunction(() => {
      const g = document.querySelector('canvas.image-editor-mask').getContext('2d');
      return g.getImageData(200, 100, 1, 1).data[0] === 0;
    });
  } finally {
    await close();
  }
});

test('the lightbox: a kept edit changes only the lightbox, and one Escape closes the editor and the lightbox', async () => {
  const { page, close } = await openPictures({}, desktop(true, 'data:image/png;base64,' + PNG_2x2));
  try {
    const src = await picture(page, '#a855f7');
    await call(page, 'mountLightbox');
    await call(page, 'openLightbox', src, 'A purple square');
    const lightbox = page.getByRole('dialog', { name: 'A purple square' });
    await lightbox.getByRole('button', { name: 'Edit' }).click();
    await page.getByRole('dialog', { name: 'Edit image' }).waitFor();
    assert.equal((await editorState(page)).selected, 'Redraw', 'the chosen model cannot see: ComfyUI first');
    await page.getByPlaceholder('What it should look like').fill('snow');
    await page.locator('.image-editor-run').click();
    await page.getByRole('button', { name: 'Keep this' }).click();
    await page.getByRole('dialog', { name: 'Edit image' }).waitFor({ state: 'detached' });
    assert.equal(await lightbox.locator('img').getAttribute('src'), 'data:image/png;base64,' + PNG_2x2);

    await lightbox.getByRole('button', { name: 'Edit' }).click();
    await page.getByRole('dialog', { name: 'Edit image' }).waitFor();
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelectorAll('[role="dialog"]').length === 0);

    // Opened again, the picture is the page's own: the kept edit lived in the lightbox only.
    await call(page, 'openLightbox', src, 'A purple square');
    assert.equal(await page.getByRole('dialog', { name: 'A purple square' }).locator('img').getAttribute('src'), src);
  } finally {
    await close();
  }
});
