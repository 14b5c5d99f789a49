// A new learner's first course, through the real window with real clicks and typing: choose a
// model in the sidebar, name a topic in Learn New Topic, watch the plan and module 1 stream in,
// pass the checkpoint, go to module 2; close from the title bar, start again on the same data
// folder and find the course in the sidebar with its progress.
//
// Screenshots of every step are kept as test artefacts in build/test-artifacts/new_learner/.
//
// The window's background writing stays on, as a new learner has it, so the stand-in answers
// every lesson request with the same lesson whichever module asks first.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { startApp, submitComposer, waitFor } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';
import { LESSON_ONE, PLAN, passCheckpoint, stream } from './lib/tides_course.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'new_learner');

const MODELS = JSON.stringify({ data: ['gpt-4o', 'tutor'].map((id) => ({ id, object: 'model', created: 1, owned_by: 'litellm' })), object: 'list' });

test('a new learner picks a model, studies a topic through module 1 into module 2, and finds it again after a restart', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const fake = await startFake({
    routes: [
      { method: 'GET', path: '/v1/models', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: MODELS }] },
      { method: 'GET', path: '/health', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: '{}' }] },
      // The plan, then the same lesson for every module (the last response repeats).
      { method: 'POST', path: '/v1/chat/completions', responses: [stream([PLAN], 40), stream(LESSON_ONE, 300)] },
    ],
  });
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-new-learner-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const env = { TESSELLON_ENDPOINT_LITELLM: fake.url, TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' };

  const first = await startApp({ dataDir, env });
  t.after(() => first.stop());
  let driver = first.driver;
  const shot = async (name) => fs.writeFileSync(path.join(ARTEFACTS, `${name}.png`), await driver.takeScreenshot(), 'base64');
  const find = (css) => driver.findElement(By.css(css));
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const buttonWith = (label) => driver.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(label)}]`));

  // 1. The program opens on Learn New Topic with the model list loaded.
  await waitFor(async () => (await text('.main-header-title')) === 'Learn a new topic', 20000, 'the new-topic view');
  await waitFor(
    () => driver.executeScript("return document.querySelectorAll('select.sidebar-model-select option[value=\"litellm/tutor\"]').length === 1"),
    20000,
    'the model list',
  );
  await shot('01-start');

  // 2. The learner chooses a model in the sidebar's picker; it becomes the default.
  await find('select.sidebar-model-select').click();
  await find('select.sidebar-model-select option[value="litellm/tutor"]').click();
  await waitFor(
    () => JSON.parse(fs.readFileSync(path.join(dataDir, 'settings.json'), 'utf8')).providerSettings?.defaultModel === 'litellm/tutor',
    10000,
    'the chosen model saved as the default',
  );
  assert.equal(await text('.gen-stats'), 'litellm/tutor');
  await shot('02-model-chosen');

  // 3. Names a topic and starts it.
  const field = await find('input[aria-label="Name the subject you want to study"]');
  await field.click();
  await field.sendKeys('Tides');
  await waitFor(() => find('button.composer-submit').isEnabled(), 5000, 'the Start topic button');
  await shot('03-topic-typed');
  await submitComposer(driver);

  // 4. The plan arrives, then module 1 streams in piece by piece.
  await waitFor(async () => (await text('.main-header-title')) === 'Learning: Tides', 20000, 'the course view');
  await waitFor(async () => (await text('.lesson-body')).includes('driven mostly by the moon'), 20000, 'the first piece of the lesson');
  assert.ok(!(await text('.lesson-body')).includes('two high tides a day'), 'the lesson was shown before it was complete');
  assert.equal(await text('.main-header-module'), 'Module 1 of 3 What moves the sea · Explain the pull of the moon.');
  await shot('04-module-1-streaming');
  await waitFor(async () => (await text('button.composer-submit')) === 'Ask teacher', 30000, 'the end of the lesson');
  assert.ok((await text('.lesson-body')).includes('two high tides a day'));
  assert.equal(await text('.course-progress-label'), 'Module 1 of 3 · 0 passed');
  await shot('05-module-1-written');

  // 5. The checkpoint, answered right with clicks.
  await passCheckpoint(driver, async () => (await text('.course-progress-label')) === 'Module 1 of 3 · 1 passed');
  assert.equal(await driver.executeScript("return document.querySelector('[role=progressbar][aria-label=\"Course progress\"]').getAttribute('aria-valuenow')"), '1');
  await shot('07-checkpoint-passed');

  // 6. The next-module button takes the learner into module 2.
  const next = await waitFor(async () => {
    const button = await find('button.composer-next');
    return (await button.isEnabled()) && button;
  }, 10000, 'an enabled next-module button');
  assert.match(await next.getText(), /^(Start|Go to) Module 2$/);
  await next.click();
  await waitFor(async () => (await text('.main-header-module')).startsWith('Module 2 of 3 Spring and neap tides'), 20000, 'module 2 in the header');
  await waitFor(async () => (await text('.lesson-body')).includes('driven mostly by the moon'), 30000, 'module 2 lesson');
  await shot('08-module-2');
  await waitFor(async () => (await text('button.composer-submit')) === 'Ask teacher', 30000, 'the end of module 2');
  await shot('09-module-2-written');

  // Every request used the chosen model.
  const posts = (await fake.requests()).filter((r) => r.method === 'POST').map((r) => JSON.parse(r.body));
  assert.ok(posts.length >= 3, 'the plan and at least two lessons');
  assert.deepEqual([...new Set(posts.map((b) => b.model))], ['tutor']);
  assert.match(posts[0].messages.at(-1).content, /starter spine for this exact topic: "Tides"/);

  // 7. Close from the title bar; the program ends.
  await waitFor(
    () => driver.executeScript("return window.__TESSELLON__.invoke('load_workspace').then((t) => (JSON.parse(t ?? '{}').courses ?? []).some((c) => c.topic === 'Tides' && c.plan?.modules?.[0]?.status === 'passed'))"),
    10000,
    'the course saved to the native store',
  );
  assert.equal(await first.closeWindow(), 0, first.logs());
  await first.stop();

  // 8. Start again on the same data: the course is in the sidebar with module 1 done.
  const second = await startApp({ dataDir, env });
  t.after(() => second.stop());
  driver = second.driver;
  const row = (n) => text(`.sidebar-modules li:nth-child(${n}) .sidebar-module`);
  await waitFor(async () => (await text('.sidebar-topic')) === 'Tides', 20000, 'the course in the sidebar');
  await waitFor(async () => (await row(1)) === 'Done · Module 1: What moves the sea', 10000, 'module 1 done in the sidebar');
  assert.match(await row(2), /Module 2: Spring and neap tides$/);
  await waitFor(async () => (await text('.course-progress-label')) === 'Module 2 of 3 · 1 passed', 10000, 'the progress in the reopened tab');
  await shot('10-after-restart');
  assert.equal(await second.closeWindow(), 0, second.logs());
});
