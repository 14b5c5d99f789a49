import test from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startBrowser } from './lib/harness.mjs';
import { lesson_view_props } from './lib/lesson_view_props.mjs';

// The lesson view mounted on given data through the page's automation fixture; its actions are
// recorded, not run.

const sentence = (n) => `Paragraph ${n} explains one more step of how the tide rises and falls along the shore. `;
const lessonText = (paragraphs) => Array.from({ length: paragraphs }, (_, i) => sentence(i + 1).repeat(3)).join('\n\n');

const planModule = (moduleId, status) => ({
  moduleId,
  title: `Plan ${moduleId}`,
  learningObjective: '',
  requiresWebResearch: false,
  visualType: 'MERMAID_DIAGRAM',
  visualSpec: '',
  checkpointQuiz: [],
  status,
});
const written = (number, content = lessonText(4)) => ({ number, title: `Module ${number}`, messages: [{ id: `lesson-${number}`, role: 'assistant', content }] });
const course = (id, topic, statuses, modules, fields = {}) => ({
  id,
  topic,
  modules,
  plan: { topic, totalModules: statuses.length, modules: statuses.map((s, i) => planModule(i + 1, s)) },
  expanded: true,
  presetStyle: 'hands_on',
  presetDepth: 'from_scratch',
  updatedAt: 0,
  ...fields,
});


async function open(t) {
  const session = await startBrowser(t);
  const context = await session.newContext({ viewport: { width: 1000, height: 700 } });
  const page = await openPage(context, {
    initScript: () => {
      window.__TESSELLON_AUTOMATION__ = true;
    },
  });
  await page.waitForFunction(() => !!window.__TESSELLON_VIEWS__);
  return page;
}

const mount = (page, props) => page.evaluate((p) => window.__TESSELLON_VIEWS__.mount_conversation(p), props);
const update = (page, change) => page.evaluate((c) => window.__TESSELLON_VIEWS__.update(c), change);
const calls = (page) => page.evaluate(() => window.__TESSELLON_VIEWS__.calls());
const gap = (page) =>
  page.$eval('section[aria-label="Conversation"]', (el) => el.scrollHeight - el.scrollTop - el.clientHeight);
const atBottom = (page) =>
  page.waitForFunction(() => {
    const el = document.querySelector('section[aria-label="Conversation"]');
    return el.scrollHeight > el.clientHeight * 2 && el.scrollHeight - el.scrollTop - el.clientHeight <= 56;
  });

test('following stops when the learner scrolls up and resumes with "Return to Bottom"', async (t) => {
  const page = await open(t);
  let paragraphs = 30;
  const streamed = () => course('c1', 'Tides', ['active'], [written(1, lessonText(paragraphs))]);
  const job = { kind: 'lesson', tabId: 'tab-a', courseId: 'c1', moduleNumber: 1 };
  const first = streamed();
  await mount(page, lesson_view_props({ course: first, moduleNumber: 1 }, { jobs: [job] }));
  await atBottom(page);
  const grow = async () => {
    paragraphs += 10;
    const next = streamed();
    await update(page, { shown: { view: 'curriculum', course: next, moduleNumber: 1, chat: null, activeTabId: 'tab-a' }, courses: [next] });
    // Streamed text is drawn at most every 180 ms.
    await page.waitForFunction((n) => document.querySelector('.lesson-body')?.textContent.includes(`Paragraph ${n} `), paragraphs);
  };
  await grow();
  await atBottom(page);
  assert.equal(await page.locator('[role=group][aria-label="Chat position"]').count(), 0);

  // One notch of the wheel upwards.
  await page.mouse.move(400, 300);
  await page.mouse.wheel(0, -120);
  await page.waitForFunction(() => !!document.querySelector('[role=group][aria-label="Chat position"]'));
  const before = await page.$eval('section[aria-label="Conversation"]', (el) => el.scrollTop);
  await grow();
  await page.waitForTimeout(300);
  assert.equal(await page.$eval('section[aria-label="Conversation"]', (el) => el.scrollTop), before, 'the area stays where the learner left it');
  assert.ok((await gap(page)) > 500);
  assert.deepEqual(
    await page.locator('[aria-label="Chat position"] button').allTextContents(),
    ['Return to the very top', 'Return to Bottom'],
  );

  await page.getByRole('button', { name: 'Return to Bottom' }).click();
  await atBottom(page);
  await page.waitForFunction(() => !document.querySelector('[role=group][aria-label="Chat position"]'));
  await grow();
  await atBottom(page);
});

