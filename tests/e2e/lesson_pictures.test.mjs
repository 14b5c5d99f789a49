// A learner on a mid-range machine, signed out and without keys, opens a lesson about foxes: it
// shows a credited photograph from Wikimedia Commons and a picture made by the local ComfyUI
// server (stand-ins in their wire formats). The learner redraws the picture with a note, opens
// it large, has ComfyUI enlarge it, keeps the result and closes the lightbox. After a restart the
// redrawn picture comes back from the page's cache without a new run.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { openCourseModule } from './lib/export_course.mjs';
import { startApp, waitFor } from './lib/harness.mjs';
import { commonsWithFile, json } from './lib/collections.mjs';
import { script, startFake } from './lib/fake.mjs';

const F = '```';
const FOX_PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR42mP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';

/** Wikimedia Commons' API with one fox photograph and its licence metadata. */
const commons = (base) =>
  commonsWithFile({
    title: 'File:Red_fox-2.png',
    thumburl: `${base}/thumb/fox.png`,
    descriptionurl: `${base}/wiki/File:Red_fox-2.png`,
    extmetadata: {
      Artist: { value: '<a href="//commons.wikimedia.org/wiki/User:Jane">Jane Doe</a>', source: 'commons-desc-page' },
      LicenseShortName: { value: 'CC BY-SA 4.0', source: 'commons-desc-page' },
      ImageDescription: { value: 'A red fox in snow.', source: 'commons-desc-page' },
    },
  });

const thumbnails = {
  routes: [{ method: 'GET', path: '/thumb/fox.png', responses: [{ status: 200, headers: { 'Content-Type': 'image/png' }, body: [{ base64: FOX_PNG }] }] }],
};

const wikipediaEmpty = { routes: [{ method: 'GET', path: '/w/api.php', responses: [json({ batchcomplete: '' })] }] };

const localServices = {
  routes: [
    // ComfyUI answers its root page, which the service probe asks for.
    { method: 'GET', path: '/', responses: [{ status: 200, headers: { 'Content-Type': 'text/html' }, body: '<!doctype html><title>ComfyUI</title>' }] },
    { method: 'GET', path: '/api/tags', responses: [json({ models: [{ name: 'llama3:8b', model: 'llama3:8b', modified_at: '2025-05-02T10:14:31Z', size: 4661224676, details: { family: 'llama' } }] })] },
  ],
};

const LESSON = [
  'Foxes live on every continent but Antarctica. They are small members of the dog family, with narrow snouts, ',
  'upright ears and long bushy tails that keep them warm when they curl up to sleep. Most hunt alone at dusk and at night.',
  '',
  '![A fox in winter](photo:Red fox)',
  '',
  `${F}image-prompt`,
  'A red fox hunting in deep snow',
  F,
  '',
  'Their hearing finds mice under the snow. A fox stands still, tilts its head, then leaps high and dives nose first ',
  'through the crust. Scientists think foxes may even use the earth\'s magnetic field to judge the distance of the jump.',
].join('\n');

const course = {
  id: 'e2e-lesson-pictures',
  topic: 'Foxes',
  expanded: true,
  presetStyle: 'balanced',
  presetDepth: 'in_depth',
  presetAudience: 'me',
  updatedAt: 1,
  modules: [{ number: 1, title: 'Fox habits', messages: [{ id: 'a1', role: 'assistant', content: LESSON }] }],
  plan: {
    topic: 'Foxes',
    totalModules: 1,
    modules: [{ moduleId: 1, title: 'Fox habits', learningObjective: '', requiresWebResearch: false, visualType: 'MERMAID_DIAGRAM', visualSpec: '', checkpointQuiz: [], status: 'active' }],
  },
};

const prompts = async (fake) => (await fake.requests()).filter((r) => r.method === 'POST' && r.path === '/prompt').map((r) => JSON.parse(r.body).prompt);

