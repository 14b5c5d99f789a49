import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { clickUntil, startApp, waitFor } from './lib/harness.mjs';
import { script, startFake } from './lib/fake.mjs';

const BANNER = "aside[aria-label='Service checklist']";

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
