// Settings window and app tour benchmark, in headless Chromium on the page's automation fixture:
// 1. From a press on the settings opener to the frame after the General tab is painted, with
//    200 items in the recycle bin (median and worst of several runs); target under 100 ms.
// 2. Frames per second while a 57 KB lesson scrolls with the tour showing (measured again on
//    every scroll) against the same scroll without it; target at least 0.95 of it.
// Usage: node settings_window.mjs [runs, default 7]
import { launchChromium, serveDir } from '../../tests/browser/lib/harness.mjs';

const RUNS = Math.max(1, Number(process.argv[2] ?? 7));
const OPEN_TARGET_MS = 100;
const FPS_RATIO_TARGET = 0.95;
const DAY = 24 * 60 * 60 * 1000;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function trash(count) {
  const now = Date.now();
  return Array.from({ length: count }, (_, i) => ({
    id: `t${i}`,
    kind: i % 3 === 0 ? 'course' : i % 3 === 1 ? 'module' : 'chat',
    label: `Deleted item ${i}`,
    deletedAt: now - (i % 29) * DAY,
    restoreIndex: 0,
    payload: { id: `p${i}`, topic: `Topic ${i}`, modules: [] },
    parentTopic: i % 3 === 1 ? `Topic ${i % 30}` : undefined,
  }));
}

function lesson(bytes) {
  const sentence = 'The tide rises twice a day as the moon pulls the sea towards it and the earth turns beneath. ';
  const paragraphs = [];
  let size = 0;
  while (size < bytes) {
    const p = sentence.repeat(6).trim();
    paragraphs.push(p);
    size += p.length + 2;
  }
  return paragraphs.join('\n\n');
}

async function page_in(browser, origin) {
  const context = await browser.newContext({ baseURL: origin, viewport: { width: 1280, height: 800 } });
  await context.addInitScript(() => {
    window.__TESSELLON_AUTOMATION__ = true;
  });
  const page = await context.newPage();
  await page.goto('/');
  await page.waitForFunction(() => !!window.__TESSELLON_SETTINGS__);
  return page;
}

async function open_times(browser, origin) {
  const page = await page_in(browser, origin);
  const times = [];
  for (let run = 0; run < RUNS + 1; run += 1) {
    await page.evaluate((items) => window.__TESSELLON_SETTINGS__.mount_settings('general', ['llama3'], items), trash(200));
    const ms = await page.evaluate(
      () =>
        new Promise((done) => {
          const opener = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Open settings');
          const start = performance.now();
          opener.click();
          const wait = () => {
            if (document.querySelectorAll('.settings-trash-item').length === 200) requestAnimationFrame(() => done(performance.now() - start));
            else requestAnimationFrame(wait);
          };
          wait();
        }),
    );
    await page.keyboard.press('Escape');
    if (run > 0) times.push(ms); // the first opening loads the code
  }
  await page.context().close();
  return times;
}

async function scroll_fps(browser, origin, tour) {
  const page = await page_in(browser, origin);
  await page.evaluate(([text, on]) => window.__TESSELLON_SETTINGS__.mount_tour(100, 100, text, on), [lesson(57 * 1024), tour]);
  const fps = await page.evaluate(
    () =>
      new Promise((done) => {
        const max = document.documentElement.scrollHeight - innerHeight;
        let frames = 0;
        const start = performance.now();
        const step = () => {
          frames += 1;
          window.scrollTo(0, Math.min(max, frames * 12));
          if (window.scrollY < max && performance.now() - start < 4000) requestAnimationFrame(step);
          else done((frames * 1000) / (performance.now() - start));
        };
        requestAnimationFrame(step);
      }),
  );
  await page.context().close();
  return fps;
}

const server = await serveDir();
const browser = await launchChromium();
try {
  const times = await open_times(browser, server.origin);
  const open_median = median(times);
  console.log(`settings window: press to General painted (200 bin items): median ${open_median.toFixed(1)} ms, worst ${Math.max(...times).toFixed(1)} ms over ${times.length} runs (target under ${OPEN_TARGET_MS} ms${open_median < OPEN_TARGET_MS ? ', met' : ', MISSED'})`);
  const with_tour = [];
  const without = [];
  for (let run = 0; run < Math.max(3, Math.ceil(RUNS / 2)); run += 1) {
    without.push(await scroll_fps(browser, server.origin, false));
    with_tour.push(await scroll_fps(browser, server.origin, true));
  }
  const ratio = median(with_tour) / median(without);
  console.log(`app tour: scrolling a 57 KB lesson: ${median(with_tour).toFixed(1)} fps with the tour, ${median(without).toFixed(1)} fps without (ratio ${ratio.toFixed(3)}, target at least ${FPS_RATIO_TARGET}${ratio >= FPS_RATIO_TARGET ? ', met' : ', MISSED'})`);
} finally {
  await browser.close();
  await server.close();
}