test('a learner sees a lesson picture, redraws it, opens it large and enlarges it; the redraw survives a restart', async (t) => {
  const collections = await startFake({ routes: [] });
  t.after(() => collections.stop());
  const photos = await startFake(thumbnails);
  t.after(() => photos.stop());
  const commonsFake = await startFake(commons(photos.url));
  t.after(() => commonsFake.stop());
  const wikipedia = await startFake(wikipediaEmpty);
  t.after(() => wikipedia.stop());
  const local = await startFake(script('comfyui_generate'), localServices);
  t.after(() => local.stop());

  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-lesson-pictures-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { profileOverride: 'mid-tier', defaultModel: 'llama3:8b' } }));
  const env = {
    TESSELLON_ENDPOINT_COMFYUI: local.url,
    TESSELLON_ENDPOINT_OLLAMA: local.url,
    TESSELLON_ENDPOINT_COMMONS: commonsFake.url,
    TESSELLON_ENDPOINT_WIKIPEDIA: wikipedia.url,
    TESSELLON_ENDPOINT_NASA: collections.url,
    TESSELLON_ENDPOINT_MET: collections.url,
    TESSELLON_ENDPOINT_OPENAI: collections.url,
    TESSELLON_ENDPOINT_GEMINI: collections.url,
  };

  let app = await startApp({ dataDir, env });
  t.after(() => app.stop());
  let { driver } = app;
  const page = await openCourseModule(driver, course, 'Module 1: Fox habits');
  const { text, exists } = page;

  // "Editing images" follows ComfyUI for this model.
  const editing = await waitFor(() => driver.executeScript(
    "return [...document.querySelectorAll('.sidebar-capability')].find((r) => r.textContent.includes('Editing images'))?.textContent ?? ''",
  ), 20000, 'the capability list');
  assert.equal(editing, 'Editing imagesYes');

  // The learner scrolls up to the pictures (the view opens at the end of the lesson): again until
  // the picture shows, since a scroll before the lesson has settled can leave it off the screen.
  const scrollTo = (css) => driver.executeScript(`document.querySelectorAll('figure.lesson-diagram')[${css}]?.scrollIntoView({ block: 'center' })`);
  const scrolledTo = (index, shown) => async () => (await shown()) || (await scrollTo(index), shown());
  // The photograph, credited to its collection, its author and its licence.
  await waitFor(scrolledTo(0, () => exists('figure.lesson-photo a[href*="/wiki/File:Red_fox-2.png"]')), 30000, 'the credited photograph');
  const photoCaption = await driver.executeScript(
    "return [...document.querySelectorAll('figure.lesson-photo figcaption')].map((c) => c.textContent).find((c) => c.includes('Commons'))",
  );
  assert.equal(photoCaption, 'A fox in winter · From Wikimedia Commons: Red fox 2 — Jane Doe · CC BY-SA 4.0');
  const photoDrawn = await driver.executeScript(
    "const img = document.querySelector('figure.lesson-photo img[src*=\"/thumb/fox.png\"]'); return img ? img.decode().then(() => img.naturalWidth) : 0",
  );
  assert.equal(photoDrawn, 2, 'the photograph loads from the collection under the page policy');

  // The picture made locally, marked as generated.
  await waitFor(scrolledTo(1, async () => (await text('.lesson-photo-tools')).includes('Generated image')), 60000, 'the generated picture');
  assert.ok((await text('.main-stage')).includes('Made locally (ComfyUI)'));
  assert.equal((await prompts(local)).length, 1);

  // Redraw with a note, sent with Enter in the field (a press that cannot land beside the button
  // when the page moves): the run ComfyUI receives carries the change.
  await page.pressUntil(By.css('.picture-retry-btn'), () => exists('.picture-retry-input'), 'the redraw form');
  await driver.findElement(By.css('.picture-retry-input')).sendKeys('at dusk');
  const form = () => driver.executeScript(`
    const form = document.querySelector('form.picture-retry');
    return { open: !!form, button: form?.querySelector('button[type="submit"]')?.textContent ?? '', error: form?.querySelector('.picture-retry-error')?.textContent ?? '' };`);
  const taken = async () => {
    const now = await form();
    return !now.open || now.button === 'Redrawing…' || now.error !== '';
  };
  // Enter again only while the form shows no sign of the first: a busy form ignores it.
  await waitFor(
    async () => (await taken()) || (await driver.findElement(By.css('.picture-retry-input')).sendKeys(Key.ENTER).then(() => null, () => null), taken()),
    15000,
    'the redraw form to take the note',
  );
  const outcome = await waitFor(async () => {
    const now = await form();
    if (now.error) return now;
    return !now.open && (await prompts(local)).length === 2 && now;
  }, 60000, 'the redrawn picture').catch(async (e) => {
    throw new Error(`${e.message}; the form: ${JSON.stringify(await form())}; ComfyUI runs: ${(await prompts(local)).length}`);
  });
  assert.equal(outcome.error, '', 'the redraw reports no failure');
  const redrawn = (await prompts(local))[1];
  const positive = Object.values(redrawn).find((node) => node.class_type === 'CLIPTextEncode' && String(node.inputs.text).includes('fox'));
  assert.match(positive.inputs.text, /Change for this version: at dusk\. Keep everything else as described\./);

  // Opened large, then enlarged by ComfyUI and kept in the lightbox only.
  const generatedButton = By.xpath("//figure[.//div[contains(@class,'lesson-photo-tools')]]//button[contains(@class,'lesson-photo-open')]");
  await page.pressUntil(generatedButton, () => exists('.lightbox'), 'the lightbox');
  await page.pressUntil(By.xpath("//div[contains(@class,'lightbox-bar')]/button[normalize-space()='Edit']"), () => exists('.image-editor'), 'the editor');
  assert.equal(await text('.image-editor [role="tab"][aria-selected="true"]'), 'Redraw', 'a model that cannot see: ComfyUI modes only');
  await page.pressUntil(By.xpath("//div[@role='tablist']/button[normalize-space()='Enlarge']"), async () => (await text('.image-editor-run')) === 'Enlarge', 'the Enlarge tab');
  // Pressed again only until the run shows: a busy button is disabled.
  await page.pressUntil(
    By.css('.image-editor-run'),
    async () => (await text('.image-editor-run')) === 'Working…' || (await exists('.image-editor-success')) || (await exists('.image-editor-error')),
    'the enlarging to start',
  );
  const enlarged = await waitFor(async () => (await text('.image-editor-success')) || (await text('.image-editor-error')), 60000, 'the enlarged picture');
  assert.equal(enlarged, 'Done.');
  await page.pressUntil(By.xpath("//button[normalize-space()='Keep this']"), async () => !(await exists('.image-editor')), 'the editor to close');
  assert.ok(await exists('.lightbox'), 'the lightbox stays open');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(async () => !(await exists('.lightbox')), 10000, 'the lightbox to close');

  // After a restart the redrawn picture comes from the cache: no new run.
  const runs = (await prompts(local)).length;
  await driver.executeScript('await window.__TESSELLON_TEST__.flush_workspace()');
  await app.stop();
  app = await startApp({ dataDir, env });
  ({ driver } = app);
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 60000, 'the page test entry');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready(); window.__TESSELLON_TEST__.engine.stop();');
  const again = async () => (await driver.executeScript("return document.querySelector('.lesson-photo-tools')?.textContent ?? ''")).includes('Generated image');
  await waitFor(
    async () => (await again()) || (await scrollTo(1), await driver.findElement(By.xpath("//button[.//span[normalize-space()='Module 1: Fox habits']]")).click().then(() => null, () => null), again()),
    30000,
    'the cached picture',
  );
  assert.equal((await prompts(local)).length, runs);
});
