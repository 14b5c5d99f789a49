// A learner starts a course on cell biology and the plan and lesson are written from a source
// pack: the trusted textbook first, a paper with its authors and year, Wikipedia and the web,
// all looked up at stand-ins. The sources under the lesson keep their labels after a restart.
// In Local + Offline mode no research service hears from the program. A pasted page is read
// through the desktop app, and the app refuses links to this machine.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { startApp, submitComposer, waitFor } from './lib/harness.mjs';
import { askInComposer } from './lib/learner.mjs';
import { script, standInEnvironment, startFake } from './lib/fake.mjs';
import { stream } from './lib/tides_course.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'research');

const MODELS = JSON.stringify({ data: ['tutor'].map((id) => ({ id, object: 'model', created: 1, owned_by: 'litellm' })), object: 'list' });
const PLAN = JSON.stringify({
  topic: 'Cell biology',
  total_modules: 2,
  modules: [
    { module_id: 1, title: 'The cell', learning_objective: 'Name the parts of a cell.', requires_web_research: false, visual_type: 'MERMAID_DIAGRAM', visual_spec: 'A cell' },
    { module_id: 2, title: 'The cell cycle', learning_objective: 'Describe the checkpoints.', requires_web_research: false, visual_type: 'MERMAID_DIAGRAM', visual_spec: 'The cycle' },
  ],
});
// Cites the textbook [1] and the paper, which comes sixth: after the five catalogue entries.
const LESSON = [
  'Every living thing is made of cells, each wrapped in a membrane [1]. ',
  'Cells copy their genome and divide in an ordered cycle, and checkpoints stop it when damage is found [6].\n\n',
  '## Parts of a cell\n\nThe nucleus holds the genome; the cytoplasm holds everything else.',
];
/** Ollama's /api/generate stream of the pieces. */
const ndjson = (pieces) => ({
  status: 200,
  headers: { 'Content-Type': 'application/x-ndjson' },
  transfer: 'chunked',
  body: [
    ...pieces.map((p) => ({ text: `${JSON.stringify({ model: 'qwen2.5:7b', created_at: '2025-05-02T10:00:00Z', response: p, done: false })}\n`, delay_ms: 20 })),
    `${JSON.stringify({ model: 'qwen2.5:7b', created_at: '2025-05-02T10:00:01Z', response: '', done: true, done_reason: 'stop', eval_count: 20, eval_duration: 1000000000 })}\n`,
  ],
});
const RESEARCH_PATHS = ['/search', '/works', '/books', '/w/api.php'];
const ARTICLE = '<!doctype html><html><body><h1>Membranes</h1><p>Lipid bilayers – café notes.</p></body></html>';

async function researchFake() {
  return startFake(
    {
      routes: [
        { method: 'GET', path: '/v1/models', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: MODELS }] },
        { method: 'GET', path: '/health', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: '{}' }] },
        { method: 'POST', path: '/v1/chat/completions', responses: [stream([PLAN], 20), stream(LESSON, 60)] },
        { method: 'POST', path: '/api/generate', responses: [ndjson([PLAN]), ndjson(LESSON)] },
        { method: 'GET', path: '/article.html', responses: [{ status: 200, headers: { 'Content-Type': 'text/html; charset=utf-8' }, body: ARTICLE }] },
      ],
    },
    script('searxng_search'),
    script('openalex_works'),
    script('gutendex_books'),
    script('wikipedia_search'),
    script('ollama_tags'),
  );
}

function helpers(app) {
  const driver = app.driver;
  return {
    driver,
    find: (css) => driver.findElement(By.css(css)),
    text: (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`),
    buttonWith: (label) => driver.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(label)}]`)),
    shot: async (name) => fs.writeFileSync(path.join(ARTEFACTS, `${name}.png`), await driver.takeScreenshot(), 'base64'),
  };
}

async function startTopic(h, topic, { modelList = true } = {}) {
  await waitFor(async () => (await h.text('.main-header-title')) === 'Learn a new topic', 20000, 'the new-topic view');
  if (modelList) await waitFor(
    () => h.driver.executeScript("return document.querySelectorAll('select.sidebar-model-select option[value=\"litellm/tutor\"]').length === 1"),
    20000,
    'the model list',
  );
  const field = await h.find('input[aria-label="Name the subject you want to study"]');
  await field.click();
  await field.sendKeys(topic);
  await waitFor(() => h.find('button.composer-submit').isEnabled(), 5000, 'the Start topic button');
  await submitComposer(h.driver);
  await waitFor(async () => (await h.text('.lesson-body')).includes('ordered cycle'), 30000, 'the lesson');
  await waitFor(async () => (await h.text('button.composer-submit')) === 'Ask teacher', 30000, 'the end of the lesson');
}

