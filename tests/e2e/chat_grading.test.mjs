// Under a lesson, as a learner meets it: a checkpoint question answered wrong is put to the tutor,
// who explains it in the module chat; then the learner attaches their own answer and presses
// "Grade my work", and the answer shows as a grade card. The stand-in records what the model was
// sent: the missed question as the learner picked it, and for grading the file's words without
// the lesson, the conversation or any research.
//
// Screenshots are kept in build/test-artifacts/chat_grading/.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { clickUntil, startApp, waitFor } from './lib/harness.mjs';
import { jsonReply, standInEnvironment, startFake } from './lib/fake.mjs';
import { askInComposer } from './lib/learner.mjs';
import { LESSON_ONE, PLAN, QUIZ, answerCheckpoint, stream } from './lib/tides_course.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'chat_grading');

const MODELS = JSON.stringify({ data: [{ id: 'tutor', object: 'model', created: 1, owned_by: 'litellm' }], object: 'list' });
const MISSED_ANSWER = ['It is the moon, not Mars: ', 'the lesson says the moon pulls hardest because it is so close.'];
const WORK = 'My answer: the far bulge forms because the Earth is pulled toward the moon and away from the water behind it.';
const GRADE = {
  verdict: 'Mostly right, one step missing',
  strengths: ['You name the Earth being pulled toward the moon'],
  issues: ['You do not say why the pull differs across the Earth'],
  reasoning: 'Your answer says the Earth is pulled away from the water behind it, which is the heart of the far bulge.',
  suggestedFixes: 'Add one sentence on gravity weakening with distance.',
};
const GRADE_ANSWER = ['Here is my reading of your answer.\n\n```grade\n', JSON.stringify(GRADE, null, 2), '\n```\n'];

