import test from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startBrowser } from './lib/harness.mjs';

// Wallpapers on real canvases and the surface editor over stand-in regions, through the page's
// automation fixture, outside the desktop shell (the local-storage mirror is the store).

async function open(t, viewport = { width: 1000, height: 500 }) {
  const session = await startBrowser(t);
  const context = await session.newContext({ viewport });
  await context.addInitScript(() => {
    window.__TESSELLON_AUTOMATION__ = true;
  });
  const page = await openPage(context);
  await page.waitForFunction(() => !!window.__TESSELLON_SURFACES__);
  return page;
}

/** A PNG file drawn in the page: a smooth gradient, random noise or two colours side by side. */
const PICTURE = `(kind, width, height) => {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const c = canvas.getContext('2d');
  if (kind === 'noise') {
    const data = c.createImageData(width, height);
    for (let i = 0; i < data.data.length; i += 1) data.data[i] = (i & 3) === 3 ? 255 : Math.random() * 256;
    c.putImageData(data, 0, 0);
  } else if (kind === 'halves') {
    c.fillStyle = '#ff0000';
    c.fillRect(0, 0, width / 2, height);
    c.fillStyle = '#0000ff';
    c.fillRect(width / 2, 0, width / 2, height);
  } else {
    const g = c.createLinearGradient(0, 0, width, height);
    g.addColorStop(0, '#1e3a8a');
    g.addColorStop(1, '#f5f5f0');
    c.fillStyle = g;
    c.fillRect(0, 0, width, height);
  }
  return new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
}`;

test('a wallpaper is scaled to 2560 pixels at most, and a noise image too detailed to store is refused', async (t) => {
  const page = await open(t);
  const processed = await page.evaluate(async ([picture]) => {
    const draw = eval(picture);
    const big = await window.__TESSELLON_SURFACES__.process(await draw('gradient', 6000, 3000));
    const small = await window.__TESSELLON_SURFACES__.process(await draw('gradient', 800, 600));
    return { big, small };
  }, [PICTURE]);
  assert.deepEqual({ ...processed.big, bytes: undefined }, { ok: true, width: 2560, height: 1280, bytes: undefined, head: 'data:image/jpeg;base64,' });
  assert.ok(processed.big.bytes <= 1_400_000);
  assert.deepEqual([processed.small.width, processed.small.height], [800, 600]);

  const refused = await page.evaluate(async ([picture]) => {
    const draw = eval(picture);
    const fixture = window.__TESSELLON_SURFACES__;
    await fixture.save({ wallpaper: 'data:image/jpeg;base64,OLD', regions: {} });
    const message = await fixture.choose(await draw('noise', 2560, 2560));
    return { message, wallpaper: fixture.current().wallpaper };
  }, [PICTURE]);
  assert.deepEqual(refused, { message: 'That image is too detailed to store. Try a smaller one.', wallpaper: 'data:image/jpeg;base64,OLD' });
});

test('the colour under a region is the wallpaper placed to cover the window, veiled by the dim', async (t) => {
  const page = await open(t);
  const samples = await page.evaluate(async ([picture]) => {
    const blob = await eval(picture)('halves', 200, 100);
    const url = await new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.readAsDataURL(blob);
    });
    const sample = window.__TESSELLON_SURFACES__.sample;
    const viewport = { width: 1000, height: 500 };
    return [
      await sample(url, { left: 0, top: 0, width: 400, height: 500 }, viewport, 0),
      await sample(url, { left: 600, top: 100, width: 300, height: 200 }, viewport, 0.5),
      // The window is taller than the picture's shape: it is cropped at the sides.
      await sample(url, { left: 0, top: 0, width: 100, height: 100 }, { width: 200, height: 400 }, 0),
      await sample(url, { left: 0, top: 0, width: 0, height: 100 }, viewport, 0),
    ];
  }, [PICTURE]);
  assert.deepEqual(samples, [{ r: 255, g: 0, b: 0 }, { r: 0, g: 0, b: 128 }, { r: 255, g: 0, b: 0 }, null]);
});