async function openSources(h) {
  // The rail may be drawn again while the background writer finishes other modules: open it
  // until its list shows.
  return waitFor(async () => {
    const listed = await h.text('.sources-list');
    if (listed) return listed;
    const toggles = await h.driver.findElements(By.css('button.sources-rail-toggle[aria-expanded="false"]'));
    if (toggles[0]) await toggles[0].click().catch(() => {});
    return false;
  }, 15000, 'the open sources list');
}

test('a course on cell biology is written from its source pack, and the sources under the lesson survive a restart', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const fake = await researchFake();
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-research-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const env = standInEnvironment(fake);

  const first = await startApp({ dataDir, env });
  t.after(() => first.stop());
  let h = helpers(first);
  await h.find('select.sidebar-model-select').click().catch(() => {});
  await waitFor(
    () => h.driver.executeScript("return document.querySelectorAll('select.sidebar-model-select option[value=\"litellm/tutor\"]').length === 1"),
    20000,
    'the model list',
  );
  await h.find('select.sidebar-model-select option[value="litellm/tutor"]').click();
  await startTopic(h, 'cell biology');
  await h.shot('01-lesson');

  // The plan was asked for with the pack: the trusted textbook first, the paper after the catalogue.
  const requests = await fake.requests();
  const posts = requests.filter((r) => r.method === 'POST');
  const planPrompt = JSON.parse(posts[0].body).messages.at(-1).content;
  assert.ok(planPrompt.includes('[1] OpenStax — Biology (Rice University · CC BY 4.0)'), planPrompt);
  assert.ok(planPrompt.includes('[6] The Cell Cycle and Its Checkpoints — Maria Santos and Jonas Berg, 2019 (PLoS Biology · CC BY)'), planPrompt);
  // Cell biology calls for no public-domain books, so Gutendex is not asked.
  for (const p of ['/search', '/works', '/w/api.php']) assert.ok(requests.some((r) => r.path === p), `research asked ${p}`);
  assert.ok(!requests.some((r) => r.path === '/books'));
  const wiki = requests.find((r) => r.path === '/w/api.php');
  assert.match(wiki.query, /origin=\*/);

  const listed = await openSources(h);
  await h.shot('02-sources');
  assert.match(listed, /OpenStax — Biology/);
  assert.match(listed, /Open textbook/);
  assert.match(listed, /CC BY 4\.0/);
  assert.match(listed, /Maria Santos and Jonas Berg, 2019/);

  await waitFor(
    () => h.driver.executeScript("return window.__TESSELLON__.invoke('load_workspace').then((t) => (JSON.parse(t ?? '{}').courses ?? []).some((c) => (c.modules?.[0]?.citations ?? []).some((s) => s.kind === 'paper' && s.year === 2019)))"),
    15000,
    'the citations saved to the native store',
  );
  assert.equal(await first.closeWindow(), 0, first.logs());
  await first.stop();

  const second = await startApp({ dataDir, env });
  t.after(() => second.stop());
  h = helpers(second);
  await waitFor(async () => (await h.text('.lesson-body')).includes('ordered cycle'), 20000, 'the lesson after a restart');
  const again = await openSources(h);
  await h.shot('03-sources-after-restart');
  assert.match(again, /Open textbook/);
  assert.match(again, /CC BY 4\.0/);
  assert.match(again, /Maria Santos and Jonas Berg, 2019/);
  assert.equal(await second.closeWindow(), 0, second.logs());
});

test('in Local + Offline mode the plan still gets the trusted sources and no research service hears anything', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const fake = await researchFake();
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-offline-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  fs.writeFileSync(
    path.join(dataDir, 'settings.json'),
    JSON.stringify({ providerSettings: { mode: 'local', offlineOnly: true, webResearch: 'always', defaultModel: 'ollama/qwen2.5:7b' } }),
  );
  const app = await startApp({ dataDir, env: standInEnvironment(fake, { TESSELLON_ENDPOINT_OLLAMA: fake.url }) });
  t.after(() => app.stop());
  const h = helpers(app);
  // Offline, the model list holds only this machine's models; the stored default is used.
  await startTopic(h, 'cell biology', { modelList: false });
  assert.ok((await fake.requests()).some((r) => r.path === '/api/generate'), 'the local model wrote the course');
  await h.shot('04-offline-lesson');
  const requests = await fake.requests();
  assert.deepEqual(requests.filter((r) => RESEARCH_PATHS.includes(r.path)).map((r) => r.path), []);
  const planPrompt = JSON.parse(requests.find((r) => r.method === 'POST').body).prompt;
  assert.ok(planPrompt.includes('[1] OpenStax — Biology'), planPrompt);
  assert.equal(await app.closeWindow(), 0, app.logs());
});

