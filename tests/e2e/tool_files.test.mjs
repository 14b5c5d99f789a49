// A lesson in which the tutor makes files: the stand-in model streams a lesson holding a Word
// handout (a tool_call fence followed by its document fence), a spreadsheet written as a bare
// call object, and a second spreadsheet call the model put inside its Mermaid diagram. The
// learner sees the lesson without any call text, the diagram drawn, and file cards under the
// lesson; saves the handout through the Save dialog; and finds the cards again after a restart.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { clickUntil, startApp, submitComposer, waitFor } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';
import { PLAN, STUDY, stream } from './lib/tides_course.mjs';
import { officeFacts } from '../readers/export_readers.mjs';

const F = '```';
const MODELS = JSON.stringify({ data: [{ id: 'tutor', object: 'model', created: 1, owned_by: 'litellm' }], object: 'list' });

const WORD_CALL = JSON.stringify({ name: 'create_word_document', arguments: { title: 'Tide handout', use_current_lesson: false } });
const HEIGHTS = JSON.stringify({ name: 'create_excel_spreadsheet', arguments: { title: 'Tide heights', headers: ['Hour', 'Metres'], rows: [['06:00', '4.1'], ['12:00', '0.6']] } });
const RANGES = JSON.stringify({ name: 'create_excel_spreadsheet', arguments: { title: 'Tide ranges', headers: ['Place', 'Range'], rows: [['Brest', '7 m']] } });

// Calls are cut across pieces the way a stream cuts them.
const LESSON = [
  'Tides are the regular rise and fall of the sea, driven mostly by the moon.\n\n',
  `Here is a handout for home.\n\n${F}tool_call\n${WORD_CALL.slice(0, 30)}`,
  `${WORD_CALL.slice(30)}\n${F}\n${F}document\n# Spring tides\n\nSun and moon in line give the biggest range.\n\n## Neap`,
  ` tides\n\nAt right angles they give the smallest.\n${F}\n\nAnd the heights as a sheet: ${HEIGHTS.slice(0, 50)}`,
  `${HEIGHTS.slice(50)}\n\n## Two bulges\n\n${F}mermaid\ngraph TD\n  Moon --> Near[Near bulge]\n${RANGES}\n  Moon --> Far[Far bulge]\n${F}\n\n`,
  'So most shores see two high tides a day.\n\n',
  STUDY,
];

