// A learner on a mid-range machine, signed out and without keys, with the llava model chosen and
// the local ComfyUI server stopped, opens a lesson about sailing (collections and Ollama are
// stand-ins in their wire formats). A term's badge opens its encyclopedia card; the picture
// ComfyUI would have made, with no photograph to fall back on, says it could not be made; the
// lesson's photograph is opened large and marked up ("circle the sail in red") where the model
// says the sail is.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { openCourseModule } from './lib/export_course.mjs';
import { startApp, waitFor } from './lib/harness.mjs';
import { commonsWithFile, json } from './lib/collections.mjs';
import { script, startFake } from './lib/fake.mjs';

const F = '```';
// The 768 x 512 picture ComfyUI's stand-in serves: one steel-blue colour all over.
const BOAT_PNG = script('comfyui_generate').routes.find((r) => r.path === '/view').responses[0].body[0].base64;
const STEEL_BLUE = [70, 130, 180, 255];
const RED = [239, 68, 68, 255];

/** Wikipedia's search with one article, "Sail", and no picture of its own. */
function wikipedia(base) {
  const extract = 'A sail is a tensile structure, made from fabric or other membrane materials, that uses wind power to propel sailing craft.';
  return {
    routes: [
      {
        method: 'GET',
        path: '/w/api.php',
        responses: [json({ batchcomplete: '', query: { pages: { 26977: { pageid: 26977, ns: 0, title: 'Sail', index: 1, extract, fullurl: `${base}/wiki/Sail` } } } })],
      },
    ],
  };
}

/** Wikimedia Commons with one photograph of a sailing boat, whose server allows reading it across origins. */
const commons = (photos) =>
  commonsWithFile({
    title: 'File:Sailing boat.png',
    thumburl: `${photos}/thumb/boat.png`,
    descriptionurl: `${photos}/wiki/File:Sailing_boat.png`,
    extmetadata: { Artist: { value: 'Sam Lee' }, LicenseShortName: { value: 'CC BY 4.0' } },
  });

