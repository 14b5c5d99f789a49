// Pictures benchmark, in headless Chromium on the pictures' test page:
// 1. twelve generated-picture blocks whose pictures sit in the page's cache, mounted after a
//    reload, to the frame where every picture is drawn, beside twelve plain <img> elements with
//    the same data URLs (target: at most 1.5x), and the longest task while they mount (target:
//    none over 50 ms);
// 2. mask strokes in the editor on a 6144 x 4096 picture shown scaled down: the 95th-percentile
//    time per stroke (target under 16 ms);
// 3. marks for five regions drawn and exported, beside drawing and exporting the bare picture
//    (target: at most 1.2x).
// Usage: node pictures.mjs [runs, default 3]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, serveDir } from '../../tests/browser/lib/harness.mjs';
import { buildTestPage } from '../../tests/browser/lib/lesson_harness.mjs';

const runs = Math.max(1, Number(process.argv[2] ?? 3));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pictures-bench-'));
await buildTestPage('src/pictures/testing', dir);
const server = await serveDir(dir);
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => window.picturesHarness);

  // Twelve distinct 768 x 512 pictures, as ComfyUI makes them, put into the cache.
  const urls = await page.evaluate(async () => {
    const out = [];
    for (let i = 0; i < 12; i += 1) {
      const c = document.createElement('canvas');
      c.width = 768;
      c.height = 512;
      const g = c.getContext('2d');
      const data = g.createImageData(768, 512);
      for (let k = 0; k < data.data.length; k += 1) data.data[k] = (k & 3) === 3 ? 255 : ((k + i * 7919) * 2654435761) % 251;
      g.putImageData(data, 0, 0);
      const url = c.toDataURL('image/webp', 0.8);
      await window.picturesHarness.cachePicture(`picture ${i}`, url);
      out.push(url);
    }
    return out;
  });

  const figures = [];
  const plain = [];
  const longest = [];
  for (let r = 0; r < runs; r += 1) {
    await page.reload();
    await page.waitForFunction(() => window.picturesHarness);
    await page.evaluate(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask' });
    });
    figures.push(await page.evaluate(() => window.picturesHarness.mountFigures(Array.from({ length: 12 }, (_, i) => `picture ${i}`))));
    longest.push(await page.evaluate(() => Math.max(0, ...window.__longTasks)));
    await page.reload();
    await page.waitForFunction(() => window.picturesHarness);
    plain.push(await page.evaluate((u) => window.picturesHarness.mountImages(u), urls));
  }
  const ratio = median(figures) / median(plain);
  console.log('pictures: twelve cached picture blocks after a reload');
  console.log(`  blocks ${fmt(median(figures))}, plain images ${fmt(median(plain))}, ratio ${ratio.toFixed(2)}x (target <= 1.5x) ${ratio <= 1.5 ? 'met' : 'MISSED'}`);
  const task = Math.max(...longest);
  console.log(`  longest task ${fmt(task)} (target <= 50 ms) ${task <= 50 ? 'met' : 'MISSED'}`);

  const strokes = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 6144;
    canvas.height = 4096;
    canvas.style.width = '900px';
    canvas.style.height = '600px';
    document.body.append(canvas);
    const g = canvas.getContext('2d');
    g.fillStyle = '#000';
    g.fillRect(0, 0, 6144, 4096);
    const box = canvas.getBoundingClientRect();
    const times = [];
    for (let i = 0; i < 200; i += 1) {
      const t = performance.now();
      window.picturesHarness.paintMask(canvas, box.left + (i * 4.3) % 900, box.top + 100 + (i % 40) * 10);
      g.getImageData(0, 0, 1, 1); // the stroke is drawn, not only queued
      times.push(performance.now() - t);
    }
    canvas.remove();
    return times;
  });
  const stroke = p95(strokes);
  console.log('pictures: mask strokes on a 6144 x 4096 picture');
  console.log(`  p95 per stroke ${fmt(stroke)} (target < 16 ms) ${stroke < 16 ? 'met' : 'MISSED'}`);

  const marks = await page.evaluate(async (rounds) => {
    const c = document.createElement('canvas');
    c.width = 1536;
    c.height = 1024;
    const g = c.getContext('2d');
    const data = g.createImageData(1536, 1024);
    for (let k = 0; k < data.data.length; k += 1) data.data[k] = (k & 3) === 3 ? 255 : (k * 2654435761) % 251;
    g.putImageData(data, 0, 0);
    const src = c.toDataURL('image/png');
    const regions = Array.from({ length: 5 }, (_, i) => ({ label: `part ${i + 1}`, x: 0.1 + i * 0.15, y: 0.2, width: 0.12, height: 0.3 }));
    const style = { colour: '#ef4444', shape: 'circle', weight: 0.006 };
    const bare = async () => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const k = document.createElement('canvas');
      k.width = img.naturalWidth;
      k.height = img.naturalHeight;
      k.getContext('2d').drawImage(img, 0, 0);
      return k.toDataURL('image/png');
    };
    const time = async (work) => {
      const t = performance.now();
      await work();
      return performance.now() - t;
    };
    const marked = [];
    const plainTimes = [];
    for (let i = 0; i < rounds; i += 1) {
      plainTimes.push(await time(bare));
      marked.push(await time(() => window.picturesHarness.drawMarks(src, regions, style)));
    }
    return { marked, plain: plainTimes };
  }, Math.max(5, runs * 2));
  const marksRatio = median(marks.marked) / median(marks.plain);
  console.log('pictures: five marks drawn and exported');
  console.log(`  marked ${fmt(median(marks.marked))}, bare ${fmt(median(marks.plain))}, ratio ${marksRatio.toFixed(2)}x (target <= 1.2x) ${marksRatio <= 1.2 ? 'met' : 'MISSED'}`);
} finally {
  await browser.close().catch(() => {});
  await server.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
