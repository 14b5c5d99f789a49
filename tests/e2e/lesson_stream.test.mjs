import test from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './lib/harness.mjs';
import { startFake, script } from './lib/fake.mjs';

async function ready(driver) {
  await waitFor(() => driver.executeScript("return document.readyState === 'complete' && !!window.__TESSELLON__"), 20000, 'the page');
}

// Runs one streamed generation in the page and returns its events and its outcome.
function generate(driver, model, jobId, tag = jobId) {
  return driver.executeScript(`
    const [model, jobId, tag] = arguments;
    const api = window.__TESSELLON__;
    const tokens = [];
    const stats = [];
    const offs = [
      api.on('llm-token', (e) => { if (e.payload.jobId === tag) tokens.push(e.payload); }),
      api.on('llm-stats', (e) => { if (e.payload.jobId === tag) stats.push({ keys: Object.keys(e.payload), ...e.payload }); }),
    ];
    const outcome = await api.invoke('generate_lesson_stream', { prompt: 'Teach me tides.', model, jobId })
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
    await new Promise((r) => setTimeout(r, 50));
    offs.forEach((off) => off());
    return { outcome, tokens, stats };
  `, model, jobId, tag);
}

test('lessons stream from the three wire formats as ordered llm-token events', async (t) => {
  const fake = await startFake(script('openai_chat_stream'), script('anthropic_messages_stream'), script('ollama_generate_stream'));
  t.after(() => fake.stop());
  const app = await startApp({
    env: { TESSELLON_ENDPOINT_LITELLM: fake.url, TESSELLON_ENDPOINT_ANTHROPIC: fake.url, TESSELLON_ENDPOINT_OLLAMA: fake.url },
  });
  t.after(() => app.stop());
  const { driver } = app;
  await ready(driver);
  await driver.executeScript("return window.__TESSELLON__.invoke('save_api_key', { provider: 'anthropic', key: 'sk-ant-e2e' })");
  t.after(() => driver.executeScript("return window.__TESSELLON__.invoke('delete_api_key', { provider: 'anthropic' })").catch(() => {}));

  const openai = await generate(driver, 'litellm/gpt-4o-mini', 'tab-1#1');
  assert.deepEqual(openai.outcome, { ok: true, value: null });
  assert.deepEqual(openai.tokens, [{ jobId: 'tab-1#1', text: 'Hel' }, { jobId: 'tab-1#1', text: 'lo, café!' }]);
  assert.deepEqual(openai.stats, []);

  const anthropic = await generate(driver, 'anthropic/claude-test', 'tab-2#1');
  assert.deepEqual(anthropic.outcome, { ok: true, value: null });
  assert.deepEqual(anthropic.tokens.map((e) => e.text), ['Hel', 'lo, caf', 'é!']);

  // A blank job id tags the events "default"; Ollama's final line brings the statistics.
  const ollama = await generate(driver, 'llama3.2', '  ', 'default');
  assert.deepEqual(ollama.outcome, { ok: true, value: null });
  assert.deepEqual(ollama.tokens, [{ jobId: 'default', text: 'Hel' }, { jobId: 'default', text: 'lo, café!' }]);
  assert.deepEqual(ollama.stats, [{
    keys: ['jobId', 'model', 'tokens', 'tokensPerSecond', 'loadMs', 'promptTokens', 'promptMs'],
    jobId: 'default', model: 'llama3.2', tokens: 200, tokensPerSecond: 50, loadMs: 100, promptTokens: 12, promptMs: 300,
  }]);

  // What the providers received.
  const sent = await fake.requests();
  const byPath = Object.fromEntries(sent.map((r) => [r.path, r]));
  const anthropicSent = byPath['/v1/messages'];
  assert.equal(anthropicSent.headers['x-api-key'], 'sk-ant-e2e');
  assert.equal(anthropicSent.headers['anthropic-version'], '2023-06-01');
  assert.deepEqual(JSON.parse(anthropicSent.body), {
    max_tokens: 4096, messages: [{ role: 'user', content: 'Teach me tides.' }], model: 'claude-test', stream: true,
  });
  const ollamaBody = byPath['/api/generate'].body;
  assert.equal(ollamaBody, JSON.stringify({ keep_alive: '30m', model: 'llama3.2', options: { num_ctx: 16384, temperature: 0.8 }, prompt: 'Teach me tides.', stream: true }));
  assert.equal(byPath['/v1/chat/completions'].headers.authorization, undefined, 'LiteLLM gets no key');
});

