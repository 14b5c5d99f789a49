// A new learner in a small window with the sidebar open, with real pointer input (xdotool): a
// very long topic, many tabs, a lesson writing while the composer shares its row with Cancel and
// the next-module button, and the checkpoint opened at the end of the lesson. Every control stays
// inside the window, the field keeps a usable width, Learn New Topic opens at its top and the
// checkpoint opens at its first question.
//
// Screenshots are kept in build/test-artifacts/crowded_window/.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { pointerTo, startApp, waitFor, windowGeometry, windowIdFor, xdotool } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';
import { LESSON_ONE, PLAN, stream } from './lib/tides_course.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'crowded_window');
const MODELS = JSON.stringify({ data: [{ id: 'tutor', object: 'model', created: 1, owned_by: 'litellm' }], object: 'list' });
// Long, with an unbroken run and another script, as a pasted text can be.
const TOPIC = `${'How the moon and the sun raise the tides of the open ocean '.repeat(20)}${'Gezeitenkraftwirkungsbereich'.repeat(12)} 潮汐と月の引力 `.repeat(2).trim();

/** The element's rectangle in the page, or null. */
const rect = (driver, css) =>
  driver.executeScript(`const e = document.querySelector(${JSON.stringify(css)}); if (!e) return null; const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom };`);
const viewport = (driver) => driver.executeScript('return { width: window.innerWidth, height: window.innerHeight }');

async function assertInside(driver, css, what = css) {
  const r = await rect(driver, css);
  const v = await viewport(driver);
  assert.ok(r, `${what} is shown`);
  assert.ok(r.width > 0 && r.height > 0, `${what} has a size: ${JSON.stringify(r)}`);
  assert.ok(r.x >= 0 && r.y >= 0 && r.right <= v.width + 0.5 && r.bottom <= v.height + 0.5, `${what} inside the ${v.width}x${v.height} window: ${JSON.stringify(r)}`);
  return r;
}

