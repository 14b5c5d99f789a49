// Files in a chat, as a learner meets them: a photo attached while the local llama3 is chosen is
// refused with what to use instead; switched to an Anthropic model, the same question is answered
// and the picture goes with it. Then a Word document dragged from the desktop (a real drag through
// the X server, from a stand-in for the file manager) is dropped on the composer, read, and its
// words go to the model with the question. The document (tests/fixtures/attachments/
// harbour_log.docx) was made by LibreOffice from a small HTML page: a heading, a paragraph, a
// list and a table.
//
// Screenshots are kept in build/test-artifacts/chat_pictures_drops/.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { clickUntil, pointerTo, startApp, waitFor, windowGeometry, windowIdFor, xdotool } from './lib/harness.mjs';
import { jsonReply, standInEnvironment, startFake } from './lib/fake.mjs';
import { askInComposer } from './lib/learner.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const FIXTURES = path.join(repo, 'tests', 'fixtures', 'attachments');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'chat_pictures_drops');
const DRAG_SOURCE = path.join(repo, 'build', 'tessellon-drag-source');

const TAGS = JSON.stringify({ models: [{ name: 'llama3', model: 'llama3', modified_at: '2025-05-02T10:14:31Z', size: 4661224676, digest: 'b1', details: { family: 'llama' } }] });
const CLAUDE = 'anthropic/claude-sonnet-4-20250514';
// A one-pixel PNG: the learner's photo of their sketch.
const SKETCH_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
const REFUSAL = "llama3 can't read images. Pull a vision model such as llava or llama3.2-vision, or switch this tab to a cloud model.";
const PICTURE_ANSWER = 'Your sketch shows the moon on the left and one bulge of water facing it.';
const DOCUMENT_ANSWER = ['On Tuesday high water at Gull Quay ', 'came twenty minutes late, at 06:40.'];