test('the tutor makes a handout and two spreadsheets in a lesson; the learner saves the handout and finds the files after a restart', async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-tool-files-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const dataDir = path.join(work, 'data');
  fs.mkdirSync(dataDir);
  const answers = path.join(work, 'answers.txt');
  const saved = path.join(work, 'handout.docx');
  fs.writeFileSync(answers, `save ${saved}\n`);

  const fake = await startFake({
    routes: [
      { method: 'GET', path: '/v1/models', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: MODELS }] },
      { method: 'GET', path: '/health', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: '{}' }] },
      { method: 'POST', path: '/v1/chat/completions', responses: [stream([PLAN], 40), stream(LESSON, 150)] },
    ],
  });
  t.after(() => fake.stop());
  const env = { TESSELLON_ENDPOINT_LITELLM: fake.url, TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9', TESSELLON_TEST_DIALOG_ANSWERS: answers };

  const first = await startApp({ dataDir, env });
  t.after(() => first.stop());
  let driver = first.driver;
  const find = (css) => driver.findElement(By.css(css));
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const cards = () =>
    driver.executeScript("return [...document.querySelectorAll('.chat-turn .chat-file-card')].map((c) => c.getAttribute('aria-label'))");

  // Only module 1 is written here: the window's background writing of the rest is stopped.
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 20000, 'the page test entry');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready(); window.__TESSELLON_TEST__.engine.stop();');

  // The learner picks the model and starts the topic.
  await waitFor(async () => (await text('.main-header-title')) === 'Learn a new topic', 20000, 'the new-topic view');
  await waitFor(
    () => driver.executeScript("return document.querySelectorAll('select.sidebar-model-select option[value=\"litellm/tutor\"]').length === 1"),
    20000,
    'the model list',
  );
  await find('select.sidebar-model-select').click();
  await clickUntil(
    () => find('select.sidebar-model-select option[value="litellm/tutor"]'),
    () => driver.executeScript("return document.querySelector('select.sidebar-model-select').value === 'litellm/tutor'"),
    10000,
    'the tutor model chosen',
  );
  const field = await find('input[aria-label="Name the subject you want to study"]');
  await field.click();
  await field.sendKeys('Tides');
  await waitFor(() => find('button.composer-submit').isEnabled(), 5000, 'the Start topic button');
  await submitComposer(driver);

  // While the lesson streams, no call text shows at any moment the test looks.
  const leaks = [];
  await waitFor(async () => {
    const shown = await text('.lesson-body');
    if (/tool_call|create_|"arguments"|Sun and moon in line/.test(shown)) leaks.push(shown);
    return shown.includes('two high tides a day') && (await text('button.composer-submit')) === 'Ask teacher';
  }, 60000, 'the end of the lesson');
  assert.deepEqual(leaks, []);

  // The files are made when the lesson is finished: a Word card and two Excel cards.
  await waitFor(async () => (await cards()).length === 3, 60000, 'three file cards under the lesson');
  assert.deepEqual(await cards(), [
    'Word attachment tessellon-tide-handout.docx',
    'Excel attachment tessellon-tide-heights.xlsx',
    'Excel attachment tessellon-tide-ranges.xlsx',
  ]);
  const lesson = await text('.lesson-body');
  assert.ok(!/tool_call|create_|```|"name"|Spring tides/.test(lesson), lesson);
  assert.ok(lesson.includes('And the heights as a sheet:'), lesson);
  // The diagram is drawn once the learner scrolls to it.
  const drawn = () =>
    driver.executeScript(`
      const figure = document.querySelector('.lesson-body .lesson-diagram');
      figure?.scrollIntoView({ block: 'center' });
      return document.querySelector('.lesson-body .lesson-mermaid svg') !== null || (figure?.className ?? 'no diagram');`);
  await waitFor(async () => (await drawn()) === true, 30000, 'the diagram drawn');
  assert.match(await text('.lesson-body .lesson-mermaid'), /Near bulge[\s\S]*Far bulge|Far bulge[\s\S]*Near bulge/);

  // Save As... on the Word card writes the handout where the learner chose.
  const word = By.xpath('//div[contains(@class,"chat-file-card")][@aria-label="Word attachment tessellon-tide-handout.docx"]//button[normalize-space()="Save As..."]');
  await waitFor(async () => fs.existsSync(saved) || (await driver.findElement(word).click().then(() => null, () => null), fs.existsSync(saved)), 20000, 'the saved handout');
  await waitFor(async () => (await text('.chat-file-card .chat-file-status')).includes(saved), 20000, 'the saved message on the card');
  const facts = officeFacts(saved);
  const paragraphs = facts.paragraphs.map((p) => p.text);
  assert.ok(paragraphs.includes('Tide handout'), paragraphs.join('\n'));
  const headings = facts.paragraphs.filter((p) => /^Heading/.test(p.style)).map((p) => p.text);
  assert.ok(headings.includes('Spring tides') && headings.includes('Neap tides'), headings.join('\n'));

  // The cards are kept with the lesson.
  await waitFor(
    () => driver.executeScript("return window.__TESSELLON__.invoke('load_workspace').then((t) => (JSON.parse(t ?? '{}').courses ?? []).some((c) => c.topic === 'Tides' && (c.modules.find((m) => m.number === 1)?.messages.find((m) => m.role === 'assistant')?.attachments ?? []).length === 3))"),
    20000,
    'the files saved with the course',
  );
  assert.equal(await first.closeWindow(), 0, first.logs());
  await first.stop();

  const second = await startApp({ dataDir, env });
  t.after(() => second.stop());
  driver = second.driver;
  await waitFor(async () => (await text('.sidebar-topic')) === 'Tides', 20000, 'the course in the sidebar');
  const module_one = By.xpath('//*[contains(@class,"sidebar-module")][.//span[normalize-space()="Module 1: What moves the sea"]]');
  await waitFor(
    async () => (await cards()).length === 3 || (await driver.findElement(module_one).click().then(() => null, () => null), (await cards()).length === 3),
    20000,
    'the file cards after a restart',
  );
  assert.deepEqual((await cards())[0], 'Word attachment tessellon-tide-handout.docx');
  assert.equal(await second.closeWindow(), 0, second.logs());
});
