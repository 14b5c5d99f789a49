// Search palette benchmark: a library of 500 courses of 6 modules (about 8 KB each) and 300
// ten-message chats; a six-letter query typed into the search palette key by key. Each
// keystroke is timed from its key-down to the frame after the rows are drawn (median and 95th
// percentile over several rounds), beside the floor: one indexOf of the same prefix over the
// same texts, lower-cased beforehand. Runs in headless Chromium on the palette alone and, when
// the program is built, in the real window through WebDriver with real key presses.
// Usage: node search_palette.mjs [rounds, default 5]
import fs from 'node:fs';
import { lessonHarness } from '../../tests/browser/lib/lesson_harness.mjs';
import { launchChromium, serveDir } from '../../tests/browser/lib/harness.mjs';

const ROUNDS = Math.max(1, Number(process.argv[2] ?? 5));
const QUERY = 'salini';
const LIBRARY = { courses: 500, modules: 6, moduleBytes: 8 * 1024, chats: 300, chatMessages: 10 };
const TARGET_P95_MS = 100;

// ---- in the page ----

/** Builds the library in the page (deterministic text) and keeps its lower-cased texts for the floor. */
function seedLibrary(spec) {
  const words = (
    'tide moon harbour ebb flood current estuary salinity wave shore gravity orbit lunar solar spring neap basin delta reef coast ' +
    'bread yeast gluten crumb proof oven flour water salt crust river valley glacier granite basalt pressure density volume energy'
  ).split(' ');
  let seed = 7;
  const rnd = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
  const sentence = () => {
    const n = 8 + Math.floor(rnd() * 10);
    const out = [];
    for (let i = 0; i < n; i++) out.push(words[Math.floor(rnd() * words.length)]);
    const s = out.join(' ');
    return s[0].toUpperCase() + s.slice(1) + '. ';
  };
  const text = (bytes) => {
    let t = '';
    while (t.length < bytes) t += sentence();
    return t;
  };
  const courses = [];
  for (let c = 0; c < spec.courses; c++) {
    const modules = [];
    for (let m = 1; m <= spec.modules; m++) {
      modules.push({ number: m, title: `${words[(c + m) % words.length]} part ${m}`, messages: [{ id: `a${c}-${m}`, role: 'assistant', content: text(spec.moduleBytes) }] });
    }
    courses.push({ id: `course-${c}`, topic: `Topic ${c}`, modules, plan: null, expanded: false, presetStyle: '', presetDepth: '', updatedAt: c });
  }
  const chats = [];
  for (let h = 0; h < spec.chats; h++) {
    const messages = [];
    for (let k = 0; k < spec.chatMessages; k++) messages.push({ id: `c${h}-${k}`, role: k % 2 ? 'assistant' : 'user', content: text(k % 2 ? 600 : 120) });
    chats.push({ id: `chat-${h}`, title: `Chat ${h}`, updatedAt: h, messages });
  }
  const lowered = [];
  for (const c of courses) for (const m of c.modules) lowered.push(m.messages.map((x) => x.content).join('\n\n').replace(/\s+/g, ' ').toLowerCase());
  for (const h of chats) lowered.push(h.messages.map((x) => x.content).join('\n\n').replace(/\s+/g, ' ').toLowerCase());
  window.__bench = { courses, chats, lowered, latencies: [], built: [] };
  let bytes = 0;
  for (const t of lowered) bytes += t.length;
  return bytes;
}

/** Times each keystroke from key-down to the frame after its rows are drawn. */
function instrument() {
  let down = 0;
  window.addEventListener('keydown', () => (down = performance.now()), true);
  window.addEventListener('input', () => {
    const start = down;
    // React has drawn the rows by the time the event reaches the window.
    window.__bench.built.push(performance.now() - start);
    requestAnimationFrame(() => setTimeout(() => window.__bench.latencies.push(performance.now() - start), 0));
  });
}

/** The floor: one indexOf of each prefix over the pre-lowered texts. */
function floorTimes(query) {
  const out = [];
  for (let n = 1; n <= query.length; n++) {
    const q = query.slice(0, n);
    const start = performance.now();
    let found = 0;
    for (const t of window.__bench.lowered) if (t.indexOf(q) >= 0) found++;
    out.push(performance.now() - start + found * 0);
  }
  return out;
}

// ---- figures ----

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const f1 = (x) => x.toFixed(1);

function report(name, latencies, floors, first, built) {
  const med = quantile(latencies, 0.5);
  const p95 = quantile(latencies, 0.95);
  const floorMed = quantile(floors, 0.5);
  console.log(
    `  ${name}: keystroke to rows painted median ${f1(med)} ms, 95th percentile ${f1(p95)} ms over ${latencies.length} keystrokes ` +
      `(first keystroke of the first round, texts not yet prepared: ${f1(first)} ms); floor median ${f1(floorMed)} ms; ` +
      `ratio ${f1(med / Math.max(floorMed, 0.01))}x; rows built (search and render, before the frame) median ${f1(quantile(built, 0.5))} ms, ` +
      `95th percentile ${f1(quantile(built, 0.95))} ms; target 95th percentile under ${TARGET_P95_MS} ms — ${p95 < TARGET_P95_MS ? 'met' : 'missed'}`,
  );
}

