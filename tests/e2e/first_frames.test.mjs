// What the learner sees while the window starts and the model list is still on its way (the
// stand-in answers it two seconds late): no "No models found" or "No model" for a list that is
// coming, the title bar above the tab strip rather than over it, and no Markdown source.
//
// Screenshots are kept in build/test-artifacts/first_frames/.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'first_frames');
const MODELS = JSON.stringify({ data: [{ id: 'tutor', object: 'model', created: 1, owned_by: 'litellm' }], object: 'list' });

test('while the model list is on its way the window names no missing model and the title bar sits above the tabs', async (t) => {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  const fake = await startFake({
    routes: [
      { method: 'GET', path: '/v1/models', responses: [{ status: 200, delay_ms: 2500, headers: { 'Content-Type': 'application/json' }, body: MODELS }] },
    ],
  });
  t.after(() => fake.stop());
  const app = await startApp({ env: { TESSELLON_ENDPOINT_LITELLM: fake.url, TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  const look = () =>
    driver.executeScript(`
      const strip = document.querySelector('.browser-tabs')?.getBoundingClientRect();
      const bar = document.querySelector('.window-titlebar')?.getBoundingClientRect();
      return {
        picker: [...(document.querySelector('select.sidebar-model-select')?.options ?? [])].map((o) => o.textContent),
        stats: document.querySelector('.gen-stats')?.firstElementChild?.textContent ?? null,
        barOverTabs: !!strip && !!bar && document.documentElement.getAttribute('data-titlebar') !== 'hide' && bar.bottom > strip.top + 1,
        markdownSource: [...document.querySelectorAll('.lesson-body p')].some((p) => getComputedStyle(p).visibility !== 'hidden' && /^#{1,6} /.test(p.textContent)),
      };`);

  // Every look until the list has arrived.
  const seen = [];
  await waitFor(async () => {
    const now = await look();
    seen.push(now);
    return now.picker.some((text) => text.startsWith('litellm/tutor'));
  }, 20000, 'the model list');
  await fs.promises.writeFile(path.join(ARTEFACTS, '01-listed.png'), await driver.takeScreenshot(), 'base64');
  const waiting = seen.slice(0, -1).filter((s) => s.stats !== null);
  assert.ok(waiting.length > 0, 'the window was looked at before the list arrived');
  for (const s of waiting) {
    assert.ok(!s.picker.includes('No models found'), `no "No models found" for a list on its way: ${JSON.stringify(s)}`);
    assert.notEqual(s.stats, 'No model', 'no "No model" for a list on its way');
  }
  for (const s of seen) {
    assert.equal(s.barOverTabs, false, 'the title bar never covers the tab strip');
    assert.equal(s.markdownSource, false, 'no Markdown source on screen');
  }
  assert.equal((await look()).stats, 'litellm/tutor');
});