test('a mirror write the local storage refuses is made again without the wallpaper', async (t) => {
  const page = await open(t);
  const mirror = await page.evaluate(async () => {
    // Fill the storage until a wallpaper no longer fits beside what is there.
    const filler = 'x'.repeat(500_000);
    for (let i = 0; ; i += 1) {
      try {
        localStorage.setItem(`filler-${i}`, filler);
      } catch {
        break;
      }
    }
    const wallpaper = `data:image/jpeg;base64,${'A'.repeat(1_300_000)}`;
    const saved = await window.__TESSELLON_SURFACES__.save({ wallpaper, regions: { lesson: { treatment: 'translucent', opacity: 0.5 } } });
    const stored = JSON.parse(localStorage.getItem('quillmoor-surfaces'));
    return { kept: saved.wallpaper === wallpaper && window.__TESSELLON_SURFACES__.current().wallpaper === wallpaper, stored };
  });
  assert.equal(mirror.kept, true, 'the window keeps the wallpaper');
  assert.equal(mirror.stored.wallpaper, null);
  assert.deepEqual(mirror.stored.regions.lesson, { treatment: 'translucent', opacity: 0.5 });
});

test('the editor outlines the regions on screen, follows a resize, names the missing ones and closes on Escape', async (t) => {
  const page = await open(t);
  await page.evaluate(() =>
    window.__TESSELLON_SURFACES__.mount(
      [
        { className: 'app-sidebar', style: { left: '0px', top: '0px', width: '200px', height: '100%' } },
        { className: 'browser-tabs', style: { left: '200px', top: '0px', width: '50%', height: '32px' } },
        { className: 'lesson-scroll', style: { left: '200px', top: '40px', width: '50%', height: '300px' } },
        // Too narrow to place.
        { className: 'sources-rail', style: { left: '900px', top: '40px', width: '6px', height: '300px' } },
        { className: 'app-form', style: { left: '200px', top: '400px', width: '50%', height: '60px' } },
      ],
      {},
    ),
  );
  const editor = page.getByRole('dialog', { name: 'Surface editor' });
  await editor.waitFor();
  // Each outline sits exactly over the first element of its region (the window's own, where it has one).
  const outlines = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('.surface-outline')].map((b) => {
        const selector = { sidebar: '.app-sidebar', tabstrip: '.browser-tabs', lesson: '.lesson-scroll', composer: '.app-form' }[b.dataset.region];
        const own = document.querySelector(selector).getBoundingClientRect();
        const box = b.getBoundingClientRect();
        return [b.dataset.region, Math.round(box.width) === Math.round(own.width) && Math.round(box.left) === Math.round(own.left), Math.round(box.width)];
      }),
    );
  const before = await outlines();
  assert.deepEqual(before.map(([r, over]) => [r, over]), [['sidebar', true], ['tabstrip', true], ['lesson', true], ['composer', true]]);
  assert.equal(
    await editor.locator('.surface-editor-missing').textContent(),
    'Not on screen right now: Study-terms rail, Sources rail. Open a lesson to place them.',
  );
  assert.equal(await editor.locator('.surface-editor-title').textContent(), 'Pick a region');

  await page.setViewportSize({ width: 1200, height: 500 });
  const lesson_width = before.find(([r]) => r === 'lesson')[2];
  await page.waitForFunction((w) => Math.round(document.querySelector('.surface-outline[data-region="lesson"]').getBoundingClientRect().width) > w, lesson_width);
  assert.deepEqual((await outlines()).map(([r, over]) => [r, over]), [['sidebar', true], ['tabstrip', true], ['lesson', true], ['composer', true]]);

  await editor.locator('.surface-outline[data-region="lesson"]').click();
  assert.equal(await editor.locator('.surface-editor-title').textContent(), 'Lesson column');
  await page.keyboard.press('Escape');
  await editor.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => window.__TESSELLON_SURFACES__.closed()), true);
});