test('in a small window every control stays reachable: long topic, many tabs, the composer while writing, views opening at their top', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const fake = await startFake({
    routes: [
      { method: 'GET', path: '/v1/models', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: MODELS }] },
      // The plan, then a lesson slow enough to look at the window while it is written.
      { method: 'POST', path: '/v1/chat/completions', responses: [stream([PLAN], 40), stream(LESSON_ONE, 700)] },
    ],
  });
  t.after(() => fake.stop());
  const env = Object.fromEntries(['LITELLM', 'SEARXNG', 'COMFYUI', 'WIKIPEDIA', 'OPENALEX', 'GUTENDEX'].map((s) => [`TESSELLON_ENDPOINT_${s}`, fake.url]));
  env.TESSELLON_ENDPOINT_OLLAMA = 'http://127.0.0.1:9';
  const app = await startApp({ env });
  t.after(() => app.stop());
  const { driver } = app;
  const shot = async (name) => fs.writeFileSync(path.join(ARTEFACTS, `${name}.png`), await driver.takeScreenshot(), 'base64');
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const win = await windowIdFor(app.pid, 20000);
  // A real click at the middle of an element, once the page has seen the pointer over it.
  const click = async (css) => {
    await waitFor(async () => {
      // Read again on every try: the element may still be moving (a smooth scroll, a layout change).
      const r = await rect(driver, css);
      const g = await windowGeometry(win);
      const x = Math.round(g.x + r.x + r.width / 2);
      const y = Math.round(g.y + r.y + r.height / 2);
      await xdotool('mousemove', x + 1, y);
      await xdotool('mousemove', x, y);
      return driver.executeScript(`return document.querySelector(${JSON.stringify(css)}).matches(':hover')`);
    }, 5000, `the pointer over ${css}`).catch(async (e) => {
      const at = await driver.executeScript(`const r = document.querySelector(${JSON.stringify(css)}).getBoundingClientRect(); return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.outerHTML.slice(0, 200);`);
      throw new Error(`${e.message}; at its middle: ${at}`);
    });
    await xdotool('click', 1);
  };

  await xdotool('windowsize', '--sync', win, 800, 600);
  await waitFor(async () => (await viewport(driver)).width === 800, 10000, 'the window at 800 px');
  await waitFor(async () => (await text('.main-header-title')) === 'Learn a new topic', 20000, 'the new-topic view');
  await waitFor(() => driver.executeScript("return !!document.querySelector('select.sidebar-model-select option[value=\"litellm/tutor\"]')"), 20000, 'the model list');
  await waitFor(() => driver.executeScript("return document.querySelector('select.sidebar-model-select').value === 'litellm/tutor'"), 10000, 'the model chosen');
  // The sidebar pinned open, so that it keeps its room whatever the learner clicks.
  await click('button[aria-label="Pin the sidebar open"]');
  await waitFor(() => rect(driver, 'button[aria-label="Unpin the sidebar"]'), 5000, 'the sidebar pinned');
  assert.ok(await rect(driver, 'aside.app-sidebar:not(.is-collapsed)'), 'the sidebar is open');

  // Learn New Topic opens at its top, on this tab and on a new one.
  const atTop = () => driver.executeScript("return document.querySelector('section.lesson-scroll').scrollTop");
  assert.equal(await atTop(), 0, 'Learn New Topic at its top');
  await shot('01-new-topic');

  // A very long topic, pasted (set at once) but for its last character, which is typed.
  const field = await driver.findElement(By.css('input[aria-label="Name the subject you want to study"]'));
  await driver.executeScript(
    "const [f, v] = arguments; Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, v); f.dispatchEvent(new Event('input', { bubbles: true }));",
    field,
    TOPIC.slice(0, -1),
  );
  await field.click();
  await field.sendKeys(Key.END, TOPIC.slice(-1));
  const composerRect = await assertInside(driver, 'input.composer-input', 'the composer field on Learn New Topic');
  assert.ok(composerRect.width >= 250, `the field keeps a usable width: ${composerRect.width}`);
  await waitFor(() => driver.findElement(By.css('button.composer-submit')).isEnabled(), 5000, 'Start topic enabled');
  await shot('02-long-topic-typed');
  await click('button.composer-submit');

  // While module 1 is written: the heading stays within two lines and every control is in the window.
  await waitFor(async () => (await text('.main-header-title')).startsWith('Learning: How the moon'), 20000, 'the course view');
  await waitFor(async () => (await text('.lesson-body')).includes('driven mostly by the moon'), 30000, 'the lesson streaming');
  await waitFor(async () => (await text('button.composer-submit')) === 'Generating...', 5000, 'the lesson generating here');
  await shot('03-long-topic-writing');
  const title = await assertInside(driver, '.main-header-title', 'the heading');
  assert.ok(title.height <= 70, `the heading is at most two lines: ${title.height}`);
  assert.equal(await driver.executeScript("return document.querySelector('.main-header-title').title"), `Learning: ${TOPIC}`, 'the whole heading on hover');
  for (const [css, what] of [
    ['.course-progress-label', 'the progress'],
    ['input.composer-input', 'the composer field'],
    ['button.composer-submit', 'Generating...'],
    ['button.composer-cancel', 'Cancel'],
    ['section.lesson-scroll', 'the lesson'],
  ]) await assertInside(driver, css, what);
  const writing = await rect(driver, 'input.composer-input');
  assert.ok(writing.width >= 250, `the field keeps a usable width while a lesson is written: ${writing.width}`);

  // Many tabs: every tab, its close button and "New tab" stay reachable.
  for (let n = 2; n <= 8; n += 1) {
    await click('button.browser-tab-new');
    await waitFor(async () => (await driver.findElements(By.css('.browser-tab'))).length === n, 5000, `${n} tabs`);
    await assertInside(driver, 'button.browser-tab-new', `"New tab" with ${n} tabs`);
    await assertInside(driver, '.browser-tab[aria-selected=true]', `the new active tab of ${n}`);
    await assertInside(driver, '.browser-tab[aria-selected=true] .browser-tab-close', `the close button of the new tab of ${n}`);
    // The line about the module written in the background names the long topic; the composer stays in view.
    await assertInside(driver, 'input.composer-input', `the composer on new tab ${n}`);
    if (n === 3) await shot('04-three-tabs');
  }
  assert.equal(await atTop(), 0, 'a new tab opens Learn New Topic at its top');
  const list = () => driver.executeScript("const l = document.querySelector('.browser-tab-list'); return { left: l.scrollLeft, width: l.scrollWidth, client: l.clientWidth, className: l.className };");
  const crowded = await list();
  assert.ok(crowded.width > crowded.client, 'eight tabs overflow the strip');
  assert.match(crowded.className, /is-more-before/, 'the strip shows that more tabs lie before');
  await shot('05-eight-tabs');
  // The wheel over the strip brings the first tab back, with its close button.
  const strip = await rect(driver, '.browser-tab-list');
  const g = await windowGeometry(win);
  await pointerTo(g.x + strip.x + strip.width / 2, g.y + strip.y + strip.height / 2);
  await waitFor(async () => {
    await xdotool('click', 4);
    return (await list()).left === 0;
  }, 10000, 'the strip scrolled back to its start');
  await assertInside(driver, '.browser-tab:first-child .browser-tab-close', 'the first tab\'s close button');
  assert.match((await list()).className, /is-more-after/);
  await shot('06-strip-scrolled-back');

  // Back to the course tab; the lesson ends; the checkpoint opens at its first question.
  await click('.browser-tab:first-child');
  await waitFor(async () => (await text('.main-header-title')).startsWith('Learning: How the moon'), 10000, 'the course tab shown again').catch(async (e) => {
    await shot('07-course-tab-not-shown');
    throw e;
  });
  await waitFor(async () => (await text('button.composer-submit')) === 'Ask teacher', 60000, 'the end of the lesson').catch(async (e) => {
    await shot('07-lesson-not-ended');
    throw new Error(`${e.message}; the button reads "${await text('button.composer-submit')}"`);
  });
  // The learner scrolls down to the checkpoint under the lesson.
  await waitFor(async () => {
    const b = await rect(driver, 'button.checkpoint-quiz-start');
    const area = await rect(driver, 'section.lesson-scroll');
    if (b.y >= area.y && b.bottom <= area.bottom) return true;
    const g = await windowGeometry(win);
    await xdotool('mousemove', Math.round(g.x + area.x + area.width / 2), Math.round(g.y + area.y + area.height / 2));
    await xdotool('click', b.y < area.y ? 4 : 5);
    return false;
  }, 15000, 'the checkpoint scrolled into view');
  await shot('08-checkpoint-in-view');
  await click('button.checkpoint-quiz-start');
  await waitFor(async () => (await text('.checkpoint-quiz-text')).startsWith('1. '), 5000, 'the quiz open');
  await waitFor(async () => {
    const q = await rect(driver, '.checkpoint-quiz-text');
    const area = await rect(driver, 'section.lesson-scroll');
    return q.y >= area.y && q.bottom <= area.bottom;
  }, 5000, 'question 1 inside the lesson area');
  await shot('09-checkpoint-open');
});
