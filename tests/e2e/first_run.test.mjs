// A new learner's first start on a fresh data folder: the set-up screen greets them, they type
// their names, take the guided path with local AI that may look things up, see the readiness
// check find the stand-in's Ollama models, copy the extras command, open the extras guide, and
// take the tour of the workspace to its end. After a restart the set-up does not show again.
//
// Screenshots of the steps are kept in build/test-artifacts/first_run/.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { decodePng, screenshotPng, startApp, waitFor } from './lib/harness.mjs';
import { script, startFake } from './lib/fake.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'first_run');

test('a fresh data folder greets the learner with the set-up, which ends in the tour and is not shown again', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const ollama = await startFake(script('ollama_tags'));
  t.after(() => ollama.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-first-run-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const env = { TESSELLON_ENDPOINT_OLLAMA: ollama.url };

  const first = await startApp({ dataDir, env, firstRun: true });
  t.after(() => first.stop());
  const { driver } = first;
  const shot = async (name) => fs.writeFileSync(path.join(ARTEFACTS, `${name}.png`), await driver.takeScreenshot(), 'base64');
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const step = () => driver.executeScript("return document.querySelector('.setup-dialog')?.dataset.step ?? null");
  // A press that lands while the page moves (the title bar hiding itself) is pressed again
  // until its effect shows, as a learner would.
  const press = async (label, effect, what) =>
    waitFor(async () => {
      if (await effect()) return true;
      const xpath = label.startsWith('//') ? label : `//button[normalize-space()=${JSON.stringify(label)}]`;
      const found = await driver.findElements(By.xpath(xpath));
      if (found.length > 0) await found[0].click().catch(() => {});
      return effect();
    }, 15000, what);

  // 1. The set-up greets the new learner, the name field focused.
  await waitFor(async () => (await text('.setup-dialog h2')) === 'Set up your classroom', 30000, 'the set-up screen');
  assert.equal(await driver.executeScript('return document.activeElement?.placeholder'), 'Alex');
  // The example name is drawn as a placeholder, fainter than the same name typed.
  const ink = async () => {
    const field = await driver.findElement(By.css('.setup-field input'));
    // Without focus: the caret is drawn in the text colour.
    await driver.executeScript('arguments[0].blur()', field);
    const r = await driver.executeScript('const b = arguments[0].getBoundingClientRect(); return { x: Math.round(b.x), y: Math.round(b.y), w: Math.round(b.width), h: Math.round(b.height) }', field);
    const png = decodePng(await screenshotPng(driver));
    const at = (x, y) => [...png.pixels.subarray((y * png.width + x) * png.bpp, (y * png.width + x) * png.bpp + 3)];
    const ground = at(r.x + 4, r.y + Math.floor(r.h / 2));
    let strongest = 0;
    for (let y = r.y + 4; y < r.y + r.h - 4; y++)
      for (let x = r.x + 4; x < r.x + r.w - 4; x++) strongest = Math.max(strongest, at(x, y).reduce((sum, v, i) => sum + Math.abs(v - ground[i]), 0));
    await field.click();
    return strongest;
  };
  const placeholder = await ink();
  await shot('01-names');
  await driver.switchTo().activeElement().sendKeys('Alex');
  const typed = await ink();
  assert.ok(placeholder < typed * 0.8, `the placeholder is fainter than typed text: ${placeholder} against ${typed}`);
  await driver.switchTo().activeElement().sendKeys(Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, 'Ada');
  await driver.findElement(By.css('input[placeholder="Cortana"]')).sendKeys('Minerva');
  await press('Continue', async () => (await step()) === 'persona', 'the choice of path');
  assert.equal(await text('.setup-kicker'), 'Welcome, Ada');

  // 2. Guided, then local AI with research allowed.
  await press("//button[.//strong[normalize-space()='Guided']]", async () => (await step()) === 'guided-cloud', 'the guided path');
  await driver.findElement(By.xpath("//button[@role='radio'][.//span[normalize-space()='Private · Online']]")).click();
  await waitFor(() => driver.executeScript("return document.querySelector('[role=radio][aria-checked=true]')?.textContent.startsWith('Private · Online')"), 5000, 'the card chosen');
  await shot('02-privacy');
  await press('Next', async () => (await step()) === 'guided-check', 'the readiness check');

  // 3. The readiness check reads the stand-in's Ollama models.
  await waitFor(async () => (await text('#readiness-title')) === 'You are ready', 20000, 'the readiness check to find the models');
  assert.ok((await ollama.requests()).some((r) => r.path === '/api/tags'), 'Ollama was asked for its models');
  await shot('03-ready');
  await press('Next', async () => (await step()) === 'guided-extras', 'the extras');
  await press('Next', async () => (await step()) === 'guided-later', 'the extras for later');

  // 4. The compose command is copied; the guide reaches the program's opener.
  await press('Copy Docker command', async () => (await driver.findElements(By.xpath("//button[normalize-space()='Copied']"))).length === 1, 'the copied command');
  const opened = path.join(dataDir, 'automation-opened.log');
  await press('Open extras/README.md', () => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').includes('extras/README.md'), 'the guide opened');
  assert.equal(await driver.findElements(By.xpath("//*[contains(text(), 'Could not open extras/README.md')]")).then((e) => e.length), 0);
  await shot('04-later');

  // 5. "Show me the workspace" runs the tour, four steps to "Done".
  await press('Show me the workspace', async () => (await text('.tour-count')) === 'Step 1 of 4', 'the tour');
  assert.equal(await step(), null, 'the set-up closed');
  assert.equal(await text('.tour-title'), 'Learning Presets');
  assert.equal(await driver.executeScript("return !!document.querySelector('.tour-spotlight')"), true, 'the presets are lit on the new topic');
  await shot('05-tour-1');
  for (const n of [2, 3, 4]) await press('Next', async () => (await text('.tour-count')) === `Step ${n} of 4`, `tour step ${n}`);
  await shot('06-tour-4');
  await press('Done', async () => (await driver.findElements(By.css('.guided-tour'))).length === 0, 'the end of the tour');

  // 6. What the set-up stored.
  const settings = () => JSON.parse(fs.readFileSync(path.join(dataDir, 'settings.json'), 'utf8'));
  await waitFor(() => settings().onboardingCompletionState?.tourSeen === true, 10000, 'the first-run state saved');
  assert.deepEqual(settings().onboardingCompletionState, { completed: true, path: 'guided', tourSeen: true });
  assert.equal(settings().providerSettings.mode, 'local');
  assert.equal(settings().providerSettings.offlineOnly, false);
  await waitFor(
    () => driver.executeScript("return window.__TESSELLON__.invoke('load_workspace').then((t) => JSON.parse(t ?? '{}'))").then((ws) => ws.studentName === 'Ada' && ws.teacher?.name === 'Minerva'),
    10000,
    'the names saved',
  );
  await shot('07-done');
  assert.equal(await first.closeWindow(), 0, first.logs());
  await first.stop();

  // 7. After a restart no set-up shows.
  const second = await startApp({ dataDir, env, firstRun: true });
  t.after(() => second.stop());
  await waitFor(() => second.driver.executeScript("return document.querySelector('.main-header-title')?.textContent === 'Learn a new topic' && !!window.__TESSELLON_TEST__"), 30000, 'the window');
  await second.driver.executeScript('await window.__TESSELLON_TEST__.ready()');
  assert.equal(await second.driver.executeScript("return document.querySelectorAll('.setup-dialog, .guided-tour').length"), 0);
  fs.writeFileSync(path.join(ARTEFACTS, '08-after-restart.png'), await second.driver.takeScreenshot(), 'base64');
});
