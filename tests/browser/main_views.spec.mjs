import test from 'node:test';
import assert from 'node:assert/strict';
import { fakeBridge, openPage, startBrowser } from './lib/harness.mjs';

// The library sidebar and the Learn New Topic page, mounted through the page's automation
// fixture: on given data (the sidebar's actions recorded), or wired to the window's own
// workspace, generation engine and settings behind a stand-in desktop bridge.

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const NO_MODELS = 'No models available. Start Ollama or add a cloud API key in Settings → Primary Model.';

const LESSON = `${'Yeast eats sugar and lets out gas, which lifts the dough. '.repeat(10)}That is why bread rises.`;
const CUT = `${'The crust forms when the surface dries and browns in the heat of the oven, '.repeat(8)}and then the`;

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
const written = (number, content) => ({ number, title: `Written ${number}`, messages: [{ id: `lesson-${number}`, role: 'assistant', content }] });
const course = (statuses, modules, fields = {}) => ({
  id: 'c1',
  topic: 'Bread',
  modules,
  plan: { topic: 'Bread', totalModules: statuses.length, modules: statuses.map((s, i) => planModule(i + 1, s)) },
  expanded: true,
  presetStyle: 'hands_on',
  presetDepth: 'from_scratch',
  updatedAt: 0,
  ...fields,
});

const sidebarProps = (fields = {}) => ({
  workspace: {
    courses: [],
    activeCourseId: null,
    currentModule: 1,
    generalChats: [],
    activeGeneralChatId: null,
    viewMode: 'curriculum',
    favorites: [],
    playlists: [],
    libraryTab: 'curriculum',
    activePlaylistId: null,
  },
  models: ['llama3', 'openai/gpt-4o'],
  selectedModel: 'llama3',
  hasActiveTab: true,
  modelError: '',
  providerMode: 'auto',
  jobs: [],
  autoHide: true,
  overlayOpen: false,
  settingsOpen: false,
  ...fields,
});

/** The page under automation; with `replies`, inside a stand-in desktop shell answering them. */
async function open(t, replies) {
  const session = await startBrowser(t);
  const context = await session.newContext({ viewport: { width: 1200, height: 800 } });
  await context.addInitScript(() => {
    window.__TESSELLON_AUTOMATION__ = true;
  });
  const page = await openPage(context, replies ? { initScript: fakeBridge, initArg: { replies } } : {});
  await page.waitForFunction(() => !!window.__TESSELLON_MAIN_VIEWS__);
  return page;
}

const fixture = '#main-views-fixture';
const bridgeCalls = (page, command) =>
  page.evaluate((cmd) => window.__bridgeCalls.filter(([c]) => c === cmd).map(([, args]) => args), command);
const checkedIn = (page, group) =>
  page.locator(fixture).getByRole('radiogroup', { name: group, exact: true }).locator('[aria-checked="true"] .preset-chip-label').allTextContents();
const chip = (page, group, label) =>
  page.locator(fixture).getByRole('radiogroup', { name: group, exact: true }).getByRole('radio').filter({ has: page.locator('.preset-chip-label', { hasText: new RegExp(`^${label}$`) }) });