const photoServer = {
  routes: [
    {
      method: 'GET',
      path: '/thumb/boat.png',
      responses: [{ status: 200, headers: { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' }, body: [{ base64: BOAT_PNG }] }],
    },
  ],
};

// Ollama with llava, which answers where the sail is: the middle half of the picture.
const SAIL = { label: 'sail', x: 0.25, y: 0.25, width: 0.5, height: 0.5 };
const ollama = {
  routes: [
    { method: 'GET', path: '/api/tags', responses: [json({ models: [{ name: 'llava:7b', model: 'llava:7b', modified_at: '2025-05-02T10:14:31Z', size: 4733363377, details: { family: 'llama', families: ['llama', 'clip'] } }] })] },
    {
      method: 'POST',
      path: '/api/generate',
      responses: [json({ model: 'llava:7b', created_at: '2025-05-02T10:20:00Z', response: JSON.stringify({ found: true, regions: [SAIL] }), done: true, done_reason: 'stop' })],
    },
  ],
};

const LESSON = [
  'A sail turns the push of the wind into forward motion. Set at an angle to the wind, it works like a wing: ',
  'air moving faster over its curved side lowers the pressure there, and the boat is pulled along.',
  '',
  '![A boat under sail](photo:Sailing boat)',
  '',
  `${F}image-prompt`,
  'A lighthouse at night',
  F,
  '',
  'Sailors trim the sheets until the cloth stops shaking at its front edge; a sail pulled in too tight stalls ',
  'and the boat slows, one let out too far flaps and drives nothing.',
].join('\n');

const course = {
  id: 'e2e-picture-scenes',
  topic: 'Sailing',
  expanded: true,
  presetStyle: 'balanced',
  presetDepth: 'in_depth',
  presetAudience: 'me',
  updatedAt: 1,
  modules: [{ number: 1, title: 'How a sail works', studyTerms: [{ term: 'sail' }], messages: [{ id: 'a1', role: 'assistant', content: LESSON }] }],
  plan: {
    topic: 'Sailing',
    totalModules: 1,
    modules: [{ moduleId: 1, title: 'How a sail works', learningObjective: '', requiresWebResearch: false, visualType: 'MERMAID_DIAGRAM', visualSpec: '', checkpointQuiz: [], status: 'active' }],
  },
};

test('a term card, a picture that could not be made, and a photograph marked up by a model that can see', async (t) => {
  const empty = await startFake({ routes: [] });
  t.after(() => empty.stop());
  const photos = await startFake(photoServer);
  t.after(() => photos.stop());
  const commonsFake = await startFake(commons(photos.url));
  t.after(() => commonsFake.stop());
  const wikipediaFake = await startFake(wikipedia(photos.url));
  t.after(() => wikipediaFake.stop());
  const local = await startFake(ollama);
  t.after(() => local.stop());
  // ComfyUI stopped: a stand-in that is started and ended leaves its port closed.
  const stopped = await startFake({ routes: [] });
  stopped.stop();

  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-picture-scenes-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { profileOverride: 'mid-tier', defaultModel: 'llava:7b' } }));
  const app = await startApp({
    dataDir,
    env: {
      TESSELLON_ENDPOINT_COMFYUI: stopped.url,
      TESSELLON_ENDPOINT_OLLAMA: local.url,
      TESSELLON_ENDPOINT_COMMONS: commonsFake.url,
      TESSELLON_ENDPOINT_WIKIPEDIA: wikipediaFake.url,
      TESSELLON_ENDPOINT_NASA: empty.url,
      TESSELLON_ENDPOINT_MET: empty.url,
      TESSELLON_ENDPOINT_OPENAI: empty.url,
      TESSELLON_ENDPOINT_GEMINI: empty.url,
    },
  });
  t.after(() => app.stop());
  const { driver } = app;
  const page = await openCourseModule(driver, course, 'Module 1: How a sail works');
  const { text, exists, pressUntil } = page;
  // The view opens at the end of the lesson: the learner scrolls to a block until it shows.
  const scrolledTo = (find, shown) => async () => (await shown()) || (await driver.executeScript(`${find}?.scrollIntoView({ block: 'center' })`), shown());
  const first = (css) => `document.querySelector(${JSON.stringify(css)})`;

  // The term's badge opens its card from Wikipedia.
  const badge = 'button.concept-badge[aria-label="Show notes for sail"]';
  await waitFor(scrolledTo(first(badge), () => exists(badge)), 30000, 'the badge of the term "sail"');
  await pressUntil(By.css(badge), () => exists('.concept-popover'), 'the term card');
  await waitFor(async () => (await text('.concept-popover-title')) === 'Sail', 30000, 'the card from Wikipedia');
  const card = await driver.executeScript(`
    const card = document.querySelector('.concept-popover');
    const link = card.querySelector('a.concept-popover-link');
    return { extract: card.querySelector('.concept-popover-extract')?.textContent ?? '', link: link?.textContent ?? '', href: link?.getAttribute('href') ?? '' };`);
  assert.deepEqual(card, {
    extract: 'A sail is a tensile structure, made from fabric or other membrane materials, that uses wind power to propel sailing craft.',
    link: 'Wikipedia',
    href: `${photos.url}/wiki/Sail`,
  });
  await pressUntil(By.css(badge), async () => !(await exists('.concept-popover')), 'the card to close');

  // ComfyUI is stopped and no photograph shows a lighthouse at night: the learner is told so, with
  // what the picture was meant to show.
  const failed = 'figure.is-fallback';
  await waitFor(
    scrolledTo("document.querySelectorAll('figure.lesson-diagram')[1]", async () => (await text(failed)).includes("This picture couldn't be made right now.")),
    60000,
    'the picture that could not be made',
  );
  assert.equal(await text(`${failed} .lesson-photo-missing`), 'A lighthouse at night');

  // The photograph, opened large and marked up by llava; the app draws the mark where it says.
  const photo = 'figure.lesson-photo button.lesson-photo-open';
  await waitFor(scrolledTo("document.querySelectorAll('figure.lesson-diagram')[0]", () => exists(`${photo} img[src*="/thumb/boat.png"]`)), 30000, 'the photograph');
  await pressUntil(By.css(photo), () => exists('.lightbox'), 'the lightbox');
  await pressUntil(By.xpath("//div[contains(@class,'lightbox-bar')]/button[normalize-space()='Edit']"), () => exists('.image-editor'), 'the editor');
  const tabs = await driver.executeScript("return [...document.querySelectorAll('.image-editor [role=\"tab\"]')].map((tab) => tab.textContent)");
  assert.deepEqual(tabs, ['Mark up'], 'without ComfyUI only marking up is offered');
  await driver.findElement(By.css('.image-editor-request')).sendKeys('circle the sail in red');
  await pressUntil(
    By.css('.image-editor-run'),
    async () => (await text('.image-editor-run')) === 'Working…' || (await exists('.image-editor-success')) || (await exists('.image-editor-error')),
    'the mark-up to start',
  );
  const outcome = await waitFor(async () => (await text('.image-editor-success')) || (await text('.image-editor-error')), 60000, 'the marked picture');
  assert.equal(outcome, 'Marked one thing.');

  const asked = (await local.requests()).filter((r) => r.method === 'POST' && r.path === '/api/generate').map((r) => JSON.parse(r.body));
  assert.equal(asked.length, 1);
  assert.equal(asked[0].model, 'llava:7b');
  assert.match(asked[0].prompt, /Find what this request refers to: "circle the sail in red"/);
  assert.match(asked[0].images[0], /^iVBORw0KGgo/, 'the photograph goes to the model as PNG data read from the page');

  // The mark: red on the ellipse's left edge, the picture untouched at its centre and corner.
  const pixels = await driver.executeScript(`
    const img = new Image();
    img.src = document.querySelector('.image-editor-picture img').src;
    return img.decode().then(() => {
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
      return { size: [img.naturalWidth, img.naturalHeight], edge: at(192, 256), centre: at(384, 256), corner: at(20, 480) };
    }, () => null);`);
  assert.deepEqual(pixels, { size: [768, 512], edge: RED, centre: STEEL_BLUE, corner: STEEL_BLUE });
});