const chunk = (text) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: text } }] })}\n\n`;

test('cancel ends a streaming lesson, a retry pause and a header wait with GENERATION_CANCELLED', async (t) => {
  const fake = await startFake({
    routes: [
      {
        method: 'POST',
        path: '/v1/chat/completions',
        responses: [
          // A slow lesson: one piece, then a long silence.
          { status: 200, headers: { 'Content-Type': 'text/event-stream' }, transfer: 'chunked', body: [chunk('First'), { text: chunk('late'), delay_ms: 20000 }] },
          // Busy: come back in a minute.
          { status: 503, headers: { 'Retry-After': '60' }, body: 'busy' },
          // Headers that take their time.
          { status: 200, delay_ms: 20000, body: chunk('never') },
        ],
      },
    ],
  });
  t.after(() => fake.stop());
  const app = await startApp({ env: { TESSELLON_ENDPOINT_LITELLM: fake.url } });
  t.after(() => app.stop());
  const { driver } = app;
  await ready(driver);

  const run = (jobId, cancelWhen) => driver.executeScript(`
    const [jobId, cancelWhen] = arguments;
    const api = window.__TESSELLON__;
    const tokens = [];
    const off = api.on('llm-token', (e) => { if (e.payload.jobId === jobId) tokens.push(e.payload.text); });
    const outcome = api.invoke('generate_lesson_stream', { prompt: 'p', model: 'litellm/slow', jobId })
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
    if (cancelWhen === 'first-token') {
      while (tokens.length === 0) await new Promise((r) => setTimeout(r, 20));
    } else {
      await new Promise((r) => setTimeout(r, 700));
    }
    const cancelledAt = performance.now();
    await api.invoke('cancel_generation', { jobId });
    const result = await outcome;
    off();
    return { result, tokens, waitedMs: performance.now() - cancelledAt };
  `, jobId, cancelWhen);

  const streaming = await run('tab#1', 'first-token');
  assert.deepEqual(streaming.result, { ok: false, error: 'GENERATION_CANCELLED' });
  assert.deepEqual(streaming.tokens, ['First']);
  // The learning window probes the local services when it opens; only the lessons count here.
  const lessons = async () => (await fake.requests()).filter((r) => r.path === '/v1/chat/completions');
  const afterStream = await lessons();
  assert.equal(afterStream.length, 1);
  assert.equal(afterStream[0].closed_early, true, 'the connection was closed by the cancel');

  const pausing = await run('tab#2', 'soon');
  assert.deepEqual(pausing.result, { ok: false, error: 'GENERATION_CANCELLED' });
  assert.ok(pausing.waitedMs < 5000, 'the retry pause ended at once');
  const afterPause = await lessons();
  assert.equal(afterPause.length, 2, 'no new attempt after the cancel');

  const waiting = await run('tab#3', 'soon');
  assert.deepEqual(waiting.result, { ok: false, error: 'GENERATION_CANCELLED' });
  assert.ok(waiting.waitedMs < 5000, 'the header wait ended at once');
});

test('errors inside a stream, refused requests and cut-off streams', async (t) => {
  const anthropicEvent = (type, data) => `event: ${type}\ndata: ${JSON.stringify(data)}\n\n`;
  const delta = (text) => anthropicEvent('content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } });
  const overloaded = anthropicEvent('error', { type: 'error', error: { type: 'overloaded_error', message: 'Overloaded' } });
  const fake = await startFake({
    routes: [
      {
        method: 'POST',
        path: '/v1/messages',
        responses: [
          { status: 200, headers: { 'Content-Type': 'text/event-stream' }, body: [overloaded] },
          { status: 200, headers: { 'Content-Type': 'text/event-stream' }, body: [delta('Part one.'), overloaded, delta('never')] },
          { status: 401, headers: { 'Content-Type': 'application/json' }, body: '{"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}}' },
        ],
      },
      {
        method: 'POST',
        path: '/v1/chat/completions',
        responses: [
          // The body ends without its end marker (and with half a line): success with what arrived.
          { status: 200, headers: { 'Content-Type': 'text/event-stream' }, transfer: 'chunked', body: [chunk('Half a less'), chunk('on'), 'data: {"choi'] },
          // The connection drops while the body is read: the underlying error.
          { status: 200, headers: { 'Content-Type': 'text/event-stream' }, transfer: 'chunked', body: [chunk('Dropped'), chunk('never')], cut_after: 1 },
        ],
      },
    ],
  });
  t.after(() => fake.stop());
  const app = await startApp({ env: { TESSELLON_ENDPOINT_ANTHROPIC: fake.url, TESSELLON_ENDPOINT_LITELLM: fake.url } });
  t.after(() => app.stop());
  const { driver } = app;
  await ready(driver);
  await driver.executeScript("return window.__TESSELLON__.invoke('save_api_key', { provider: 'anthropic', key: 'sk-ant-e2e' })");
  t.after(() => driver.executeScript("return window.__TESSELLON__.invoke('delete_api_key', { provider: 'anthropic' })").catch(() => {}));

  const before = await generate(driver, 'anthropic/claude-test', 'e#1');
  assert.equal(before.outcome.ok, false);
  assert.match(before.outcome.error, /Overloaded/);
  assert.deepEqual(before.tokens, []);

  const after = await generate(driver, 'anthropic/claude-test', 'e#2');
  assert.deepEqual(after.outcome, { ok: true, value: null });
  assert.deepEqual(after.tokens.map((e) => e.text), ['Part one.']);

  const refused = await generate(driver, 'anthropic/claude-test', 'e#3');
  assert.deepEqual(refused.outcome, {
    ok: false,
    error: 'Anthropic generate failed (401 Unauthorized): {"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}}',
  });

  const unfinished = await generate(driver, 'litellm/any', 'e#4');
  assert.deepEqual(unfinished.outcome, { ok: true, value: null }, 'a stream ending before its end marker succeeds');
  assert.deepEqual(unfinished.tokens.map((e) => e.text), ['Half a less', 'on']);
  const dropped = await generate(driver, 'litellm/any', 'e#4b');
  assert.equal(dropped.outcome.ok, false);
  assert.deepEqual(dropped.tokens.map((e) => e.text), ['Dropped']);

  const missing = await generate(driver, 'openai/gpt-x', 'e#5');
  assert.deepEqual(missing.outcome, { ok: false, error: 'Add an OpenAI API key in Settings → Providers.' });
  const blank = await generate(driver, '   ', 'e#6');
  assert.deepEqual(blank.outcome, { ok: false, error: 'Select a model first.' });
});