test('a new topic starts from the stored presets and the chosen template under a new course id', async (t) => {
  const page = await open(t, { list_available_models: ['openai/gpt-4o'] });
  await page.evaluate(() => window.__TESSELLON_MAIN_VIEWS__.mount_wired());
  const view = page.locator(fixture);

  // Nothing is stored: the defaults are chosen.
  await view.getByRole('group', { name: 'Learning presets' }).waitFor();
  for (const [group, label] of [
    ['Who the course is for', 'Me'],
    ['Learning style', 'Hands-on'],
    ['Checkpoints and homework', 'Quiz to unlock'],
    ['Learning depth', 'From scratch'],
  ]) {
    assert.deepEqual(await checkedIn(page, group), [label], group);
  }

  await chip(page, 'Checkpoints and homework', 'Just reading').click();
  await page.waitForFunction(() =>
    window.__bridgeCalls.some(([cmd, a]) => cmd === 'plugin:store|set' && a.key === 'learningPresets' && a.value.pace === 'reading'),
  );
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('quillmoor-learning-presets'))).pace, 'reading');

  const field = view.getByRole('textbox', { name: 'Name the subject you want to study' });
  await field.fill('The French Revolution');
  await chip(page, 'Course template', 'History').click();
  const tabBefore = (await page.evaluate(() => window.__TESSELLON_MAIN_VIEWS__.frame_state())).activeTabId;
  await view.getByRole('button', { name: 'Start topic' }).click();

  await page.waitForFunction(() => window.__bridgeCalls.some(([cmd]) => cmd === 'generate_lesson_stream'));
  const [plan] = await bridgeCalls(page, 'generate_lesson_stream');
  assert.match(plan.prompt, /starter spine for this exact topic: "The French Revolution"/);
  assert.match(plan.prompt, /Course shape for history:/);
  assert.equal(plan.model, 'openai/gpt-4o');
  assert.ok(plan.jobId.startsWith(`${tabBefore}#`), plan.jobId);

  const ws = await page.evaluate(() => window.__TESSELLON_MAIN_VIEWS__.workspace());
  const started = ws.courses.filter((c) => c.topic === 'The French Revolution');
  assert.equal(started.length, 1);
  assert.match(started[0].id, UUID);
  assert.equal(started[0].template, 'history');
  assert.equal(started[0].presetPace, 'reading');
  // The tab that started it now shows the course's module 1, and the composer is empty again.
  const frame = await page.evaluate(() => window.__TESSELLON_MAIN_VIEWS__.frame_state());
  const tab = frame.tabs.find((x) => x.id === tabBefore);
  assert.deepEqual([tab.kind, tab.courseId, tab.moduleNumber], ['module', started[0].id, 1]);
  assert.equal(await field.count(), 0, 'the module view names its composer differently');
  assert.equal(await view.getByRole('textbox', { name: 'Ask a question about this module' }).inputValue(), '');
});

test('an empty model list leaves the window without a model and says how to get one', async (t) => {
  const page = await open(t, { list_available_models: [] });
  await page.evaluate(() => window.__TESSELLON_MAIN_VIEWS__.mount_wired());
  const view = page.locator(fixture);
  await view.getByText(NO_MODELS, { exact: true }).waitFor();
  const select = view.getByRole('combobox', { name: 'Active Model' });
  assert.deepEqual(await select.locator('option').allTextContents(), ['No models found']);
  assert.equal(await view.getByRole('button', { name: 'Local', exact: true }).getAttribute('title'), 'No local model found — start Ollama to use one');
  assert.equal(await view.getByRole('button', { name: 'Local', exact: true }).isDisabled(), true);
  await view.getByRole('textbox', { name: 'Name the subject you want to study' }).fill('Tides');
  assert.equal(await view.getByRole('button', { name: 'Start topic' }).isDisabled(), true);
});

