// Chats, as a learner meets them: a question under a lesson is answered as it streams in; a
// new chat is titled by its first question; a pasted link to a page is read and the answer
// cites it, while a link to this machine is refused and the model is told so; with a
// reference manual chosen, the answer shows the page with "Why" and "From the manual".
//
// Screenshots are kept in build/test-artifacts/chats/.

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
import { LESSON_ONE, PLAN, stream } from './lib/tides_course.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'chats');

const TAGS = JSON.stringify({ models: [{ name: 'llava:7b', model: 'llava:7b', modified_at: '2025-05-02T10:14:31Z', size: 4683087332, digest: 'a1', details: { family: 'llama' } }] });
const MODELS = JSON.stringify({ data: [{ id: 'tutor', object: 'model', created: 1, owned_by: 'litellm' }], object: 'list' });
const MODULE_ANSWER = ['The far side bulges because ', 'the Earth is pulled away from the water there.'];
const GENERAL_ANSWER = ['Salt comes from rocks ', 'that rivers wear down.'];
const LINK_ANSWER = ['The page says the tide rises twice a day [1]. ', 'The other link could not be read.'];
const PAGE = '<!doctype html><html><head><title>Tide tables</title></head><body><main><p>The tide rises twice a day at Harbour Point.</p></main></body></html>';
const MANUAL_ANSWER = [
  'Prime the pump at the valve.',
  '```manual-answer',
  JSON.stringify({ found: true, boundingBox: { x: 0.1, y: 0.2, w: 0.3, h: 0.1 }, reasoning: 'The priming valve is labelled here.', citedText: 'Open the priming valve', confidence: 'high' }),
  '```',
].join('\n');
// A one-pixel PNG: the stored page picture.
const PAGE_PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

