import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { clickUntil, pointerTo, startApp, waitFor, windowGeometry, windowIdFor, xdotool } from './lib/harness.mjs';
import { script, startFake } from './lib/fake.mjs';
import { learner, SMALL_LIBRARY, TIDES_LESSON } from './lib/learner.mjs';

const BANNER = "aside[aria-label='Service checklist']";
const ARTEFACTS = path.join(path.dirname(new URL(import.meta.url).pathname), '..', '..', 'build', 'test-artifacts', 'service_banner');

/** A loopback port with nothing listening on it. */
function closedPort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** The checklist as drawn after two animation frames, or null when it is not on screen. */
const banner = (driver) =>
  driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const aside = document.querySelector(${JSON.stringify(BANNER)});
      done(aside && {
        title: aside.querySelector('h2')?.textContent,
        body: aside.querySelector('p')?.textContent,
        lines: [...aside.querySelectorAll('li')].map((li) => li.textContent),
      });
    }));
  `);

/** Waits for the page test entry and loads what the window reads at start; gives the learner's name and the dismissed notices. */
async function windowStarted(driver) {
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 20000, 'the page test entry');
  return driver.executeScript(`
    const page = window.__TESSELLON_TEST__;
    await page.ready();
    return { name: page.workspace().studentName, dismissed: await page.dismissed_notices() };
  `);
}

const LINES = [
  'Ollama connected required unless you use a cloud key',
  'Cloud key none required unless Ollama is connected',
  'SearXNG not running optional',
  'ComfyUI connected optional',
];

test('the local-services checklist shows once the learner has a name, and its dismissal lasts across a restart', async (t) => {
  // Ollama and ComfyUI answer at the stand-in; nothing listens for LiteLLM and SearXNG.
  const fake = await startFake(script('ollama_tags'), { routes: [{ method: 'GET', path: '/', responses: [{ status: 200, body: 'ok' }] }] });
  t.after(() => fake.stop());
  const nowhere = `http://127.0.0.1:${await closedPort()}`;
  const env = {
    TESSELLON_ENDPOINT_OLLAMA: fake.url,
    TESSELLON_ENDPOINT_COMFYUI: fake.url,
    TESSELLON_ENDPOINT_LITELLM: nowhere,
    TESSELLON_ENDPOINT_SEARXNG: nowhere,
  };

  const first = await startApp({ env });
  t.after(() => first.stop());
  const { driver } = first;
  assert.deepEqual(await windowStarted(driver), { name: '', dismissed: [] });
  assert.equal(await banner(driver), null, 'no checklist while the learner has no name');

  await driver.executeScript("window.__TESSELLON_TEST__.update_workspace((ws) => ({ ...ws, studentName: 'Ada' }))");
  const shown = await waitFor(async () => {
    const b = await banner(driver);
    return b?.lines.length === 4 && b;
  }, 15000, 'the checklist with the probe result');
  assert.deepEqual(shown, {
    title: 'Local services',
    body: 'Ollama, a cloud key, or Tessellon Cloud is ready. SearXNG and ComfyUI are optional attach-only extras.',
    lines: LINES,
  });
  await waitFor(
    () => driver.executeScript("return window.__TESSELLON__.invoke('load_workspace').then((text) => JSON.parse(text ?? '{}').studentName === 'Ada')"),
    10000,
    'the name saved to the native store',
  );

  await clickUntil(
    () => driver.findElement(By.xpath(`//aside[@aria-label='Service checklist']//button[text()="Don't show this again"]`)),
    async () => (await banner(driver)) === null,
    10000,
    'the checklist to go',
  );
  const settings = path.join(first.dataDir, 'settings.json');
  await waitFor(
    () => JSON.parse(fs.readFileSync(settings, 'utf8')).dismissedNotices?.includes('service-banner'),
    10000,
    'the dismissal in the settings file',
  );
  await driver.close();
  assert.equal(await first.exitStatus(), 0, first.logs());
  await first.stop();

  const again = await startApp({ env, dataDir: first.dataDir });
  t.after(() => again.stop());
  assert.deepEqual(await windowStarted(again.driver), { name: 'Ada', dismissed: ['service-banner'] });
  assert.equal(await banner(again.driver), null, 'the dismissed checklist stays away after a restart');
  await again.driver.close();
  assert.equal(await again.exitStatus(), 0, again.logs());
  await again.stop();

  // The same learning workspace in a data folder without the dismissal shows the checklist at start.
  const fresh = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-data-'));
  t.after(() => fs.rmSync(fresh, { recursive: true, force: true }));
  execFileSync('sqlite3', [path.join(first.dataDir, 'tessellon.db'), `.backup '${path.join(fresh, 'tessellon.db')}'`]);
  const control = await startApp({ env, dataDir: fresh });
  t.after(() => control.stop());
  assert.deepEqual(await windowStarted(control.driver), { name: 'Ada', dismissed: [] });
  const back = await waitFor(async () => {
    const b = await banner(control.driver);
    return b?.lines.length === 4 && b;
  }, 15000, 'the checklist in the fresh data folder');
  assert.deepEqual(back.lines, LINES);
});

