import test from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';

test('module text and vision answers arrive in one piece', async (t) => {
  const fake = await startFake({
    routes: [
      { method: 'POST', path: '/v1/chat/completions', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ choices: [{ message: { role: 'assistant', content: 'Module two: currents.' } }] }) }] },
      { method: 'POST', path: '/v1/messages', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ content: [{ type: 'text', text: 'A tide chart.' }] }) }] },
    ],
  });
  t.after(() => fake.stop());
  const app = await startApp({ env: { TESSELLON_ENDPOINT_LITELLM: fake.url, TESSELLON_ENDPOINT_ANTHROPIC: fake.url } });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript("return document.readyState === 'complete' && !!window.__TESSELLON__"), 20000, 'the page');
  const invoke = (cmd, args) => driver.executeScript(
    'return window.__TESSELLON__.invoke(arguments[0], arguments[1]).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))', cmd, args);

  assert.deepEqual(await invoke('generate_module_content', { prompt: 'Write module two.', model: 'litellm/any' }), { ok: true, value: 'Module two: currents.' });

  await invoke('save_api_key', { provider: 'anthropic', key: 'sk-ant-vision' });
  // A JPEG sent with a PNG label is labelled by its bytes.
  const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01]).toString('base64');
  assert.deepEqual(
    await invoke('generate_vision_answer', { model: 'anthropic/claude-test', prompt: 'What is this?', system: 'Be brief.', imageBase64: `data:image/png;base64,${jpeg}` }),
    { ok: true, value: 'A tide chart.' },
  );
  const sent = (await fake.requests()).find((r) => r.path === '/v1/messages');
  const image = JSON.parse(sent.body).messages[0].content.find((part) => part.type === 'image');
  assert.equal(image.source.media_type, 'image/jpeg');
  assert.equal(image.source.data, jpeg);
  await invoke('delete_api_key', { provider: 'anthropic' });
});
