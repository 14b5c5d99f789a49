// A learner's chat holding an 8 MiB file outlives a restart: the record is far past the web
// view's local-storage quota, yet after the program starts again the chat is there with its file,
// and a new question in it is saved to the database (read back with sqlite3).
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { clickUntil, startApp, waitFor } from './lib/harness.mjs';
import { standInEnvironment, startFake } from './lib/fake.mjs';
import { askInComposer } from './lib/learner.mjs';
import { stream } from './lib/tides_course.mjs';

const MODELS = JSON.stringify({ data: [{ id: 'tutor', object: 'model', created: 1, owned_by: 'litellm' }], object: 'list' });
const FIRST = ['Your notes list the tide times ', 'for every day of the year.'];
const SECOND = ['The highest tide in them ', 'falls in March.'];
const MIB = 1024 * 1024;

test('a chat with an 8 MiB file is there after a restart, and new turns in it are saved', async (t) => {
  const fake = await startFake({
    routes: [
      { method: 'GET', path: '/v1/models', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: MODELS }] },
      { method: 'POST', path: '/v1/chat/completions', responses: [stream(FIRST, 40), stream(SECOND, 40)] },
    ],
  });
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-chat-restart-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { defaultModel: 'litellm/tutor' } }));
  // Exactly the largest file the composer takes: a year of tide times.
  const line = (n) => `Day ${String(n).padStart(3, '0')}: high water 06:12 and 18:37, low water 00:05 and 12:24.\n`;
  let notes = '';
  for (let n = 1; notes.length < 8 * MIB; n++) notes += line((n % 365) + 1);
  const file = path.join(dataDir, 'tide-notes.txt');
  fs.writeFileSync(file, notes.slice(0, 8 * MIB));

  const stored = () =>
    JSON.parse(execFileSync('sqlite3', [path.join(dataDir, 'tessellon.db'), 'SELECT json FROM workspace WHERE id = 1'], { encoding: 'utf8', maxBuffer: 64 * MIB }));
  const questions = (ws) => (ws.generalChats[0]?.messages ?? []).filter((m) => m.role === 'user');

  const open = async () => {
    const app = await startApp({ dataDir, env: standInEnvironment(fake) });
    const { driver } = app;
    await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__ && !!document.querySelector(".main-header-title")'), 30000, 'the learning window');
    await driver.executeScript('await window.__TESSELLON_TEST__.ready()');
    await waitFor(() => driver.executeScript("return document.querySelectorAll('option[value=\"litellm/tutor\"]').length > 0"), 20000, 'the model list');
    return app;
  };
  const helpers = (driver) => ({
    text: (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`),
    present: async (css) => (await driver.findElements(By.css(css))).length > 0,
    button: (label) => () => driver.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(label)} or @aria-label=${JSON.stringify(label)}]`)),
    ask: async (question, answer) => {
      await askInComposer(driver, 'Ask anything', question, 'Ask');
      await waitFor(
        () => driver.executeScript('return [...document.querySelectorAll(".chat-assistant")].some((el) => el.textContent === arguments[0])', answer),
        60000,
        'the answer',
      );
    },
  });

  let app = await open();
  let me = helpers(app.driver);
  await clickUntil(me.button('Show the sidebar'), () => me.present('.app-sidebar:not(.is-collapsed)'), 15000, 'the sidebar');
  await clickUntil(me.button('New chat'), () => me.present('.composer-attach'), 15000, 'a new chat with its attach button');
  await app.driver.findElement(By.css('input[type=file].composer-file-input')).sendKeys(file);
  await waitFor(async () => (await me.text('.attachment-chip-name')) === 'tide-notes.txt', 60000, 'the notes read').catch(async (e) => {
    throw new Error(`${e.message}; the attachment row reads "${await me.text('.composer-attachment')}"`);
  });
  await me.ask('When is the highest tide?', FIRST.join(''));

  // The file's text went to the model as its block, clipped; the record is saved with the file.
  const sent = (await fake.requests()).filter((r) => r.method === 'POST' && r.path === '/v1/chat/completions');
  const prompt = JSON.stringify(JSON.parse(sent[0].body).messages);
  assert.ok(prompt.includes('Attached file: tide-notes.txt'), 'the "Attached file:" block reached the model');
  assert.ok(prompt.includes('…(truncated)'), 'only the first 12,000 characters of the file went');
  await waitFor(() => questions(stored()).length === 1 && stored().generalChats[0].messages.at(-1).content === FIRST.join(''), 20000, 'the first turn saved');
  const kept = questions(stored())[0].attachments[0];
  assert.equal(kept.filename, 'tide-notes.txt');
  assert.equal(Buffer.from(kept.data, 'base64').length, 8 * MIB);
  await app.stop();

  // Started again: the chat is in the library, with its file under the question.
  app = await open();
  me = helpers(app.driver);
  await clickUntil(me.button('Show the sidebar'), () => me.present('.app-sidebar:not(.is-collapsed)'), 15000, 'the sidebar');
  await clickUntil(
    () => app.driver.findElement(By.xpath("//button[@role='tab' and normalize-space()='Chat']")),
    () => me.present('.sidebar-chat'),
    15000,
    'the chat in the library',
  );
  await clickUntil(() => app.driver.findElement(By.css('.sidebar-chat')), async () => (await me.text('.chat-user')).startsWith('When is the highest tide?'), 15000, 'the chat opened');
  assert.ok((await me.text('.chat-user .chat-files')).includes('tide-notes.txt'), 'the file card under the question');
  assert.equal(await me.text('.chat-assistant'), FIRST.join(''));

  await me.ask('And the lowest?', SECOND.join(''));
  await waitFor(() => questions(stored()).length === 2 && stored().generalChats[0].messages.at(-1).content === SECOND.join(''), 20000, 'the new turn saved');
  assert.equal(Buffer.from(questions(stored())[0].attachments[0].data, 'base64').length, 8 * MIB, 'the file is still in the record');
  await app.stop();
});
