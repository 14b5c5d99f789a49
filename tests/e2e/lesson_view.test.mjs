import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { clickUntil, startApp, submitComposer, waitFor } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';
import { LESSON_ONE, PLAN, QUIZ, STUDY, passCheckpoint, stream } from './lib/tides_course.mjs';

const LESSON_TWO = [
  'Spring tides come when the sun and the moon line up, at new and full moon, and their pulls add together. ',
  'Neap tides come at the quarter moons, when the two pull at right angles and the range of the tide is smallest. ',
  'Fishers and harbour pilots plan around this fortnightly rhythm, because the depth over a sandbar can differ by metres. ',
  'Tide tables list both kinds, and the moon phase printed beside them tells you which week you are in.\n\n',
  STUDY,
];

test('a planned course streams into the lesson view, its checkpoint passes and module 2 starts', async (t) => {
  const fake = await startFake({
    routes: [
      {
        method: 'GET',
        path: '/v1/models',
        responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ data: [{ id: 'tutor', object: 'model' }], object: 'list' }) }],
      },
      {
        method: 'POST',
        path: '/v1/chat/completions',
        responses: [stream([PLAN]), stream(LESSON_ONE, 300), stream(LESSON_TWO, 200)],
      },
    ],
  });
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-lesson-view-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { defaultModel: 'litellm/tutor' } }));
  const app = await startApp({ dataDir, env: { TESSELLON_ENDPOINT_LITELLM: fake.url, TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 20000, 'the page test entry');
  // This test starts module 2 itself, so the window's background writing is stopped.
  await driver.executeScript('await window.__TESSELLON_TEST__.ready(); window.__TESSELLON_TEST__.engine.stop();');

  const find = (css) => driver.findElement(By.css(css));
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const buttonWith = (label) => driver.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(label)}]`));

  const field = await waitFor(async () => {
    const el = await find('input[aria-label="Name the subject you want to study"]');
    return (await find('button.composer-submit').isEnabled()) && el;
  }, 10000, 'the composer with a model');
  await field.sendKeys('Tides');
  await submitComposer(driver);

  // The lesson arrives piece by piece while the view says it is generating.
  await waitFor(async () => (await text('.lesson-body')).includes('driven mostly by the moon'), 20000, 'the first piece of the lesson');
  const during = { body: await text('.lesson-body'), submit: await text('button.composer-submit') };
  assert.ok(!during.body.includes('two high tides a day'), 'the lesson was shown before it was complete');
  assert.equal(during.submit, 'Generating...');
  await waitFor(async () => (await text('.lesson-body')).includes('two high tides a day'), 20000, 'the whole lesson');

  // The checkpoint is taken once the lesson is finished.
  await waitFor(async () => (await text('button.composer-submit')) === 'Ask teacher', 20000, 'the end of the lesson');
  assert.match(await text('.checkpoint-quiz'), /^CheckpointKeep asking questions/);
  await passCheckpoint(driver, async () => {
    // The first question is what the lesson's study block asked.
    const first = await text('.checkpoint-quiz-text');
    if (first) assert.match(first, /^1\. Which body pulls hardest on the sea\?$/);
    // A passed module has no checkpoint any more.
    return !(await driver.executeScript("return !!document.querySelector('.checkpoint-quiz')"));
  });

  const course = await driver.executeScript("return window.__TESSELLON_TEST__.workspace().courses.find((c) => c.topic === 'Tides')");
  assert.deepEqual(course.plan.modules.map((m) => [m.moduleId, m.status]), [[1, 'passed'], [2, 'active'], [3, 'locked']]);
  // Every graded answer became a review record in the settings file.
  const review = await waitFor(() => {
    const stored = JSON.parse(fs.readFileSync(path.join(dataDir, 'settings.json'), 'utf8')).reviewRecords;
    return stored?.length === 5 && stored;
  }, 10000, 'the review records');
  assert.deepEqual(review.map((r) => [r.courseId, r.moduleNumber, r.questionIndex, r.streak, r.misses]), QUIZ.map((_, i) => [course.id, 1, i, 1, 0]));

  // Module 2 is not written yet: the button starts it, and it streams into the view.
  await waitFor(() => buttonWith('Start Module 2').isEnabled(), 5000, 'an enabled next-module button');
  await clickUntil(() => buttonWith('Start Module 2'), () => driver.executeScript('return window.__TESSELLON_TEST__.workspace().currentModule === 2'), 10000, 'module 2 started');
  await waitFor(async () => (await text('.lesson-body')).includes('Spring tides come when the sun and the moon line up'), 20000, 'module 2 streaming');
  await waitFor(async () => (await text('.lesson-body')).includes('which week you are in'), 20000, 'module 2 complete');
  await waitFor(async () => (await text('button.composer-submit')) === 'Ask teacher', 20000, 'the end of module 2');
  const after = await driver.executeScript(
    'const page = window.__TESSELLON_TEST__; return { current: page.workspace().currentModule, running: page.engine.running.get().length }',
  );
  assert.deepEqual(after, { current: 2, running: 0 });
  const prompts = (await fake.requests())
    .filter((r) => r.method === 'POST')
    .map((r) => JSON.parse(r.body).messages.at(-1).content);
  assert.equal(prompts.length, 3, 'the plan and two lessons; no continuation or quiz top-up');
  assert.match(prompts[0], /starter spine for this exact topic: "Tides"/);
  assert.match(prompts[1], /Write Module 1 only: What moves the sea\./);
  assert.match(prompts[2], /Write Module 2 only: Spring and neap tides\./);
});