test('a page is read through the desktop app from an allowed stand-in, and links to this machine are refused', async (t) => {
  const fake = await researchFake();
  t.after(() => fake.stop());
  const port = new URL(fake.url).port;
  const app = await startApp({ env: standInEnvironment(fake, { TESSELLON_TEST_FETCH_ALLOW: `127.0.0.1:${port}` }) });
  t.after(() => app.stop());
  const read = (url) =>
    app.driver.executeScript(
      `return window.__TESSELLON__.invoke('fetch_web_page', { url: arguments[0] })
         .then((p) => ({ ok: true, url: p.url, type: p.content_type, status: p.status, text: new TextDecoder().decode(Uint8Array.from(p.body)) }),
               (e) => ({ ok: false, error: String(e) }))`,
      url,
    );
  await waitFor(() => app.driver.executeScript('return !!window.__TESSELLON__'), 20000, 'the page');
  const page = await read(`${fake.url}/article.html`);
  assert.deepEqual(page, { ok: true, url: `${fake.url}/article.html`, type: 'text/html; charset=utf-8', status: 200, text: ARTICLE });
  assert.deepEqual(await read(`http://localhost:${port}/article.html`), {
    ok: false,
    error: "Links to this machine or a private network can't be read.",
  });
  assert.equal((await fake.requests()).filter((r) => r.path === '/article.html').length, 1);
});

test('with Web research Off a course is written without one search of the live web, and a pasted private link reaches no outside service', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const fake = await researchFake();
  t.after(() => fake.stop());
  // A page on this machine that reading is not allowed to reach.
  const home = await startFake({ routes: [{ method: 'GET', path: '/rye.html', responses: [{ status: 200, headers: { 'Content-Type': 'text/html' }, body: ARTICLE }] }] });
  t.after(() => home.stop());
  const app = await startApp({ env: standInEnvironment(fake) });
  t.after(() => app.stop());
  const h = helpers(app);
  await waitFor(
    () => h.driver.executeScript("return document.querySelectorAll('select.sidebar-model-select option[value=\"litellm/tutor\"]').length === 1"),
    20000,
    'the model list',
  );
  await h.find('select.sidebar-model-select option[value="litellm/tutor"]').click();

  // Settings → Primary Model → Web research: Off.
  await waitFor(async () => {
    if ((await h.driver.findElements(By.css('[data-settings-panel="model"]'))).length) return true;
    if (!(await h.driver.findElements(By.css('#app-settings'))).length) await h.find('button[aria-label="Settings"]').click().catch(() => {});
    else await h.find("button[data-settings-tab='model']").click().catch(() => {});
    return false;
  }, 15000, 'the Primary Model tab');
  const off = await h.driver.findElement(By.xpath("//*[@role='radiogroup' and @aria-label='Web research']//label[.//span[normalize-space()='Off']]"));
  await h.driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', off);
  const saved = () => {
    try {
      return JSON.parse(fs.readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8')).providerSettings?.webResearch;
    } catch {
      return undefined;
    }
  };
  await waitFor(async () => {
    if (saved() === 'off') return true;
    await off.click().catch(() => {});
    return false;
  }, 10000, 'Web research Off saved');
  await h.driver.actions().sendKeys('\uE00C').perform(); // Escape closes the settings
  await waitFor(async () => (await h.driver.findElements(By.css('#app-settings'))).length === 0, 10000, 'the settings closed');

  await startTopic(h, 'cell biology');
  const link = `${home.url}/rye.html`;
  await askInComposer(h.driver, 'Ask a question about this module', `What does ${link} say about the latest cell walls?`, 'Ask teacher');
  await waitFor(async () => (await fake.requests()).filter((r) => r.path === '/v1/chat/completions').length >= 3, 30000, 'the answer asked for');
  await h.shot('05-web-research-off');

  const requests = await fake.requests();
  assert.deepEqual(requests.filter((r) => r.path === '/search').map((r) => r.query), [], 'no search of the live web');
  assert.ok(requests.some((r) => r.path === '/w/api.php'), 'the encyclopedia is still asked');
  const research = requests.filter((r) => RESEARCH_PATHS.includes(r.path));
  for (const r of research) assert.ok(!/rye|127\.0\.0\.1|http%3A|https?:/i.test(decodeURIComponent(r.query ?? '')), `no link in ${r.path}?${r.query}`);
  assert.deepEqual((await home.requests()).map((r) => `${r.method} ${r.path}`), [], 'nothing reached the refused page');
  assert.equal(await app.closeWindow(), 0, app.logs());
});
