// A learner's own study tools in the real window: a lesson read aloud through the web view's
// speech synthesiser, a sentence highlighted with a note that is still there after a restart, a
// wallpaper with the panels over it tuned in the surface editor until the lesson is readable,
// the same wallpaper in the study window, and "Your study" with a stalled course first and a
// due question answered on the spot.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, Key, Origin } from 'selenium-webdriver';
import { pressChord, startApp, waitFor } from './lib/harness.mjs';
import { QUIZ } from './lib/tides_course.mjs';

const DAY = 86_400_000;
const SENTENCE = 'The moon pulls hardest on the water nearest to it.';
const LESSON = [
  '## Why the sea rises',
  'Tides are the regular rise and fall of the sea, driven mostly by the moon and a little by the sun. Because gravity weakens with distance, the pull differs across the Earth, and that difference is what raises the tide twice a day on most shores.',
  SENTENCE,
  'A second bulge forms on the far side because the Earth itself is pulled toward the moon, leaving the far water behind. So most shores see two high tides and two low tides a day, about twelve hours and twenty-five minutes apart.',
].join('\n\n');
// What a listener hears: the heading with a full stop, then each paragraph.
const SPOKEN = `Why the sea rises. ${LESSON.split('\n\n').slice(1).join(' ')}`;

const planModule = (moduleId, title, status) => ({
  moduleId,
  title,
  learningObjective: '',
  requiresWebResearch: false,
  visualType: 'MERMAID_DIAGRAM',
  visualSpec: '',
  checkpointQuiz: QUIZ.map(([question, options, correctIndex]) => ({ question, options, correctIndex })),
  status,
});

/** A course of three planned modules whose first lesson is written; `lesson` replaces it. */
function course(id, topic, { lesson = LESSON, updatedAt = Date.now(), status = 'active' } = {}) {
  return {
    id,
    topic,
    expanded: true,
    presetStyle: '',
    presetDepth: '',
    updatedAt,
    plan: { topic, totalModules: 3, modules: [planModule(1, 'What moves the sea', status), planModule(2, 'Spring and neap tides', 'locked'), planModule(3, 'Reading a tide table', 'locked')] },
    modules: [{ number: 1, title: 'What moves the sea', messages: [{ id: `${id}-m1`, role: 'assistant', content: lesson }] }],
  };
}

function tempData(t, name, settings) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `tessellon-${name}-`));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  if (settings) fs.writeFileSync(path.join(dir, 'settings.json'), JSON.stringify(settings));
  return dir;
}

const stored = (dataDir, key) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir, 'settings.json'), 'utf8'))[key];
  } catch {
    return undefined;
  }
};

