// A new learner whose local model server drops the connection in the middle of every lesson:
// the stand-in, speaking Ollama's wire format, plans the course whole, then sends the first
// sentence of each lesson and closes the connection. The learner sees the sentence, then the
// failure in place of the lesson; no checkpoint is offered for a lesson that never arrived;
// background writing gives every module three attempts and then stops, and the composer is
// usable again.
//
// Screenshots are kept in build/test-artifacts/lost_connection/.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { startApp, submitComposer, waitFor } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';
import { PLAN } from './lib/tides_course.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'lost_connection');

const MODEL = 'tutor:7b';
const TAGS = JSON.stringify({ models: [{ name: MODEL, model: MODEL, modified_at: '2025-05-02T10:14:31Z', size: 1, digest: 'd', details: {} }] });
const line = (text, done = false) => `${JSON.stringify({ model: MODEL, created_at: '2025-05-02T10:14:31Z', response: text, done })}\n`;
const FIRST_SENTENCE = 'Tides are the regular rise and fall of the sea, driven mostly by the moon. ';
const ndjson = { status: 200, headers: { 'Content-Type': 'application/x-ndjson' }, transfer: 'chunked' };
// The whole plan, then for every lesson one sentence and a dropped connection (the last response repeats).
const PLAN_STREAM = { ...ndjson, body: [line(PLAN), line('', true)] };
// The sentence stays on screen for a moment before the connection drops.
const LESSON_CUT = { ...ndjson, cut_after: 2, body: [line(FIRST_SENTENCE), { text: '', delay_ms: 1500 }] };

test('a lesson whose connection drops shows the failure, offers no checkpoint, is retried three times and frees the composer', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const fake = await startFake({
    routes: [
      { method: 'GET', path: '/api/tags', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: TAGS }] },
      { method: 'POST', path: '/api/generate', responses: [PLAN_STREAM, LESSON_CUT] },
    ],
  });
  t.after(() => fake.stop());
  // Every other service answers from the stand-in too, with its "not found", so that nothing waits on a dead address.
  const env = Object.fromEntries(
    ['OLLAMA', 'LITELLM', 'SEARXNG', 'COMFYUI', 'WIKIPEDIA', 'OPENALEX', 'GUTENDEX'].map((s) => [`TESSELLON_ENDPOINT_${s}`, fake.url]),
  );
  const app = await startApp({ env });
  t.after(() => app.stop());
  const { driver } = app;
  const shot = async (name) => fs.writeFileSync(path.join(ARTEFACTS, `${name}.png`), await driver.takeScreenshot(), 'base64');
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const lessons = async () => (await fake.requests()).filter((r) => r.method === 'POST' && r.path === '/api/generate').length - 1;

  await waitFor(() => driver.executeScript(`return document.querySelector('select.sidebar-model-select')?.value === ${JSON.stringify(MODEL)}`), 20000, 'the local model chosen');
  const field = await driver.findElement(By.css('input[aria-label="Name the subject you want to study"]'));
  await field.click();
  await field.sendKeys('Tides');
  await submitComposer(driver);

  // The sentence streams in, then the failure takes the lesson's place.
  await waitFor(async () => (await text('.lesson-body')).includes('driven mostly by the moon'), 30000, 'the first sentence');
  await shot('01-first-sentence');
  const failure = await waitFor(async () => {
    const body = (await text('.lesson-body')).trim();
    return /transfer closed|outstanding read data|connection|recv failure/i.test(body) && body;
  }, 30000, 'the failure in place of the lesson');
  assert.ok(!failure.includes('driven mostly by the moon'), `the failure stands alone: ${failure}`);
  await shot('02-failure');

  // Background writing: three more attempts at module 1, three at each of modules 2 and 3, then nothing.
  await waitFor(async () => (await lessons()) >= 10, 60000, 'the background attempts');
  await waitFor(async () => (await text('button.composer-submit')).startsWith('Ask'), 30000, 'the composer free again');
  await driver.executeAsyncScript('const done = arguments[arguments.length - 1]; setTimeout(done, 1500);');
  assert.equal(await lessons(), 10, 'one written lesson and three background attempts for each module');
  assert.equal(await driver.findElement(By.css('button.composer-submit')).isEnabled(), true, 'Ask is usable');
  assert.equal(await driver.findElement(By.css('input[aria-label="Ask a question about this module"]')).isEnabled(), true);

  // Module 1 ends as a failure with the unfinished-lesson line and no checkpoint to pass.
  assert.match((await text('.lesson-body')).trim(), /transfer closed|outstanding read data|connection|recv failure/i);
  assert.equal(await driver.executeScript("return document.querySelectorAll('[data-tour=\"checkpoint\"].checkpoint-quiz, .checkpoint-quiz').length"), 0, 'no checkpoint');
  assert.equal(await driver.executeScript("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'I am ready to take the quiz')"), false);
  assert.match(await text('main, body'), /This lesson stopped before it finished\./);
  assert.equal(await text('.course-progress-label'), 'Module 1 of 3 · 0 passed');
  await shot('03-after-background-attempts');
});