const anthropicEvent = (type, data) => `event: ${type}\ndata: ${JSON.stringify(data)}\n\n`;
/** Anthropic's Messages stream of the pieces, 40 ms apart. */
const anthropicStream = (pieces) => ({
  status: 200,
  headers: { 'Content-Type': 'text/event-stream; charset=utf-8' },
  transfer: 'chunked',
  body: [
    anthropicEvent('message_start', { type: 'message_start', message: { id: 'msg_2', type: 'message', role: 'assistant', model: 'claude-sonnet-4-20250514', content: [], stop_reason: null, stop_sequence: null, usage: { input_tokens: 40, output_tokens: 1 } } }),
    anthropicEvent('content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } }),
    ...pieces.map((text) => ({ text: anthropicEvent('content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } }), delay_ms: 40 })),
    anthropicEvent('content_block_stop', { type: 'content_block_stop', index: 0 }),
    anthropicEvent('message_delta', { type: 'message_delta', delta: { stop_reason: 'end_turn', stop_sequence: null }, usage: { output_tokens: 20 } }),
    anthropicEvent('message_stop', { type: 'message_stop' }),
  ],
});

/** Starts the stand-in file manager offering `file`; resolves { window, stop() } once it shows. */
async function dragSource(file) {
  const child = spawn(DRAG_SOURCE, [file], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const said = [];
  lines.on('line', (line) => said.push(line));
  await waitFor(() => said.some((l) => l.startsWith('READY ')), 20000, 'the drag source window');
  const window = await windowIdFor('Files to drag', 10000);
  return { window, said, stop: () => child.kill('SIGTERM') };
}

test('a learner asks about a photo with llama3 and then Claude, and drops a Word document on the composer', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const fake = await startFake({
    routes: [
      { method: 'GET', path: '/api/tags', responses: [jsonReply(TAGS)] },
      {
        method: 'POST',
        path: '/v1/messages',
        responses: [
          // The picture question: one answer in one piece.
          jsonReply({
            id: 'msg_1',
            type: 'message',
            role: 'assistant',
            model: 'claude-sonnet-4-20250514',
            content: [{ type: 'text', text: PICTURE_ANSWER }],
            stop_reason: 'end_turn',
            stop_sequence: null,
            usage: { input_tokens: 120, output_tokens: 18 },
          }),
          anthropicStream(DOCUMENT_ANSWER),
        ],
      },
    ],
  });
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-chat-pictures-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { defaultModel: 'llama3' } }));
  const sketch = path.join(dataDir, 'sketch.png');
  fs.writeFileSync(sketch, Buffer.from(SKETCH_PNG, 'base64'));
  const log = path.join(dataDir, 'harbour_log.docx');
  fs.copyFileSync(path.join(FIXTURES, 'harbour_log.docx'), log);

  const app = await startApp({ dataDir, env: standInEnvironment(fake, { TESSELLON_ENDPOINT_OLLAMA: fake.url, TESSELLON_ENDPOINT_ANTHROPIC: fake.url }) });
  t.after(() => app.stop());
  const { driver } = app;
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const texts = (css) => driver.executeScript(`return [...document.querySelectorAll(${JSON.stringify(css)})].map((e) => e.textContent)`);
  const present = async (css) => (await driver.findElements(By.css(css))).length > 0;
  const shot = async (step) => fs.writeFileSync(path.join(ARTEFACTS, `${step}.png`), await driver.takeScreenshot(), 'base64');
  const button = (label) => () => driver.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(label)} or @aria-label=${JSON.stringify(label)}]`));
  const messages = async () => (await fake.requests()).filter((r) => r.method === 'POST' && r.path === '/v1/messages');
  const attach = async (file, name) => {
    await driver.findElement(By.css('input[type=file].composer-file-input')).sendKeys(file);
    await waitFor(async () => (await text('.attachment-chip-name')) === name, 30000, `${name} read`).catch(async (e) => {
      throw new Error(`${e.message}; the attachment row reads "${await text('.composer-attachment')}"`);
    });
  };
  const ask = (question) => askInComposer(driver, 'Ask anything', question, 'Ask');
  const answered = (expected, what) =>
    waitFor(async () => (await texts('.chat-assistant')).at(-1) === expected, 30000, what).catch(async (e) => {
      await shot(`failed-${what.replaceAll(' ', '-')}`);
      throw new Error(`${e.message}; the last answer reads "${(await texts('.chat-assistant')).at(-1)}"`);
    });
  const settle = () => waitFor(async () => (await text('button.composer-submit')).startsWith('Ask'), 30000, 'the end of the answer');
  const showSidebar = () => clickUntil(button('Show the sidebar'), () => present('.app-sidebar:not(.is-collapsed)'), 15000, 'the sidebar');
  const chooseModel = async (id) => {
    await showSidebar().catch(() => {});
    const option = By.css(`select.sidebar-model-select option[value=${JSON.stringify(id)}]`);
    await clickUntil(() => driver.findElement(option), () => driver.findElement(option).isSelected(), 15000, `${id} chosen`);
  };

  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 30000, 'the page test entry');
  // The learner has an Anthropic key; the window lists Claude once it starts with it.
  await driver.executeScript("return window.__TESSELLON__.invoke('save_api_key', { provider: 'anthropic', key: 'sk-ant-e2e' })");
  // The keychain is the run's one Secret Service: the key must not reach the files after this one,
  // whose windows would then offer Claude first. Cleared with the desktop's own tool, since the
  // window may already be gone when the clean-up runs.
  t.after(() => execFileSync('secret-tool', ['clear', 'application', 'com.orvel.quillmoor', 'entry', 'api-key-anthropic']));
  await driver.navigate().refresh();
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__ && !!document.querySelector(".main-header-title")'), 30000, 'the learning window');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready()');
  await waitFor(() => driver.executeScript(`return document.querySelectorAll('option[value=${JSON.stringify(CLAUDE)}]').length > 0 && document.querySelectorAll('option[value="llama3"]').length > 0`), 20000, 'the model list');

  // With llama3 the photo is taken, with a note, and the question is refused in those words.
  await showSidebar();
  await clickUntil(button('New chat'), () => present('.composer-attach'), 15000, 'a new chat with its attach button');
  await chooseModel('llama3');
  await attach(sketch, 'sketch.png');
  assert.equal(await text('.attachment-chip-note'), 'Image attached — ask a question and a vision-capable model will look at it directly.');
  assert.equal(await text('.composer-attachment-notice'), REFUSAL);
  await ask('What does my sketch show?');
  await answered(REFUSAL, 'the refusal');
  assert.ok((await texts('.chat-user .chat-files')).at(-1).includes('sketch.png'), 'the photo stays with the question');
  await settle();
  await shot('01-llama3-refuses');
  assert.deepEqual((await fake.requests()).filter((r) => r.method === 'POST').map((r) => r.path), [], 'nothing went to a model');

  // Claude reads it.
  await chooseModel(CLAUDE);
  await attach(sketch, 'sketch.png');
  assert.equal(await present('.composer-attachment-notice'), false, 'Claude reads pictures: no note');
  await ask('What does my sketch show?');
  await answered(PICTURE_ANSWER, 'the answer about the photo');
  await settle();
  await shot('02-claude-answers');
  const [vision] = await messages();
  assert.equal(vision.headers['x-api-key'], 'sk-ant-e2e');
  const visionBody = JSON.parse(vision.body);
  assert.equal(visionBody.model, 'claude-sonnet-4-20250514');
  const [picture, question] = visionBody.messages[0].content;
  assert.deepEqual(picture, { type: 'image', source: { type: 'base64', media_type: 'image/png', data: SKETCH_PNG } }, 'the photo went with the question');
  assert.equal(question.type, 'text');
  assert.match(question.text, /Question: What does my sketch show\?/);

  // A Word document dragged from the desktop and dropped on the composer.
  const source = await dragSource(log);
  t.after(() => source.stop());
  const from = await windowGeometry(source.window);
  const win = await windowIdFor(app.pid, 20000);
  const to = await windowGeometry(win);
  const field = await driver.executeScript('const b = document.querySelector(\'input[aria-label="Ask anything"]\').getBoundingClientRect(); return { x: b.x + b.width / 2, y: b.y + b.height / 2 };');
  const target = { x: to.x + field.x, y: to.y + field.y };
  await pointerTo(from.x + from.width / 2, from.y + from.height / 2);
  await xdotool('mousedown', 1);
  try {
    // The drag starts once the pointer has moved past the threshold; the window hears it enter.
    let step = 0;
    await waitFor(async () => {
      step += 1;
      const along = Math.min(1, step / 8);
      await pointerTo(from.x + (target.x - from.x) * along + (step % 2), from.y + (target.y - from.y) * along);
      return along === 1 && present('.drop-overlay');
    }, 20000, 'the drop overlay over the window');
    assert.equal(await text('.drop-overlay'), 'Drop to attach');
  } finally {
    await xdotool('mouseup', 1);
  }
  await waitFor(async () => (await text('.attachment-chip-name')) === 'harbour_log.docx', 30000, 'the dropped document read').catch(async (e) => {
    await shot('03-not-dropped');
    throw new Error(`${e.message}; the attachment row reads "${await text('.composer-attachment')}"; the source said ${JSON.stringify(source.said)}`);
  });
  source.stop();
  assert.equal(await present('.drop-overlay'), false, 'the overlay goes with the drop');
  assert.match(await text('.attachment-chip-note'), /^Read \d+ characters from harbour_log\.docx\.$/);
  const typed = await driver.executeScript('return document.querySelector(\'input[aria-label="Ask anything"]\').value');
  assert.equal(typed, '', 'the web view types nothing of the file into the question');
  await shot('03-dropped');

  await ask('What happened on Tuesday?');
  await answered(DOCUMENT_ANSWER.join(''), 'the answer about the document');
  await settle();
  const streamed = (await messages())[1];
  const sentBody = JSON.parse(streamed.body);
  assert.equal(sentBody.stream, true);
  const asked = [sentBody.system ?? '', ...sentBody.messages.map((m) => (typeof m.content === 'string' ? m.content : JSON.stringify(m.content)))].join('\n');
  assert.ok(asked.includes('What happened on Tuesday?'));
  assert.ok(!asked.includes('file://'), 'no address of the file goes to the model');
  for (const words of [
    'Attached file: harbour_log.docx',
    '# Harbour log',
    'On Tuesday the high water at Gull Quay came at 06:40, twenty minutes late.',
    '- Wind from the south-west\n- Pressure falling',
    '| Day | High water |\n| --- | --- |\n| Tuesday | 06:40 |',
  ])
    assert.ok(asked.includes(words), `"${words}" from the document reaches the model`);

  // The question keeps the file, with the place it was dropped from.
  const stored = await driver.executeScript('return window.__TESSELLON_TEST__.workspace()');
  const dropped = stored.generalChats[0].messages.filter((m) => m.role === 'user').at(-1);
  assert.equal(dropped.content, 'What happened on Tuesday?');
  const kept = dropped.attachments[0];
  assert.equal(kept.filename, 'harbour_log.docx');
  assert.equal(kept.sourcePath, log);
  assert.deepEqual(Buffer.from(kept.data, 'base64'), fs.readFileSync(log));
});