/** The window, ready, with the courses in its learning workspace and the module shown. */
async function open(t, dataDir, courses = null) {
  const app = await startApp({ dataDir, env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(
    () => driver.executeScript('return !!window.__TESSELLON_TEST__ && !!window.__TESSELLON_LESSON_TOOLS__ && !!document.querySelector("[role=tab][data-tab-id]")'),
    20000,
    'the learning window',
  );
  await driver.executeScript('await window.__TESSELLON_TEST__.ready(); window.__TESSELLON_TEST__.engine.stop();');
  const js = (body, ...args) => driver.executeScript(body, ...args);
  if (courses) {
    await js(
      `window.__TESSELLON_TEST__.update_workspace((ws) => ({ ...ws, courses: arguments[0], activeCourseId: arguments[0][0].id, currentModule: 1, viewMode: 'curriculum' }));
       await window.__TESSELLON_TEST__.flush_workspace();`,
      courses,
    );
  }
  const chord = (...keys) => pressChord(driver, ...keys);
  const text = (css) => js(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const button = (label) => driver.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(label)}]`));
  const click = async (label) => waitFor(() => button(label).then((b) => b.click()).then(() => true, () => false), 10000, `the button "${label}"`);
  /** Runs a command from the palette by its label, as the learner does with Ctrl+K. */
  const command = async (label) => {
    await waitFor(async () => (await text('.palette')) !== '' || (await chord(Key.CONTROL, 'k'), false), 10000, 'the command palette');
    await driver.actions({ async: true }).sendKeys(label).perform();
    await waitFor(() => js(`return document.querySelector('#palette-row-0 .palette-label')?.textContent === ${JSON.stringify(label)}`), 5000, `"${label}" first`);
    await chord(Key.ENTER);
  };
  /** Opens the module through the search palette, by a phrase of its lesson. */
  const openLesson = async () => {
    await waitFor(async () => (await text('.palette')) !== '' || (await chord(Key.CONTROL, Key.SHIFT, 'f'), false), 10000, 'the search palette');
    await driver.actions({ async: true }).sendKeys('second bulge').perform();
    await waitFor(() => js("return !!document.querySelector('#palette-row-0')"), 5000, 'the lesson found');
    await chord(Key.ENTER);
    await waitFor(async () => (await text('.lesson-body')).includes('second bulge'), 10000, 'the lesson shown');
  };
  return { app, driver, js, chord, text, button, click, command, openLesson };
}

test('a lesson is read aloud, and a highlighted sentence with its note outlives a restart', async (t) => {
  const dataDir = tempData(t, 'lesson-tools');
  const w = await open(t, dataDir, [course('tides', 'Tides')]);
  await w.openLesson();
  await waitFor(async () => (await w.text('aside[aria-label="Your notes on this lesson"]')) !== '', 10000, 'the lesson tools');
  assert.equal(await w.js('return window.__TESSELLON_LESSON_TOOLS__.speech'), true, 'WebKit offers speech synthesis here');

  // Read aloud: every chunk in order to the synthesiser, and the button back when it ends.
  await w.click('Read aloud');
  await waitFor(async () => (await w.js('return window.__TESSELLON_LESSON_TOOLS__.spoken().length')) > 0, 10000, 'reading started');
  await waitFor(() => w.button('Read aloud').then(() => true, () => false), 20000, '"Read aloud" again after the last chunk');
  const spoken = await w.js('return window.__TESSELLON_LESSON_TOOLS__.spoken()');
  assert.ok(spoken.length >= 2, `the lesson was cut into chunks: ${JSON.stringify(spoken)}`);
  assert.ok(spoken.every((c) => c.length <= 220 || !/[.!?] ./.test(c)), 'chunks hold whole sentences up to 220 characters');
  assert.equal(spoken.join(' '), SPOKEN);

  // The learner drags across the sentence with the mouse and presses Ctrl+Shift+H.
  const selected = () => w.js('return window.getSelection().toString().trim()');
  await waitFor(async () => {
    const box = await w.js(
      `const p = [...document.querySelectorAll('.lesson-body p')].find((el) => el.textContent.trim() === arguments[0]);
       p.scrollIntoView({ block: 'center' });
       const r = p.getBoundingClientRect();
       return { x: Math.round(r.left + 1), y: Math.round(r.top + r.height / 2), end: Math.round(r.right - 1) };`,
      SENTENCE,
    );
    await w.driver.actions({ async: true })
      .move({ x: box.x, y: box.y, origin: Origin.VIEWPORT })
      .press()
      .move({ x: box.end, y: box.y, origin: Origin.VIEWPORT, duration: 200 })
      .release()
      .perform();
    return (await selected()) === SENTENCE;
  }, 15000, 'the sentence selected by dragging');
  await w.chord(Key.CONTROL, Key.SHIFT, 'h');
  await waitFor(async () => (await w.text('.lesson-highlight-quote')) === SENTENCE, 5000, 'the highlight listed');
  await w.click('Add note');
  const note = await waitFor(() => w.driver.findElement(By.css('textarea[aria-label="Note on this highlight"]')).catch(() => null), 5000, 'the note field');
  await note.sendKeys('Nearest water, strongest pull.');
  await w.driver.findElement(By.css('.main-header-title')).click();
  await waitFor(async () => (await w.text('.lesson-highlight-note')) === 'Nearest water, strongest pull.', 5000, 'the note shown');
  await waitFor(() => stored(dataDir, 'annotations')?.[0]?.note === 'Nearest water, strongest pull.', 10000, 'the note in settings.json');
  assert.deepEqual(
    (({ courseId, moduleNumber, quote, occurrence, colour }) => ({ courseId, moduleNumber, quote, occurrence, colour }))(stored(dataDir, 'annotations')[0]),
    { courseId: 'tides', moduleNumber: 1, quote: SENTENCE, occurrence: 0, colour: 'yellow' },
  );
  await w.app.stop();

  // After a restart the window continues on the module, with the highlight and its note.
  const again = await open(t, dataDir);
  await waitFor(async () => (await again.text('.lesson-highlight-quote')) === SENTENCE, 20000, 'the highlight after the restart');
  assert.equal(await again.text('.lesson-highlight-note'), 'Nearest water, strongest pull.');
});

test('a near-white wallpaper goes Frosted, the dark theme makes a transparent lesson unreadable, a scrim fixes it and the study window shares it', async (t) => {
  const dataDir = tempData(t, 'surfaces');
  const w = await open(t, dataDir, [course('tides', 'Tides')]);
  await w.openLesson();
  const png = [...execFileSync('convert', ['-size', '800x600', 'xc:#f5f5f0', 'png:-'])];
  assert.deepEqual(await w.js('return window.__TESSELLON_LESSON_TOOLS__.choose_wallpaper(arguments[0], "image/png")', png), { ok: true });
  await waitFor(() => w.js("return document.documentElement.getAttribute('data-wallpaper') === 'on' && !!document.querySelector('.app-shell > .app-wallpaper')"), 5000, 'the wallpaper shown');
  assert.equal(await w.js("return document.documentElement.getAttribute('data-surface-lesson')"), 'translucent');
  await waitFor(() => stored(dataDir, 'surfaces')?.wallpaper?.startsWith('data:image/jpeg;base64,'), 10000, 'the wallpaper in settings.json');
  assert.ok(Object.values(stored(dataDir, 'surfaces').regions).every((r) => r.treatment === 'translucent' && r.opacity === 0.72), 'Frosted');
  await w.js("window.localStorage.setItem('quillmoor-theme', 'dark')");
  await w.app.stop();

  // The dark theme, the module open again, and the surface editor from the palette.
  const d = await open(t, dataDir);
  await waitFor(async () => {
    const lesson = await d.text('.lesson-body');
    if (lesson.includes('second bulge')) return true;
    // Quoted on time-out: what the window shows instead.
    throw new Error(`the window shows "${await d.text('.main-header-title')}", lesson ${JSON.stringify(lesson.slice(0, 80))}`);
  }, 30000, 'the lesson after the restart');
  assert.equal(await d.js("return document.documentElement.getAttribute('data-theme')"), 'dark');
  await waitFor(() => d.js("return document.documentElement.getAttribute('data-wallpaper') === 'on'"), 10000, 'the stored wallpaper applied');
  await d.command('Edit surfaces');
  await waitFor(() => d.js('return !!document.querySelector(\'[role=dialog][aria-label="Surface editor"]\')'), 5000, 'the surface editor');
  // The side panel may cover the middle of the lesson's outline: the learner clicks its corner.
  await waitFor(async () => {
    const at = await d.js(`const r = document.querySelector('.surface-outline[data-region="lesson"]')?.getBoundingClientRect(); return r ? { x: Math.round(r.left + 8), y: Math.round(r.top + 8) } : null`);
    if (at) await d.driver.actions({ async: true }).move({ ...at, origin: Origin.VIEWPORT }).click().perform();
    return (await d.text('.surface-editor-title')) === 'Lesson column';
  }, 5000, 'the lesson outline picked');
  await d.driver.findElement(By.xpath('//div[@aria-label="Treatment"]//label[span[normalize-space()="Transparent"]]/input')).click();
  await waitFor(async () => (await d.text('.surface-outline[data-region="lesson"] .surface-outline-tag')).endsWith('unreadable'), 10000, '"unreadable" on the lesson');
  assert.match(await d.text('.surface-editor-contrast'), /^Text contrast here is \d+\.\d:1, below the 4\.5:1 needed to read comfortably\.$/);
  const scrim = await d.js(`return [...document.querySelectorAll('.surface-editor-panel button')].map((b) => b.textContent).find((l) => l.startsWith('Add a scrim ('))`);
  const percent = Number(/^Add a scrim \((\d+)% panel\)$/.exec(scrim)[1]);
  await d.click(scrim);
  await waitFor(async () => !(await d.text('.surface-outline[data-region="lesson"] .surface-outline-tag')).endsWith('unreadable'), 10000, 'readable again');
  assert.match(await d.text('.surface-editor-contrast'), /, measured against the wallpaper underneath\.$/);
  await waitFor(() => {
    const lesson = stored(dataDir, 'surfaces')?.regions?.lesson;
    return lesson?.treatment === 'translucent' && Math.abs(lesson.opacity - percent / 100) < 1e-9;
  }, 10000, 'the scrim in settings.json');
  await d.chord(Key.ESCAPE);
  await waitFor(() => d.js('return !document.querySelector(\'[aria-label="Surface editor"]\')'), 5000, 'Escape closed the editor');
  assert.equal(await d.js("return document.documentElement.getAttribute('data-surface-lesson')"), 'translucent');

  // The study window has no surfaces of its own yet, so it shows the learning window's.
  await d.command('Open the Study');
  await waitFor(async () => {
    for (const handle of await d.driver.getAllWindowHandles()) {
      await d.driver.switchTo().window(handle);
      if (new URL(await d.driver.getCurrentUrl()).searchParams.get('mode') === 'study') return true;
    }
    return false;
  }, 20000, 'the study window');
  await waitFor(
    () => d.js("return document.documentElement.getAttribute('data-wallpaper') === 'on' && document.documentElement.getAttribute('data-surface-lesson') === 'translucent' && !!document.querySelector('.app-wallpaper')"),
    20000,
    'the wallpaper in the study window',
  );
  assert.equal(stored(dataDir, 'surfaces::study'), undefined);
});

test('"Your study" puts a stalled course first, and a due question answered there moves on', async (t) => {
  const due = [0, 1].map((questionIndex) => ({ courseId: 'tides', moduleNumber: 1, questionIndex, streak: 0, misses: 2 - questionIndex, lastSeen: 1, dueAt: 1 }));
  const dataDir = tempData(t, 'your-study', { reviewRecords: due });
  const w = await open(t, dataDir, [
    course('tides', 'Tides'),
    course('bread', 'Bread', { status: 'passed', updatedAt: Date.now() - DAY }),
    // What a failed generation leaves behind: a short lesson, touched long ago.
    course('knots', 'Knots', { lesson: 'Failed to generate', updatedAt: Date.now() - 40 * DAY }),
  ]);
  const dialog = '[role=dialog][aria-label="Your study"]';

  await w.command('Progress across every course');
  await waitFor(async () => (await w.text(`${dialog} .study-headline`)) === '1 of 9 modules passed.', 5000, 'the progress headline');
  assert.deepEqual(await w.js(`return [...document.querySelectorAll('${dialog} .study-course-topic')].map((e) => e.textContent)`), ['Knots', 'Tides', 'Bread']);
  assert.equal(await w.text(`${dialog} .study-course-note`), '1 of 3 stopped partway and can be rebuilt.');
  assert.equal(await w.text(`${dialog} .study-warning`), '1 module stopped partway. 1 course untouched for weeks.');
  await w.click('Close');
  await waitFor(async () => (await w.text(dialog)) === '', 5000, 'the dialog closed');

  await w.command('Review questions you missed');
  await waitFor(async () => (await w.text(`${dialog} .study-headline`)) === '2 questions ready to revisit.', 5000, 'the due questions');
  assert.deepEqual(await w.js(`return [...document.querySelectorAll('${dialog} [role=tab]')].map((e) => e.textContent)`), ['Progress', 'Review (2)']);
  assert.deepEqual(await w.js(`return [...document.querySelectorAll('${dialog} .study-review-question')].map((e) => e.textContent)`), [QUIZ[0][0], QUIZ[1][0]]);
  assert.equal(await w.text(`${dialog} .study-review-where`), 'Tides · Module 1: What moves the sea');

  const before = Date.now();
  await w.click(QUIZ[0][1][QUIZ[0][2]]);
  await waitFor(async () => (await w.text(`${dialog} .review-card-verdict`)) === 'Right — it will come back later. Reread the module', 5000, 'the verdict');
  await waitFor(() => {
    const record = stored(dataDir, 'reviewRecords')?.find((r) => r.questionIndex === 0);
    return record && record.streak === 1 && record.dueAt >= before + 3 * DAY;
  }, 10000, 'dueAt moved on in settings.json');
  await w.click('Reread the module');
  await waitFor(async () => (await w.text(dialog)) === '' && (await w.text('.lesson-body')).includes('second bulge'), 10000, 'the module open');
});
