// Study editor benchmark, in headless Chromium on a page of its own: one key typed into the study
// window's editor (the word count and the unsaved check included) until the frame after it, on a
// 20,000-word document (target: p95 under 16 ms; a bare TipTap editor on it is shown beside) and
// on a 100,000-word document beside the same key in a bare TipTap editor on the same document in
// the same run (target: p95 at most 1.5x).
// Usage: node study_keys.mjs [keys per editor, default 80]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, serveDir } from '../../tests/browser/lib/harness.mjs';
import { buildTestPage } from '../../tests/browser/lib/lesson_harness.mjs';

const keys = Math.max(20, Number(process.argv[2] ?? 80));
const p = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'study-keys-'));
let server;
let browser;
const results = {};
try {
  await buildTestPage('src/library/views/study/testing', dir);
  server = await serveDir(dir);
  browser = await launchChromium();
  const run = async (editor, words) => {
    const page = await browser.newPage({ viewport: { width: 1200, height: 860 } });
    await page.goto(`${server.origin}/index.html`);
    await page.waitForFunction(() => !!window.studyEditorHarness);
    await page.evaluate(([e, w]) => window.studyEditorHarness[e](w), [editor, words]);
    await page.evaluate(() => window.studyEditorHarness.arm());
    // A few keys first, so both editors are warm.
    for (let i = 0; i < keys + 10; i += 1) {
      await page.keyboard.type(i % 6 === 5 ? ' ' : 'a');
      await page.waitForFunction((n) => window.studyEditorHarness.times().length >= n, i + 1, { polling: 5 });
    }
    const times = (await page.evaluate(() => window.studyEditorHarness.times())).slice(10);
    await page.close();
    return { median: p(times, 0.5), p95: p(times, 0.95) };
  };
  results.bare20 = await run('bare', 20_000);
  results.study20 = await run('study', 20_000);
  results.bare100 = await run('bare', 100_000);
  results.study100 = await run('study', 100_000);
} finally {
  await browser?.close();
  await server?.close();
  fs.rmSync(dir, { recursive: true, force: true });
}

const { bare20, study20, study100, bare100 } = results;
console.log(`Study editor: one key to the frame after it, ${keys} keys per editor (median, p95)`);
console.log(`  20,000 words, bare TipTap (for comparison): ${fmt(bare20.median)}, ${fmt(bare20.p95)}`);
console.log(`  20,000 words, study editor: ${fmt(study20.median)}, ${fmt(study20.p95)} (target p95 under 16 ms) ${study20.p95 < 16 ? 'met' : 'MISSED'}`);
console.log(`  100,000 words, bare TipTap (floor): ${fmt(bare100.median)}, ${fmt(bare100.p95)}`);
console.log(`  100,000 words, study editor: ${fmt(study100.median)}, ${fmt(study100.p95)}`);
console.log(`  ratio of p95: ${(study100.p95 / bare100.p95).toFixed(2)}x (target at most 1.5x) ${study100.p95 <= 1.5 * bare100.p95 ? 'met' : 'MISSED'}`);
