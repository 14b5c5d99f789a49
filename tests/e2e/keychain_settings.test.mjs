import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor } from './lib/harness.mjs';

const secretTool = (...args) => {
  try {
    return execFileSync('secret-tool', args, { encoding: 'utf8' });
  } catch {
    return '';
  }
};

async function ready(driver) {
  await waitFor(() => driver.executeScript("return document.readyState === 'complete' && !!window.__TESSELLON__"), 20000, 'the page');
}

function call(driver, cmd, args = {}) {
  return driver.executeScript(
    'return window.__TESSELLON__.invoke(arguments[0], arguments[1]).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))',
    cmd,
    args,
  );
}

test('API keys live in the real keychain and nowhere else', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  await ready(driver);
  const key = 'sk-e2e-' + Math.random().toString(36).slice(2);

  assert.deepEqual(await call(driver, 'save_api_key', { provider: 'deepseek', key: `  ${key}  ` }), { ok: true, value: null });
  assert.deepEqual(await call(driver, 'get_api_key', { provider: 'deepseek' }), { ok: true, value: key });
  assert.equal(secretTool('lookup', 'application', 'com.orvel.quillmoor', 'entry', 'api-key-deepseek'), key);
  assert.match(secretTool('search', 'application', 'com.orvel.quillmoor', 'entry', 'api-key-deepseek'), /label = api-key-deepseek\.com\.orvel\.quillmoor/);

  assert.deepEqual(await call(driver, 'save_api_key', { provider: 'mistral', key }), { ok: false, error: 'Unknown provider: mistral' });
  assert.deepEqual(await call(driver, 'save_api_key', { provider: 'deepseek', key: '   ' }), { ok: true, value: null });
  assert.deepEqual(await call(driver, 'get_api_key', { provider: 'deepseek' }), { ok: true, value: null });
  assert.equal(secretTool('lookup', 'application', 'com.orvel.quillmoor', 'entry', 'api-key-deepseek'), '');

  for (const file of fs.readdirSync(app.dataDir, { recursive: true })) {
    const full = path.join(app.dataDir, String(file));
    if (fs.statSync(full).isFile()) assert.equal(fs.readFileSync(full).includes(key), false, `${file} holds the key`);
  }
  assert.equal(app.logs().includes(key), false, 'the key appeared in the output');
});

test('a plaintext key in the settings file moves to the keychain at start-up', async (t) => {
  const dataDir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'tessellon-migrate-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const key = 'sk-plain-' + Math.random().toString(36).slice(2);
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { openaiKey: key } }));

  const app = await startApp({ dataDir });
  t.after(() => app.stop());
  await ready(app.driver);
  const settings = JSON.parse(fs.readFileSync(path.join(dataDir, 'settings.json'), 'utf8'));
  assert.equal(settings.providerSettings.openaiKey, '');
  assert.equal(JSON.stringify(settings).includes(key), false);
  assert.equal(secretTool('lookup', 'application', 'com.orvel.quillmoor', 'entry', 'api-key-openai'), key);
  assert.deepEqual(await call(app.driver, 'get_api_key', { provider: 'openai' }), { ok: true, value: key });
  await call(app.driver, 'delete_api_key', { provider: 'openai' });
});

test('set-up seeds missing settings and keeps what the learner changed', async (t) => {
  const first = await startApp();
  t.after(() => first.stop());
  await ready(first.driver);
  const file = path.join(first.dataDir, 'settings.json');
  const seeded = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.deepEqual(seeded.learningPresets, { style: 'hands_on', depth: 'from_scratch' });
  assert.deepEqual(seeded.visualPreferences, {
    enableInlineKeywordHighlighting: true,
    enableInlineClickableImageBadges: true,
    enableSideBySideVisualPanel: false,
  });
  assert.equal(typeof seeded.providerSettings, 'object');
  await first.driver.close();
  assert.equal(await first.exitStatus(), 0);
  await first.stop();

  fs.writeFileSync(file, JSON.stringify({ ...seeded, learningPresets: { style: 'reading', depth: 'refresher' }, visualPreferences: null, providerSettings: undefined }));
  const second = await startApp({ dataDir: first.dataDir });
  t.after(() => second.stop());
  await ready(second.driver);
  const after = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.deepEqual(after.learningPresets, { style: 'reading', depth: 'refresher' }, 'a changed value is kept');
  assert.equal(after.visualPreferences, null, 'a present null is kept');
  assert.deepEqual(after.providerSettings, seeded.providerSettings, 'a deleted key is written again');
});