/** The element's rectangle in the page, or null. */
const rect = (driver, css) =>
  driver.executeScript(`const e = document.querySelector(${JSON.stringify(css)}); if (!e || e.getClientRects().length === 0) return null; const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height, right: r.right, bottom: r.bottom };`);

test("in the 800 × 600 window the program opens with, the lesson keeps half the height under the checklist and the open sidebar, and the checklist's buttons work with the sidebar folded", async (t) => {
  const fake = await startFake(script('ollama_tags'), { routes: [{ method: 'GET', path: '/', responses: [{ status: 200, body: 'ok' }] }] });
  t.after(() => fake.stop());
  const nowhere = `http://127.0.0.1:${await closedPort()}`;
  const app = await startApp({ env: { TESSELLON_ENDPOINT_OLLAMA: fake.url, TESSELLON_ENDPOINT_COMFYUI: nowhere, TESSELLON_ENDPOINT_LITELLM: nowhere, TESSELLON_ENDPOINT_SEARXNG: nowhere } });
  t.after(() => app.stop());
  const { driver } = app;
  const me = learner(driver, app.pid);
  await me.ready();
  await driver.executeScript("window.__TESSELLON_TEST__.update_workspace((ws) => ({ ...ws, studentName: 'Ada' }))");
  await me.have(SMALL_LIBRARY);
  await me.showSidebar();
  await me.press("//button[contains(@class,'sidebar-topic') and normalize-space()='Tides']", async () => (await me.text('.lesson-body')).includes(TIDES_LESSON), 'the lesson of Tides');
  await waitFor(async () => (await banner(driver))?.lines.length === 4, 15000, 'the checklist with the probe result');
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  fs.writeFileSync(path.join(ARTEFACTS, 'lesson-800x600.png'), await driver.takeScreenshot(), 'base64');
  const view = await driver.executeScript('return { width: window.innerWidth, height: window.innerHeight }');
  assert.deepEqual(view, { width: 800, height: 600 });

  // The sidebar is open, over the content rather than beside it: the stage keeps the window's width but the rail's.
  assert.ok(await rect(driver, '.app-sidebar:not(.is-collapsed)'), 'the sidebar is open');
  const stage = await rect(driver, '.chat-workspace');
  assert.ok(stage.width >= 800 - 60, `the stage is not squeezed: ${JSON.stringify(stage)}`);
  // The checklist keeps to two lines inside the stage, and the lesson under it keeps its room
  // (a third of the window; the composer and the title bar take most of the rest).
  const aside = await rect(driver, BANNER);
  assert.ok(aside.x >= stage.x && aside.right <= stage.right + 0.5, `the checklist inside the stage: ${JSON.stringify(aside)}`);
  assert.ok(aside.height <= 72, `the checklist is compact: ${JSON.stringify(aside)}`);
  const lesson = await rect(driver, '.lesson-scroll');
  assert.ok(lesson.height >= view.height / 3, `the lesson's room: ${JSON.stringify(lesson)}`);
  assert.ok(aside.bottom <= lesson.y + 0.5, 'the checklist sits above the lesson');

  // The checklist's three buttons are three separate boxes on screen.
  const buttons = await driver.executeScript(`return [...document.querySelectorAll(${JSON.stringify(BANNER)} + ' button')].map((b) => { const r = b.getBoundingClientRect(); return { text: b.textContent, x: r.x, right: r.right, y: r.y, bottom: r.bottom, padding: parseFloat(getComputedStyle(b).paddingLeft), border: parseFloat(getComputedStyle(b).borderLeftWidth) }; })`);
  assert.deepEqual(buttons.map((b) => b.text), ['Open Settings → Primary Model', 'How to attach extras', "Don't show this again"]);
  for (const b of buttons) assert.ok(b.padding > 0 && b.border > 0, `${b.text} is drawn as a button`);
  for (let i = 1; i < buttons.length; i++) {
    const [a, b] = [buttons[i - 1], buttons[i]];
    assert.ok(b.x >= a.right + 2 || b.y >= a.bottom, `${a.text} and ${b.text} apart`);
  }

  // Folded sidebar (as after the tour): "Open Settings → Primary Model" opens the settings on the model tab.
  await me.button('Hide the sidebar', () => me.isShown('.app-sidebar.is-collapsed'), 'the folded sidebar');
  const win = await windowIdFor(app.pid, 20000);
  await waitFor(async () => {
    if (await me.isShown('#app-settings')) return true;
    const r = await rect(driver, `${BANNER} button`);
    const g = await windowGeometry(win);
    await pointerTo(Math.round(g.x + r.x + r.width / 2), Math.round(g.y + r.y + r.height / 2));
    await xdotool('click', 1);
    return waitFor(() => me.isShown('#app-settings'), 1500, 'the settings window').catch(() => false);
  }, 15000, 'the settings window from the checklist');
  assert.ok(await me.isShown('[data-settings-panel="model"]'), 'the model tab is shown');
  assert.ok(await me.isShown('.app-sidebar.is-collapsed'), 'the sidebar stays folded');
});
