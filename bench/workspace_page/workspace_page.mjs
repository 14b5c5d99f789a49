// Workspace window page benchmark:
// 1. A folder of 10,000 entries opened in the explorer, from the listing's reply to the frame
//    after its rows are painted, in headless Chromium with a stand-in shell; beside it the floor,
//    the same names painted as a plain list in the same page. Target: within 2× of the floor.
// 2. A query's ranking and previews over a full 4,000-excerpt index of 768-dimension vectors
//    (the embedding call excluded), in Node on the page's own code. Target: within one frame (16 ms).
// Usage: node workspace_page.mjs [runs, default 7]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchChromium, serveDir } from '../../tests/browser/lib/harness.mjs';

const RUNS = Math.max(1, Number(process.argv[2] ?? 7));
const ENTRIES = 10_000;
const EXCERPTS = 4_000;
const DIMS = 768;
const TREE_RATIO_TARGET = 2;
const RANK_TARGET_MS = 16;
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function shell(entries) {
  let release;
  const listed = new Promise((resolve) => {
    release = resolve;
  });
  window.__releaseListing = () => {
    window.__released = performance.now();
    release();
  };
  const names = Array.from({ length: entries }, (_, i) => ({ name: `file-${i}.ts`, path: `file-${i}.ts`, isDir: false, size: i, skipped: false }));
  window.__names = names;
  Object.defineProperty(window, '__TESSELLON__', {
    value: Object.freeze({
      windowLabel: 'tessellon-workspace',
      invoke: (cmd) => {
        if (cmd === 'dev_mode_status') return Promise.resolve({ armed: true, root: '/bench', trusted: [], allow: [], deny: [], autoApplyWrites: false });
        if (cmd === 'list_workspace_dir') return listed.then(() => names);
        return Promise.resolve(null);
      },
      on: () => () => {},
    }),
  });
}

const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now()))));

async function tree_run(browser, origin) {
  const context = await browser.newContext({ baseURL: origin, viewport: { width: 1280, height: 860 } });
  await context.addInitScript(shell, ENTRIES);
  const page = await context.newPage();
  await page.goto('/?mode=workspace');
  await page.waitForSelector('.ws-tree');
  const tree = await page.evaluate(async (count) => {
    window.__releaseListing();
    await new Promise((resolve) => {
      const look = () => (document.querySelectorAll('.ws-tree-row').length === count ? resolve() : requestAnimationFrame(look));
      look();
    });
    const done = await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now()))));
    return done - window.__released;
  }, ENTRIES);
  const floor = await page.evaluate(async (paint) => {
    const start = performance.now();
    const list = document.createElement('ul');
    for (const entry of window.__names) {
      const row = document.createElement('li');
      row.textContent = entry.name;
      list.append(row);
    }
    document.body.append(list);
    // eslint-disable-next-line no-new-func
    const done = await new Function(`return (${paint})()`)();
    list.remove();
    return done - start;
  }, painted.toString());
  await context.close();
  return { tree, floor };
}

async function ranking() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-bench-index-'));
  const out = path.join(dir, 'code_index.mjs');
  execFileSync(path.join(repo, 'web', 'node_modules', '.bin', 'esbuild'), [
    path.join(repo, 'web', 'src', 'workspace', 'code_index.ts'), '--bundle', '--format=esm', '--platform=node', `--outfile=${out}`, '--log-level=error',
  ]);
  const { rank_hits } = await import(pathToFileURL(out).href);
  fs.rmSync(dir, { recursive: true, force: true });
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) - 0.5;
  const vector = () => Array.from({ length: DIMS }, random);
  const text = (i) => Array.from({ length: 40 }, (_, line) => `const value_${i}_${line} = handle_login(session, token_${line});`).join('\n');
  const entries = Array.from({ length: EXCERPTS }, (_, i) => ({
    item: { path: `src/file-${i % 1200}.ts`, startLine: 1 + (i % 5) * 40, endLine: 40 + (i % 5) * 40, text: text(i) },
    vector: vector(),
  }));
  const query = vector();
  // Every excerpt scores at least the minimum, so every file keeps a hit and previews are made.
  const near = entries[0].vector.map((v, i) => v * 0.9 + query[i] * 0.1);
  const times = [];
  for (let run = 0; run < RUNS * 3; run += 1) {
    const start = performance.now();
    rank_hits(entries, near, 'where is the login session token handled');
    times.push(performance.now() - start);
  }
  return times;
}

const server = await serveDir();
const browser = await launchChromium();
try {
  const runs = [];
  for (let i = 0; i < RUNS; i += 1) runs.push(await tree_run(browser, server.origin));
  const tree = median(runs.map((r) => r.tree));
  const floor = median(runs.map((r) => r.floor));
  const ratio = tree / floor;
  console.log(`workspace explorer: ${ENTRIES} entries painted in ${tree.toFixed(1)} ms (median of ${RUNS}); plain list ${floor.toFixed(1)} ms; ratio ${ratio.toFixed(2)} (target ≤ ${TREE_RATIO_TARGET}) ${ratio <= TREE_RATIO_TARGET ? 'met' : 'MISSED'}`);
} finally {
  await browser.close();
  await server.close();
}
const times = await ranking();
const rank = median(times);
console.log(`workspace search: ranking and previews over ${EXCERPTS} excerpts in ${rank.toFixed(2)} ms median, ${Math.max(...times).toFixed(2)} ms worst (target ≤ ${RANK_TARGET_MS}) ${rank <= RANK_TARGET_MS ? 'met' : 'MISSED'}`);
