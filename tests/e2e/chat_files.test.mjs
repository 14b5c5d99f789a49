// A learner asks about an attached essay in a new chat: the question goes out with the file's
// text, the message keeps the file's card, and the composer is empty of the file afterwards.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { clickUntil, startApp, waitFor } from './lib/harness.mjs';
import { standInEnvironment, startFake } from './lib/fake.mjs';
import { askInComposer } from './lib/learner.mjs';
import { stream } from './lib/tides_course.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const FIXTURES = path.join(repo, 'tests', 'fixtures', 'attachments');
const MODELS = JSON.stringify({ data: [{ id: 'tutor', object: 'model', created: 1, owned_by: 'litellm' }], object: 'list' });
const ANSWER = ['Your essay explains spring and neap tides ', 'and gives the Bay of Fundy as its example.'];

test('a learner attaches an essay to a chat question and the answer is about it', async (t) => {
  const fake = await startFake({
    routes: [
      { method: 'GET', path: '/v1/models', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: MODELS }] },
      { method: 'POST', path: '/v1/chat/completions', responses: [stream(ANSWER, 40)] },
    ],
  });
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-chat-files-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { defaultModel: 'litellm/tutor' } }));
  const essay = path.join(dataDir, 'essay.docx');
  fs.copyFileSync(path.join(FIXTURES, 'essay.docx'), essay);

  const app = await startApp({ dataDir, env: standInEnvironment(fake) });
  t.after(() => app.stop());
  const { driver } = app;
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const present = async (css) => (await driver.findElements(By.css(css))).length > 0;
  const button = (label) => () => driver.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(label)} or @aria-label=${JSON.stringify(label)}]`));

  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__ && !!document.querySelector(".main-header-title")'), 30000, 'the learning window');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready(); window.__TESSELLON_TEST__.engine.stop();');
  await waitFor(() => driver.executeScript("return document.querySelectorAll('option[value=\"litellm/tutor\"]').length > 0"), 20000, 'the model list');

  await clickUntil(button('Show the sidebar'), () => present('.app-sidebar:not(.is-collapsed)'), 15000, 'the sidebar');
  await clickUntil(button('New chat'), () => present('.composer-attach'), 15000, 'a new chat with its attach button');
  await driver.findElement(By.css('input[type=file].composer-file-input')).sendKeys(essay);
  await waitFor(async () => (await text('.attachment-chip-name')) === 'essay.docx', 30000, 'the essay read');

  await askInComposer(driver, 'Ask anything', 'Is my essay clear?', 'Ask');

  await waitFor(async () => (await text('.chat-assistant')) === ANSWER.join(''), 30000, 'the answer');
  // The question keeps its file; the composer no longer holds it.
  assert.ok((await text('.chat-user .chat-files')).includes('essay.docx'), 'the file card under the question');
  assert.equal(await present('.attachment-chip'), false, 'the composer is empty of the file');

  const sent = (await fake.requests()).filter((r) => r.method === 'POST' && r.path === '/v1/chat/completions');
  assert.equal(sent.length, 1);
  const messages = JSON.parse(sent[0].body).messages;
  const question = messages.find((m) => m.role === 'user' && String(m.content).includes('Is my essay clear?'))?.content ?? '';
  assert.notEqual(question, '', `the question among ${JSON.stringify(messages.map((m) => m.role))}`);
  for (const words of ['The Moon pulls the sea & the land.', 'Spring tides', 'Bay of Fundy']) assert.ok(question.includes(words), `"${words}" from the essay reaches the model`);

  // The chat record keeps the file with the question.
  const stored = await driver.executeScript('return window.__TESSELLON_TEST__.workspace()');
  const user = stored.generalChats[0].messages.find((m) => m.role === 'user');
  assert.deepEqual(user.attachments.map((a) => a.filename), ['essay.docx']);
});