test('a learner asks under a lesson, in a new chat, about a pasted link and from a reference manual', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const fake = await startFake({
    routes: [
      { method: 'GET', path: '/v1/models', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: MODELS }] },
      {
        method: 'POST',
        path: '/v1/chat/completions',
        responses: [
          stream([PLAN]),
          stream(LESSON_ONE, 20),
          stream(MODULE_ANSWER, 300),
          stream(GENERAL_ANSWER, 40),
          stream(LINK_ANSWER, 40),
        ],
      },
      // The manual page goes to the local vision model.
      { method: 'GET', path: '/api/tags', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: TAGS }] },
      {
        method: 'POST',
        path: '/api/generate',
        responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ model: 'llava:7b', response: MANUAL_ANSWER, done: true }) }],
      },
      { method: 'GET', path: '/tides.html', responses: [{ status: 200, headers: { 'Content-Type': 'text/html; charset=utf-8' }, body: PAGE }] },
    ],
  });
  t.after(() => fake.stop());
  const port = new URL(fake.url).port;
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-chats-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { defaultModel: 'litellm/tutor' } }));
  const app = await startApp({
    dataDir,
    env: standInEnvironment(fake, { TESSELLON_ENDPOINT_OLLAMA: fake.url, TESSELLON_TEST_FETCH_ALLOW: `127.0.0.1:${port}` }),
  });
  t.after(() => app.stop());
  const { driver } = app;
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const texts = (css) => driver.executeScript(`return [...document.querySelectorAll(${JSON.stringify(css)})].map((e) => e.textContent)`);
  const shot = async (step) => fs.writeFileSync(path.join(ARTEFACTS, `${step}.png`), await driver.takeScreenshot(), 'base64');
  const present = async (css) => (await driver.findElements(By.css(css))).length > 0;
  const prompts = async () =>
    (await fake.requests()).filter((r) => r.method === 'POST' && r.path === '/v1/chat/completions').map((r) => JSON.parse(r.body).messages.at(-1).content);
  const ask = (label, question, submit) => askInComposer(driver, label, question, submit);
  const settle = () => waitFor(async () => (await text('button.composer-submit')).startsWith('Ask'), 30000, 'the end of the answer');

  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 30000, 'the page test entry');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready(); window.__TESSELLON_TEST__.engine.stop();');
  await waitFor(() => driver.executeScript("return document.querySelectorAll('option[value=\"litellm/tutor\"]').length > 0"), 20000, 'the model list');

  // A question under the lesson streams in piece by piece.
  await ask('Name the subject you want to study', 'Tides', 'Start topic');
  await waitFor(async () => (await text('.lesson-body')).includes('two high tides a day'), 30000, 'the lesson');
  await settle();
  await ask('Ask a question about this module', 'Why is there a bulge on the far side?', 'Ask teacher');
  // The answer shows piece by piece: its first words before the rest has arrived.
  await waitFor(async () => {
    const shown = await text('.chat-assistant');
    return shown.includes('bulges because') && !shown.includes('pulled away');
  }, 20000, 'the first piece of the answer');
  await waitFor(async () => (await text('.chat-assistant')) === MODULE_ANSWER.join(''), 20000, 'the whole answer');
  assert.deepEqual(await texts('.chat-user'), ['Why is there a bulge on the far side?']);
  await settle();
  await shot('01-module-chat');
  let sent = await prompts();
  assert.equal(sent.length, 3, 'plan, lesson and the question');
  assert.match(sent[2], /Module 1 of a course on "Tides"/);
  assert.ok(sent[2].includes('driven mostly by the moon'), 'the lesson is part of the conversation');

  // New chat: the first question titles it.
  await clickUntil(() => driver.findElement(By.css("button[aria-label='Show the sidebar']")), () => present('.app-sidebar:not(.is-collapsed)'), 15000, 'the sidebar').catch(() => {});
  await clickUntil(() => driver.findElement(By.css("button[aria-label='New chat']")), async () => (await text('.main-header-title')) === 'Chat', 15000, 'a new chat');
  await ask('Ask anything', 'Why is the sea salty?', 'Ask');
  await waitFor(async () => (await text('.chat-assistant')) === GENERAL_ANSWER.join(''), 20000, 'the chat answer');
  assert.equal(await text('.main-header-title'), 'Why is the sea salty');
  await settle();

  // A pasted page is read and cited; a link to this machine (by its IPv6 address, brackets and
  // all) is refused and the model told so.
  await ask('Ask anything', `What does http://127.0.0.1:${port}/tides.html say, and http://[::1]:9/private?`, 'Ask');
  await waitFor(async () => (await texts('.chat-assistant')).at(-1) === LINK_ANSWER.join(''), 30000, 'the answer about the link');
  await waitFor(async () => (await texts('.answer-sources-toggle')).at(-1) === '1 source', 10000, 'the sources under the answer');
  await clickUntil(() => driver.findElement(By.css('.answer-sources-toggle')), () => present('.answer-sources-link'), 10000, 'the open source list');
  assert.equal(await text('.answer-sources-link'), '[1] Tide tables');
  assert.equal(await text('.answer-sources-meta'), ' — 127.0.0.1');
  await shot('02-linked-page');
  sent = await prompts();
  assert.ok(sent[4].includes('The tide rises twice a day at Harbour Point.'), 'the page text went to the model');
  assert.ok(
    sent[4].includes("Links in the question that could not be read (say so; do not guess their contents): http://[::1]:9/private: Links to this machine or a private network can't be read."),
    'the refused link is a note for the model',
  );
  await settle();

  // A reference manual: its page is read and shown with the place circled.
  const manualId = await driver.executeScript(`
    const api = window.__TESSELLON__;
    const id = await api.invoke('create_manual', { title: 'Pump', filename: 'Pump.pdf', pageCount: 1 });
    await api.invoke('save_manual_page', { manualId: id, pageNumber: 1, imageBase64: arguments[0], extractedText: 'Open the priming valve before first use.' });
    return id;`, PAGE_PNG);
  // The window lists its manuals when it opens.
  await driver.navigate().refresh();
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__ && !!document.querySelector("#active-manual-select")'), 30000, 'the manual row');
  await driver.executeScript('window.__TESSELLON_TEST__.engine.stop();');
  await clickUntil(
    () => driver.findElement(By.css(`#active-manual-select option[value=${JSON.stringify(manualId)}]`)),
    async () => (await driver.findElement(By.css('#active-manual-select')).getAttribute('value')) === manualId,
    10000,
    'the manual chosen',
  );
  // This tab asks the local vision model.
  await clickUntil(() => driver.findElement(By.css("button[aria-label='Show the sidebar']")), () => present('.app-sidebar:not(.is-collapsed)'), 15000, 'the sidebar').catch(() => {});
  const llava = By.xpath("//select[contains(@class,'sidebar-model-select')]/option[contains(@value,'llava')]");
  await clickUntil(() => driver.findElement(llava), () => driver.findElement(llava).isSelected(), 15000, 'the vision model chosen');
  await ask('Ask anything', 'How do I prime the pump?', 'Ask');
  await waitFor(() => present('.manual-answer-image'), 30000, 'the circled page').catch(async (e) => {
    await shot('03-no-manual-answer');
    throw new Error(`${e.message}; the last answer reads "${(await texts('.chat-assistant')).at(-1)}"`);
  });
  assert.equal(await text('.manual-answer-source'), 'Pump — page 1');
  assert.deepEqual(await texts('.manual-answer-section-label'), ['Why', 'From the manual']);
  assert.equal(await text('.manual-answer-cited'), '“Open the priming valve”');
  assert.equal(await driver.executeScript("return document.querySelectorAll('.manual-answer-image circle').length"), 1);
  await shot('03-manual-answer');
  const vision = JSON.parse((await fake.requests()).find((r) => r.method === 'POST' && r.path === '/api/generate').body);
  assert.equal(vision.stream, false);
  assert.match(vision.prompt, /page 1 of "Pump"/);
  assert.equal(vision.images.length, 1, 'the page picture went with the question');
});