test('a learner asks about a missed checkpoint question, then has their work graded', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const fake = await startFake({
    routes: [
      { method: 'GET', path: '/v1/models', responses: [jsonReply(MODELS)] },
      {
        method: 'POST',
        path: '/v1/chat/completions',
        responses: [stream([PLAN]), stream(LESSON_ONE, 20), stream(MISSED_ANSWER, 40), stream(GRADE_ANSWER, 40)],
      },
    ],
  });
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-chat-grading-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { defaultModel: 'litellm/tutor' } }));
  const work = path.join(dataDir, 'far-bulge.txt');
  fs.writeFileSync(work, `${WORK}\n`);

  const app = await startApp({ dataDir, env: standInEnvironment(fake) });
  t.after(() => app.stop());
  const { driver } = app;
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const texts = (css) => driver.executeScript(`return [...document.querySelectorAll(${JSON.stringify(css)})].map((e) => e.textContent)`);
  const present = async (css) => (await driver.findElements(By.css(css))).length > 0;
  const shot = async (step) => fs.writeFileSync(path.join(ARTEFACTS, `${step}.png`), await driver.takeScreenshot(), 'base64');
  const chatRequests = async () => (await fake.requests()).filter((r) => r.method === 'POST' && r.path === '/v1/chat/completions');
  const prompts = async () => (await chatRequests()).map((r) => JSON.parse(r.body).messages.at(-1).content);
  const settle = () => waitFor(async () => (await text('button.composer-submit')).startsWith('Ask'), 30000, 'the end of the answer');
  /** Waits for the tutor's last answer to read `expected`; the failure shows what it reads instead. */
  const answered = (expected, what) =>
    waitFor(async () => (await texts('.chat-assistant')).at(-1) === expected, 30000, what).catch(async (e) => {
      await shot(`failed-${what.replaceAll(' ', '-')}`);
      throw new Error(`${e.message}; the last answer reads "${(await texts('.chat-assistant')).at(-1)}"`);
    });

  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 30000, 'the page test entry');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready(); window.__TESSELLON_TEST__.engine.stop();');
  await waitFor(() => driver.executeScript("return document.querySelectorAll('option[value=\"litellm/tutor\"]').length > 0"), 20000, 'the model list');

  // A course on tides with its first lesson.
  await askInComposer(driver, 'Name the subject you want to study', 'Tides', 'Start topic');
  await waitFor(async () => (await text('.lesson-body')).includes('two high tides a day'), 30000, 'the lesson');
  await settle();

  // The checkpoint: the first question answered "Mars", the others right.
  const [missedQuestion, missedOptions] = QUIZ[0];
  const picks = QUIZ.map(([, , right], q) => (q === 0 ? 0 : right));
  await answerCheckpoint(driver, picks, async () => (await texts('.chat-user')).length === 1);
  const asked = `I missed 1 checkpoint question. Question: "${missedQuestion}" I answered "${missedOptions[0]}". If an answer matches what you taught in the lesson, say I am right. Do not invent a different numeric answer than the lesson. Explain simply, without writing a new quiz.`;
  assert.deepEqual(await texts('.chat-user'), [asked], 'the missed question is put to the tutor as the learner\'s message');
  await answered(MISSED_ANSWER.join(''), 'the explanation');
  assert.match(await text('.checkpoint-quiz'), /Not quite\. Check the lesson, fix the ones in red, then try again\./);
  await settle();
  await shot('01-missed-question');
  // The quiz kept the learner's picks and marks through the answer: fixing the one in red passes
  // the module.
  const centred = async (locator) => {
    const el = await driver.findElement(locator);
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", el);
    return el;
  };
  const passed = () =>
    driver.executeScript("return window.__TESSELLON_TEST__.workspace().courses[0]?.plan?.modules.find((m) => m.moduleId === 1)?.status === 'passed'");
  const moon = By.xpath(`//div[@aria-label='Question 1 answers']//label[normalize-space()=${JSON.stringify(missedOptions[QUIZ[0][2]])}]/input`);
  await clickUntil(() => centred(moon), () => driver.findElement(moon).isSelected(), 10000, 'the right answer ticked');
  await clickUntil(
    () => centred(By.xpath("//button[normalize-space()='Check answers']")),
    passed,
    10000,
    'the passed checkpoint',
  );
  let sent = await prompts();
  assert.equal(sent.length, 3, 'plan, lesson and the missed question');
  assert.ok(sent[2].includes(asked), 'the missed question, with the learner\'s pick, reached the model');
  assert.ok(sent[2].includes('driven mostly by the moon'), 'the lesson is part of the module chat');

  // The learner attaches their answer and asks for a grade.
  const before = (await fake.requests()).length;
  await driver.findElement(By.css('input[type=file].composer-file-input')).sendKeys(work);
  await waitFor(async () => (await text('.attachment-chip-name')) === 'far-bulge.txt', 30000, 'the work read').catch(async (e) => {
    throw new Error(`${e.message}; the attachment row reads "${await text('.composer-attachment')}"`);
  });
  assert.equal(await text('.attachment-chip-note'), `Read ${WORK.length} characters of text.`);
  await clickUntil(() => driver.findElement(By.css('button.composer-grade')), async () => (await texts('.chat-user')).length === 2, 10000, 'the work sent for grading');
  assert.ok((await texts('.chat-user')).at(-1).startsWith('Grade my work.'), 'the request shows as the learner\'s message');
  assert.ok((await texts('.chat-user .chat-files')).at(-1).includes('far-bulge.txt'), 'the file card under the request');
  assert.equal(await present('.attachment-chip'), false, 'the composer is empty of the file');

  await waitFor(() => present('.grade-card'), 30000, 'the grade card').catch(async (e) => {
    await shot('02-no-grade-card');
    throw new Error(`${e.message}; the last answer reads "${(await texts('.chat-assistant')).at(-1)}"`);
  });
  await settle();
  await shot('02-grade-card');
  assert.equal(await text('.grade-card-verdict'), GRADE.verdict);
  assert.deepEqual(await texts('.grade-card-heading'), ['Why', "What's working", 'Issues', 'Suggested fixes']);
  assert.deepEqual(await texts('.grade-card-text'), [GRADE.reasoning, GRADE.suggestedFixes]);
  assert.deepEqual(await texts('.grade-card-list li'), [...GRADE.strengths, ...GRADE.issues]);
  assert.match(await text('.grade-card-caution'), /This is a model's opinion, not a mark\./);
  assert.ok((await texts('.chat-assistant')).at(-1).startsWith('Here is my reading of your answer.'), 'the answer\'s words above the card');
  assert.equal(await present('.chat-assistant pre'), false, 'the grade block shows only as the card');

  // What the model was sent: the grading request with the file's words, and nothing else.
  sent = await prompts();
  assert.equal(sent.length, 4);
  const grading = sent[3];
  assert.match(grading, /grading .*attached work\./);
  assert.ok(grading.includes('Reply with exactly one fenced block:\n```grade'), 'the grade block is asked for');
  assert.ok(grading.includes('Attached file: far-bulge.txt'), 'the file is named');
  assert.ok(grading.includes(WORK), 'the work itself reached the model');
  assert.ok(!grading.includes('driven mostly by the moon'), 'the lesson is not part of the grading request');
  assert.ok(!grading.includes('I missed 1 checkpoint question'), 'nor is the conversation');
  const others = (await fake.requests()).slice(before).filter((r) => !(r.path === '/v1/chat/completions' || r.path === '/v1/models'));
  assert.deepEqual(others.map((r) => `${r.method} ${r.path}`), [], 'grading looks nothing up');
});