// ---- headless Chromium ----

async function inChromium() {
  const harness = await lessonHarness();
  const server = await serveDir(harness.dir);
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 850 } });
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => window.lessonHarness);
    const bytes = await page.evaluate(seedLibrary, LIBRARY);
    console.log(`search palette: ${(bytes / 1024 / 1024).toFixed(1)} MB of lesson and chat text, query "${QUERY}" typed key by key, ${ROUNDS} rounds`);
    await page.evaluate(instrument);
    await page.evaluate(() => window.lessonHarness.palette(window.__bench.courses, window.__bench.chats));
    const input = page.locator('.palette-input');
    await input.focus();
    const latencies = [];
    let first = 0;
    for (let round = 0; round < ROUNDS; round++) {
      await input.fill('');
      await page.evaluate(() => (window.__bench.latencies = []));
      await page.evaluate(() => (window.__bench.built = []));
      for (const ch of QUERY) {
        const before = await page.evaluate(() => window.__bench.latencies.length);
        await page.keyboard.press(ch);
        await page.waitForFunction((n) => window.__bench.latencies.length > n, before);
      }
      const times = await page.evaluate(() => window.__bench.latencies);
      await page.evaluate((r) => (window.__bench.builtAll = [...(window.__bench.builtAll ?? []), ...window.__bench.built.filter((_, i) => r > 0 || i !== 1)]), round);
      if (process.env.BENCH_VERBOSE) console.log(`  round ${round + 1}: ${times.map(f1).join(", ")} ms`);
      if (round === 0) first = times[1];
      latencies.push(...(round === 0 ? times.filter((_, i) => i !== 1) : times));
    }
    const rows = await page.evaluate(() => document.querySelectorAll('.palette-row').length);
    const floors = [];
    for (let i = 0; i < ROUNDS; i++) floors.push(...(await page.evaluate(floorTimes, QUERY)));
    console.log(`  ${rows} rows for the whole query`);
    const built = (await page.evaluate(() => window.__bench.builtAll)) ?? [];
    report('headless Chromium', latencies, floors, first, built);
  } finally {
    await browser.close();
    await server.close();
    harness.cleanup();
  }
}

// ---- the real window ----

async function inRealWindow() {
  const { startApp, waitFor, binaryPath } = await import('../../tests/e2e/lib/harness.mjs');
  if (!fs.existsSync(binaryPath)) {
    console.log('  real window: not run (the program is not built)');
    return;
  }
  const { Key } = await import('../../tests/e2e/node_modules/selenium-webdriver/index.js');
  const app = await startApp({ env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' }, sessionTimeoutMs: 120000 });
  try {
    const { driver } = app;
    await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__ && !!document.querySelector("[role=tab][data-tab-id]")'), 30000, 'the learning window');
    await driver.executeScript('await window.__TESSELLON_TEST__.ready()');
    await driver.executeScript(`(${seedLibrary.toString()})(arguments[0])`, LIBRARY);
    await driver.executeScript('window.__TESSELLON_TEST__.update_workspace((ws) => ({ ...ws, courses: window.__bench.courses, generalChats: window.__bench.chats }))');
    await driver.executeScript(`(${instrument.toString()})()`);
    await driver.executeScript("document.querySelector('.main-header-title')?.click()");
    await driver.actions({ async: true }).keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys('f').keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
    await waitFor(() => driver.executeScript("return document.activeElement?.classList.contains('palette-input')"), 10000, 'the search palette');
    const latencies = [];
    let first = 0;
    for (let round = 0; round < ROUNDS; round++) {
      const field = await driver.switchTo().activeElement();
      await driver.executeScript('window.__bench.latencies = []; window.__bench.built = []');
      if (round > 0) {
        await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
        await waitFor(() => driver.executeScript('return window.__bench.latencies.length === 1'), 10000, 'the cleared query');
        await driver.executeScript('window.__bench.latencies = []; window.__bench.built = []');
      }
      for (const ch of QUERY) {
        const before = await driver.executeScript('return window.__bench.latencies.length');
        await driver.actions({ async: true }).sendKeys(ch).perform();
        await waitFor(() => driver.executeScript('return window.__bench.latencies.length > arguments[0]', before), 30000, 'the rows');
      }
      const times = await driver.executeScript('return window.__bench.latencies');
      await driver.executeScript('window.__bench.builtAll = [...(window.__bench.builtAll ?? []), ...window.__bench.built.filter((_, i) => arguments[0] > 0 || i !== 1)]', round);
      if (round === 0) first = times[1];
      latencies.push(...(round === 0 ? times.filter((_, i) => i !== 1) : times));
    }
    const floors = [];
    for (let i = 0; i < ROUNDS; i++) floors.push(...(await driver.executeScript(`return (${floorTimes.toString()})(arguments[0])`, QUERY)));
    const built = (await driver.executeScript('return window.__bench.builtAll')) ?? [];
    report('real window', latencies, floors, first, built);
  } finally {
    await app.stop();
  }
}

await inChromium();
await inRealWindow();
