// Surfaces benchmark, in headless Chromium on the built page: the learner drags "Panel opacity"
// of a translucent lesson in the surface editor, one value per frame from 0 to 100, with a
// wallpaper at the 1,400,000-character limit and, as the floor of the same run, without one;
// the 95th-percentile frame time of each (target under 16 ms) and their ratio. Then "Your
// study" opened on the search palette benchmark's 500 courses, to the frame that paints it
// (target under 100 ms).
// Usage: node surfaces.mjs [runs, default 3]
import { launchChromium, serveDir } from '../../tests/browser/lib/harness.mjs';

const runs = Math.max(1, Number(process.argv[2] ?? 3));
const LIMIT = 1_400_000;

const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

/** A JPEG data URL just under the limit: noise, grown until the stored size nears it. */
async function wallpaperAtLimit(limit) {
  let side = 700;
  let best = null;
  for (let i = 0; i < 8; i += 1) {
    const canvas = document.createElement('canvas');
    canvas.width = side;
    canvas.height = side;
    const c = canvas.getContext('2d');
    const data = c.createImageData(side, side);
    for (let k = 0; k < data.data.length; k += 1) data.data[k] = (k & 3) === 3 ? 255 : (k * 2654435761) % 251;
    c.putImageData(data, 0, 0);
    const url = canvas.toDataURL('image/jpeg', 0.85);
    if (url.length <= limit) best = url;
    else break;
    side = Math.round(side * Math.sqrt(limit / url.length) * 0.995);
  }
  return best;
}

/** Drags the lesson's "Panel opacity" through 0..100, one value per frame; the frame times. */
async function drag() {
  document.querySelector('.surface-outline[data-region="lesson"]').click();
  await new Promise((r) => requestAnimationFrame(() => r()));
  const slider = document.querySelector('input[aria-label="Panel opacity"]');
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const frames = [];
  let last = await new Promise((r) => requestAnimationFrame(r));
  for (let v = 0; v <= 100; v += 1) {
    setter.call(slider, String(v));
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    const now = await new Promise((r) => requestAnimationFrame(r));
    frames.push(now - last);
    last = now;
  }
  return frames;
}

function library(count) {
  const long = 'The moon pulls the sea into two bulges. '.repeat(12);
  const courses = [];
  for (let c = 0; c < count; c += 1) {
    const modules = Array.from({ length: 6 }, (_, i) => ({
      moduleId: i + 1, title: `Part ${i + 1}`, learningObjective: '', requiresWebResearch: false, visualType: 'MERMAID_DIAGRAM', visualSpec: '',
      checkpointQuiz: [], status: i < c % 4 ? 'passed' : 'active',
    }));
    courses.push({
      id: `course-${c}`, topic: `Topic ${c}`, expanded: false, presetStyle: '', presetDepth: '', updatedAt: Date.now() - c * 86_400_000,
      plan: { topic: `Topic ${c}`, totalModules: 6, modules },
      modules: modules.slice(0, 3).map((m) => ({ number: m.moduleId, title: m.title, messages: [{ id: `${c}-${m.moduleId}`, role: 'assistant', content: c % 7 === 0 && m.moduleId === 3 ? 'Cut.' : long }] })),
    });
  }
  return courses;
}

async function openStudy(courses) {
  const start = performance.now();
  window.__TESSELLON_STUDY_PANEL__.open(courses, []);
  return new Promise((resolve) => {
    const check = () => (document.querySelector('[aria-label="Your study"] .study-course') ? resolve(performance.now() - start) : requestAnimationFrame(check));
    requestAnimationFrame(check);
  });
}

const server = await serveDir();
const browser = await launchChromium();
const withWall = [];
const without = [];
const opens = [];
let chars = 0;
try {
  for (let run = 0; run < runs; run += 1) {
    for (const wallpaper of [false, true]) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await context.addInitScript(() => {
        window.__TESSELLON_AUTOMATION__ = true;
      });
      const page = await context.newPage();
      await page.goto(`${server.origin}/index.html`);
      await page.waitForFunction(() => !!window.__TESSELLON_SURFACES__ && !!document.querySelector('.lesson-scroll'));
      const url = wallpaper ? await page.evaluate(wallpaperAtLimit, LIMIT) : null;
      if (wallpaper) chars = url.length;
      await page.evaluate(async (w) => {
        const fixture = window.__TESSELLON_SURFACES__;
        await fixture.save({ wallpaper: w, regions: { lesson: { treatment: 'translucent', opacity: 0.5 }, sidebar: { treatment: 'translucent' }, tabstrip: { treatment: 'translucent' }, composer: { treatment: 'translucent' } } });
        fixture.mount([], fixture.current());
      }, url);
      await page.waitForFunction(() => !!document.querySelector('.surface-outline[data-region="lesson"]'));
      (wallpaper ? withWall : without).push(...(await page.evaluate(drag)));
      if (!wallpaper) {
        const courses = library(500);
        await page.evaluate(openStudy, courses);
        opens.push(await page.evaluate(openStudy, courses));
      }
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}

const a = p95(withWall);
const b = p95(without);
console.log(`Surfaces: "Panel opacity" dragged 0 to 100, one value a frame, ${runs} runs`);
console.log(`  with a ${chars.toLocaleString('en')}-character wallpaper: 95th percentile frame ${fmt(a)} (target under 16 ms) ${a < 16 ? 'met' : 'MISSED'}`);
console.log(`  floor, no wallpaper: 95th percentile frame ${fmt(b)}`);
console.log(`  ratio: ${(a / b).toFixed(2)}x`);
console.log(`"Your study" on 500 courses, opened to the frame that paints it: median ${fmt(median(opens))}, worst ${fmt(Math.max(...opens))} (target under 100 ms) ${Math.max(...opens) < 100 ? 'met' : 'MISSED'}`);