test('with auto hide on the sidebar folds on a click elsewhere, and pinned it stays', async (t) => {
  const page = await open(t, { list_available_models: ['llama3'] });
  await page.evaluate(() => window.__TESSELLON_MAIN_VIEWS__.mount_wired());
  const view = page.locator(fixture);
  const rail = view.getByRole('toolbar', { name: 'Library, folded' });
  const panel = view.locator('.sidebar-panel');
  await panel.waitFor();

  // Clicks inside the sidebar keep it open.
  await view.getByRole('tab', { name: 'Chat' }).click();
  assert.equal(await view.getByRole('tab', { name: 'Chat' }).getAttribute('aria-selected'), 'true');
  assert.equal(await rail.count(), 0);

  await view.getByRole('textbox', { name: 'Name the subject you want to study' }).click();
  await rail.waitFor();
  assert.equal(await panel.count(), 0);
  // Folded, the sidebar narrows to its 3.5rem rail.
  await page.waitForFunction(() => document.querySelector('#main-views-fixture aside.app-sidebar').getBoundingClientRect().width < 60);

  // The rail opens the library tab it names.
  await rail.getByRole('button', { name: 'Open Favorites' }).click();
  await panel.waitFor();
  assert.equal(await view.getByRole('tab', { name: 'Favorites' }).getAttribute('aria-selected'), 'true');

  // With the settings open, a click elsewhere leaves it open.
  await view.getByRole('button', { name: 'Settings' }).click();
  await view.getByRole('textbox', { name: 'Name the subject you want to study' }).click();
  await page.waitForTimeout(100);
  assert.equal(await rail.count(), 0);
  await view.getByRole('button', { name: 'Settings' }).click();

  // Pinned, the preference is stored and clicks elsewhere no longer fold it.
  await view.getByRole('button', { name: 'Pin the sidebar open' }).click();
  await view.getByRole('button', { name: 'Unpin the sidebar' }).waitFor();
  await page.waitForFunction(() =>
    window.__bridgeCalls.some(([cmd, a]) => cmd === 'plugin:store|set' && a.key === 'visualPreferences' && a.value.autoHideSidebar === false),
  );
  await view.getByRole('textbox', { name: 'Name the subject you want to study' }).click();
  await page.waitForTimeout(100);
  assert.equal(await rail.count(), 0);
});

test("module rows show their prefix or the writing queue's badge", async (t) => {
  const page = await open(t);
  const bread = course(['passed', 'active', 'locked', 'locked', 'locked'], [written(1, LESSON), written(3, LESSON), written(4, CUT)]);
  const mount = (fields) => page.evaluate((p) => window.__TESSELLON_MAIN_VIEWS__.mount_sidebar(p), sidebarProps(fields));
  const rows = () =>
    page.locator(fixture).locator('.sidebar-module').evaluateAll((els) => els.map((el) => [el.textContent, el.disabled, el.title]));
  const withCourse = (c, jobs = []) => ({ workspace: { ...sidebarProps().workspace, courses: [c], activeCourseId: 'c1', currentModule: 3 }, jobs });

  await mount(withCourse(bread, [{ kind: 'lesson', tabId: 'background:c1:2', courseId: 'c1', moduleNumber: 2 }]));
  assert.deepEqual(await rows(), [
    ['Done · Module 1: Written 1', false, ''],
    ['GeneratingModule 2: Plan 2', true, ''],
    ['Preview · Module 3: Written 3', false, ''],
    ['Unfinished · Module 4: Written 4', false, 'This lesson stopped early — click to finish it'],
    ['WaitingModule 5: Plan 5', true, ''],
  ]);
  assert.equal(await page.locator(fixture).locator('.sidebar-module.is-active').textContent(), 'Preview · Module 3: Written 3');
  assert.equal(await page.locator(fixture).locator('.module-queue-status').first().textContent(), 'Generating');

  // Paused and idle: nothing is queued, and the locked module without a lesson is read ahead.
  await mount(withCourse({ ...bread, writingPaused: true }));
  assert.deepEqual((await rows()).map(([text, disabled]) => [text, disabled]), [
    ['Done · Module 1: Written 1', false],
    ['Module 2: Plan 2', false],
    ['Preview · Module 3: Written 3', false],
    ['Unfinished · Module 4: Written 4', false],
    ['Read ahead · Module 5: Plan 5', false],
  ]);

  // Clicking rows: the read-ahead module is written, the unfinished one rewritten in place; a
  // middle click opens a written module in a new tab.
  await page.locator(fixture).getByRole('button', { name: /Module 5: / }).click();
  await page.locator(fixture).getByRole('button', { name: /Module 4: / }).click();
  await page.locator(fixture).getByRole('button', { name: /Module 3: / }).click({ button: 'middle' });
  const calls = await page.evaluate(() => window.__TESSELLON_MAIN_VIEWS__.calls());
  assert.deepEqual(calls, [
    ['generate_module_lesson', 'Bread', 5, 'c1', { rebuild: false }],
    ['generate_module_lesson', 'Bread', 4, 'c1', { rebuild: true }],
    ['open_in_new_tab', { kind: 'module', courseId: 'c1', moduleNumber: 3 }],
  ]);
});
