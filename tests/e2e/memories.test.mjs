// Memories, as a learner meets them: the tutor notes what module 1 showed the learner knows,
// Settings → Memory lists it as not used yet, module 2's lesson request carries it as
// background, the tab then shows it used once, and "Forget" removes it for good.
//
// Screenshots are kept in build/test-artifacts/memories/.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { clickUntil, startApp, submitComposer, waitFor } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';
import { LESSON_ONE, PLAN, STUDY, passCheckpoint, stream } from './lib/tides_course.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'memories');
const REMEMBERED = 'Already knows that the moon pulls the sea';
const MEMORY_BLOCK = '\n\n```memory\n' + JSON.stringify({ memories: [REMEMBERED], skills: [] }) + '\n```';
const LESSON_TWO = [
  'Spring tides come when the sun and the moon line up, at new and full moon, and their pulls add together. ',
  'Neap tides come at the quarter moons, when the two pull at right angles.\n\n',
  STUDY,
];

test('the tutor remembers what module 1 showed, uses it for module 2, and the learner forgets it', async (t) => {
  const tutor = await startFake({
    routes: [
      { method: 'GET', path: '/v1/models', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ data: [{ id: 'tutor', object: 'model' }], object: 'list' }) }] },
      { method: 'POST', path: '/v1/chat/completions', responses: [stream([PLAN]), stream([...LESSON_ONE, MEMORY_BLOCK], 60), stream(LESSON_TWO, 60)] },
    ],
  });
  t.after(() => tutor.stop());
  // The embedding stand-in: the query and the memory point the same way (similarity 1).
  const embedder = await startFake({
    routes: [{ method: 'POST', path: '/api/embed', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ embeddings: [[1, 0, 0], [1, 0.1, 0]] }) }] }],
  });
  t.after(() => embedder.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-memories-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { defaultModel: 'litellm/tutor' } }));
  const sql = (q) => execFileSync('sqlite3', [path.join(dataDir, 'tessellon.db'), q], { encoding: 'utf8' }).trim();

  const app = await startApp({ dataDir, env: { TESSELLON_ENDPOINT_LITELLM: tutor.url, TESSELLON_ENDPOINT_OLLAMA: embedder.url } });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 20000, 'the page test entry');
  // Module 2 is started by the learner here, so the window's background writing is stopped.
  await driver.executeScript('await window.__TESSELLON_TEST__.ready(); window.__TESSELLON_TEST__.engine.stop();');

  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const buttonWith = (label) => driver.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(label)}]`));
  const present = async (css) => (await driver.findElements(By.css(css))).length > 0;
  const shot = async (step) => {
    fs.mkdirSync(ARTEFACTS, { recursive: true });
    fs.writeFileSync(path.join(ARTEFACTS, `${step}.png`), await driver.takeScreenshot(), 'base64');
  };
  const press = (xpath, effect, what) => clickUntil(() => driver.findElement(By.xpath(xpath)), effect, 15000, what);
  const openMemoryTab = async () => {
    await press("//button[@aria-label='Show the sidebar']", () => present('.app-sidebar:not(.is-collapsed)'), 'the sidebar');
    await press("//button[normalize-space()='Settings' or @aria-label='Settings']", () => present('#app-settings'), 'the settings window');
    await press("//button[@data-settings-tab='memory']", () => present('[data-settings-panel="memory"] [data-testid="memory-tab"]'), 'the Memory tab');
  };
  const closeSettings = () => press("//button[@aria-label='Close settings']", async () => !(await present('#app-settings')), 'the settings closed');

  const field = await waitFor(async () => {
    const el = await driver.findElement(By.css('input[aria-label="Name the subject you want to study"]'));
    return (await driver.findElement(By.css('button.composer-submit')).isEnabled()) && el;
  }, 10000, 'the composer with a model');
  await field.sendKeys('Tides');
  await submitComposer(driver);
  await waitFor(async () => (await text('.lesson-body')).includes('two high tides a day'), 30000, 'module 1');
  await waitFor(async () => (await text('button.composer-submit')) === 'Ask teacher', 20000, 'the end of module 1');
  assert.ok(!(await text('.lesson-body')).includes('memories'), 'the memory block is never shown');
  await waitFor(() => sql('SELECT count(*) FROM memories') === '1', 10000, 'the memory stored');
  assert.equal(sql('SELECT kind, content, topic, source, use_count FROM memories'), `memory|${REMEMBERED}|Tides|module-1|0`);
  const embeds = async () => (await embedder.requests()).filter((r) => r.path === '/api/embed');
  assert.equal((await embeds()).length, 0, 'with nothing remembered, module 1 asked for no embedding');

  await openMemoryTab();
  await waitFor(async () => (await text('[data-settings-panel="memory"]')).includes(REMEMBERED), 10000, 'the memory listed');
  assert.ok((await text('[data-settings-panel="memory"]')).includes('Tides · not used yet'));
  await shot('01-remembered');
  await closeSettings();

  await passCheckpoint(driver, async () => !(await driver.executeScript("return !!document.querySelector('.checkpoint-quiz')")));
  await waitFor(() => buttonWith('Start Module 2').isEnabled(), 10000, 'an enabled next-module button');
  await clickUntil(() => buttonWith('Start Module 2'), () => driver.executeScript('return window.__TESSELLON_TEST__.workspace().currentModule === 2'), 10000, 'module 2 started');
  await waitFor(async () => (await text('.lesson-body')).includes('quarter moons'), 30000, 'module 2');
  const prompts = (await tutor.requests()).filter((r) => r.method === 'POST').map((r) => JSON.parse(r.body).messages.map((m) => m.content).join('\n'));
  assert.equal(prompts.length, 3);
  assert.ok(prompts[2].includes(`What you already know about this student:\n- ${REMEMBERED}`), 'module 2 carries the memory');
  assert.ok(!prompts[1].includes(REMEMBERED), 'module 1 did not');
  assert.deepEqual(JSON.parse((await embeds())[0].body).input, [`Tides ${JSON.parse(PLAN).modules[1].title}`, REMEMBERED]);
  await waitFor(() => sql('SELECT use_count FROM memories') === '1', 10000, 'the memory marked as used');

  await openMemoryTab();
  await waitFor(async () => (await text('[data-settings-panel="memory"]')).includes('Tides · used 1× · last '), 10000, 'the use shown');
  await shot('02-used');
  await press(`//button[@aria-label=${JSON.stringify(`Forget: ${REMEMBERED}`)}]`,
    async () => (await text('[data-settings-panel="memory"]')).includes('Nothing remembered yet.'), 'the memory forgotten');
  assert.equal(sql('SELECT count(*) FROM memories'), '0');
  await shot('03-forgotten');
});