test('the status lines keep their order and enable their links by the running jobs', async (t) => {
  const page = await open(t);
  const tides = course('c1', 'Tides', ['passed', 'active', 'locked'], [written(1), written(2, 'Failed to generate this lesson.')], { writingPaused: true });
  const bread = course('c2', 'Bread', ['passed', 'active', 'locked'], [written(1)]);
  const background = { kind: 'lesson', tabId: 'background:c2:2', courseId: 'c2', moduleNumber: 2 };
  await mount(
    page,
    lesson_view_props(
      { course: tides, moduleNumber: 2 },
      { courses: [tides, bread], model: 'llama3.2', models: ['llama3.2', 'openai/gpt-4o'], jobs: [background], localJobRunning: true, cloudOffer: 'ask' },
    ),
  );
  const lines = () => page.locator('.lesson-status').allTextContents();
  assert.deepEqual(await lines(), [
    'This lesson stopped before it finished. Finish it',
    'Background writing is stopped for this topic. 2 modules are unwritten; each is written when you open it. Resume writing',
    'Local AI is generating in "Bread: Plan 2" in the background so you can keep studying Module 2. Cancel This will generate with your connected cloud API key instead — Proceed or wait for the local model to finish.',
  ]);
  const finish = page.getByRole('button', { name: 'Finish it' });
  const submit = page.locator('button[type=submit]');
  assert.equal(await finish.isEnabled(), true, 'a cloud model keeps the composer free');
  assert.equal(await submit.textContent(), 'Ask teacher');
  assert.equal(await page.getByRole('button', { name: 'Cancel', exact: true }).count(), 2, 'the busy line and the composer');

  // Without a cloud model the composer is busy and nothing is offered.
  await update(page, { models: ['llama3.2'] });
  assert.equal(await finish.isDisabled(), true);
  assert.equal(await submit.textContent(), 'Busy');
  assert.equal(await submit.isDisabled(), true);
  assert.equal(await page.getByRole('textbox', { name: 'Ask a question about this module' }).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Proceed' }).count(), 0);

  // Nothing runs; the background writer has taken up Bread's module 2.
  await update(page, { jobs: [], localJobRunning: false, background: [{ courseId: 'c2', topic: 'Bread', moduleNumber: 2 }] });
  assert.deepEqual(await lines(), [
    'This lesson stopped before it finished. Finish it',
    'Writing Module 2 of 3 of "Bread" in the background. Stop writing',
    'Background writing is stopped for this topic. 2 modules are unwritten; each is written when you open it. Resume writing',
  ]);
  await finish.click();
  await page.getByRole('button', { name: 'Stop writing' }).click();
  await page.getByRole('button', { name: 'Resume writing' }).click();
  assert.deepEqual(await calls(page), [
    ['clear_cloud_offer'],
    ['generate_module_lesson', 'Tides', 2, 'c1', { tabId: 'tab-a', rebuild: true }],
    ['pause_course_writing', 'c2'],
    ['resume_course_writing', 'c1'],
  ]);
});

test('the next-module button previews, starts or goes to the next module', async (t) => {
  const page = await open(t);
  const button = page.locator('.composer-next');
  const show = (statuses, modules) => {
    const c = course('c1', 'Tides', statuses, modules);
    return mount(page, lesson_view_props({ course: c, moduleNumber: 3 }, { courses: [c] }));
  };
  const four = [1, 2, 3, 4].map((n) => written(n));

  await show(['passed', 'passed', 'active', 'locked'], four);
  assert.deepEqual([await button.textContent(), await button.isEnabled()], ['Preview Module 4', true]);
  await button.click();

  await show(['passed', 'passed', 'active', 'locked'], four.slice(0, 3));
  assert.deepEqual([await button.textContent(), await button.isEnabled()], ['Start Module 4', false]);

  await show(['passed', 'passed', 'passed', 'active'], four);
  assert.deepEqual([await button.textContent(), await button.isEnabled()], ['Go to Module 4', true]);
  await button.click();

  assert.deepEqual(await calls(page), [
    ['open_in_current_tab', 'c1', 4],
    ['generate_module_lesson', 'Tides', 4, 'c1', { tabId: 'tab-a' }],
  ]);
});
