// A learner studying a lesson opened from an album asks about it there: the question is answered
// under that lesson, inside the album's item viewer, as it would be in a tab showing the lesson.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { clickUntil, startApp, waitFor } from './lib/harness.mjs';
import { standInEnvironment, startFake } from './lib/fake.mjs';
import { learner, SMALL_LIBRARY, TIDES_LESSON } from './lib/learner.mjs';
import { stream } from './lib/tides_course.mjs';

const MODELS = JSON.stringify({ data: [{ id: 'tutor', object: 'model', created: 1, owned_by: 'litellm' }], object: 'list' });
const ANSWER = ['The moon is closer, ', 'so its pull on the near side is stronger.'];
const VIEWER = '[role=dialog][aria-label="Album item"]';

test('a question asked in the album item viewer is answered under the lesson there', async (t) => {
  const fake = await startFake({
    routes: [
      { method: 'GET', path: '/v1/models', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: MODELS }] },
      { method: 'POST', path: '/v1/chat/completions', responses: [stream(ANSWER, 40)] },
    ],
  });
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-album-ask-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { defaultModel: 'litellm/tutor' } }));

  const app = await startApp({ dataDir, env: standInEnvironment(fake) });
  t.after(() => app.stop());
  const { driver } = app;
  const me = learner(driver, app.pid);
  await me.ready();
  await driver.executeScript('window.__TESSELLON_TEST__.engine.stop();');
  await me.have(SMALL_LIBRARY);
  await waitFor(() => driver.executeScript("return document.querySelectorAll('option[value=\"litellm/tutor\"]').length > 0"), 20000, 'the model list');

  // Gather Tides into a new album and open its lesson from the album.
  await me.libraryMenu('.sidebar-course .sidebar-topic');
  await me.menuItem('Add to album', () => me.isShown('[role=dialog][aria-label="New album"]'), 'the New album dialog');
  await driver.findElement(By.css('[role=dialog] input[placeholder="Fall unit"]')).sendKeys('Moon unit');
  await me.button('Create album', () => me.isShown('section.album-page[aria-label="Moon unit"]'), 'the album page');
  await me.press("//span[@class='album-track-title' and normalize-space()='Tides']", async () => (await me.text(`${VIEWER} .lesson-body`)).includes(TIDES_LESSON), 'the lesson in the viewer');

  // Ask there.
  const field = await waitFor(async () => {
    const el = await driver.findElement(By.css(`${VIEWER} input[aria-label="Ask a question about this module"]`));
    return (await el.isEnabled()) && el;
  }, 20000, "the viewer's composer");
  await field.click();
  await field.sendKeys('Why is the near side pulled more?');
  await clickUntil(() => driver.findElement(By.css(`${VIEWER} button.composer-submit`)), async () => (await field.getAttribute('value')) === '', 10000, 'the question sent');
  await waitFor(async () => (await me.text(`${VIEWER} .chat-assistant`)) === ANSWER.join(''), 30000, 'the answer in the viewer');

  // The question and answer belong to the lesson's module; the model was told which lesson it was.
  const ws = await me.workspace();
  const messages = ws.courses[0].modules[0].messages.map((m) => [m.role, m.content]);
  assert.deepEqual(messages.slice(1), [['user', 'Why is the near side pulled more?'], ['assistant', ANSWER.join('')]]);
  const sent = (await fake.requests()).filter((r) => r.method === 'POST' && r.path === '/v1/chat/completions');
  assert.equal(sent.length, 1);
  assert.ok(JSON.parse(sent[0].body).messages.some((m) => String(m.content).includes(TIDES_LESSON)), 'the lesson is part of the conversation');
});
