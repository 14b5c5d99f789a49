// Embedding cache benchmark, in the real program: embed_texts of 64 texts whose 768-value
// vectors are all cached, timed from the call to the parsed reply in the page, beside the
// floor of the same run: 64 primary-key reads of those vectors through SQLite's C interface
// (build/bench/embedding_cache_reads) plus the channel's bare script-message echo carrying the
// same reply text, parsed. Target ≤ 1.5×. The vectors are cached through the Ollama stand-in
// first; the timed calls send it nothing (checked).
// Usage: node embedding_cache.mjs [runs, default 21]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';
import { startFake } from '../../tests/e2e/lib/fake.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const reads = path.resolve(here, '../../build/bench/embedding_cache_reads');
const runs = Math.max(3, Number(process.argv[2] ?? 21));
const TEXTS = 64;
const DIMS = 768;

// Repeatable values: a small linear congruential generator.
let seed = 7;
const next = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 2 - 1;
const embeddings = Array.from({ length: TEXTS }, () => Array.from({ length: DIMS }, () => Math.fround(next())));
const texts = Array.from({ length: TEXTS }, (_, i) => `Page ${i + 1}: priming the pump, wiring diagram and fault codes, part ${i}.`);

const fake = await startFake({
  routes: [{ method: 'POST', path: '/api/embed', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ embeddings }) }] }],
});
const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-embed-bench-'));
const app = await startApp({ dataDir, env: { TESSELLON_ENDPOINT_OLLAMA: fake.url } });
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600000 });
  await waitFor(() => driver.executeScript("return document.readyState === 'complete' && !!window.__TESSELLON__"), 30000, 'the page');
  const r = await driver.executeScript(`
    const [texts, runs] = arguments;
    const invoke = window.__TESSELLON__.invoke;
    const echo = window.webkit.messageHandlers.tessellonTestEcho;
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const time = async (fn) => { const out = []; for (let i = 0; i < runs; i++) { const t = performance.now(); await fn(); out.push(performance.now() - t); } return median(out); };
    const filled = await invoke('embed_texts', { texts, chatModel: 'llama3' });
    const reply = JSON.stringify(filled);
    await time(() => invoke('embed_texts', { texts, chatModel: 'llama3' })); // warm
    const hits = await time(() => invoke('embed_texts', { texts, chatModel: 'llama3' }));
    await time(async () => JSON.parse(await echo.postMessage(reply))); // warm
    const echoed = await time(async () => JSON.parse(await echo.postMessage(reply)));
    return { model: filled.model, dims: filled.dims, count: filled.vectors.length, bytes: reply.length, hits, echoed };
  `, texts, runs);
  const sent = (await fake.requests()).filter((q) => q.path === '/api/embed').length;
  if (r.count !== TEXTS || r.dims !== DIMS || sent !== 1) throw new Error(`the cache was not used as expected: ${JSON.stringify({ ...r, sent })}`);
  const [, , readMs] = execFileSync(reads, [path.join(dataDir, 'tessellon.db'), r.model, String(runs)], { encoding: 'utf8' }).trim().split(' ').map(Number);
  const floor = readMs + r.echoed;
  const f = (x) => x.toFixed(2);
  console.log(`embedding cache: embed_texts of ${TEXTS} cached texts of ${DIMS} values (${(r.bytes / 1e6).toFixed(2)} MB reply), call to parsed reply: ${f(r.hits)} ms (median of ${runs})`);
  console.log(`embedding cache: floor ${f(floor)} ms = ${TEXTS} primary-key reads through SQLite ${f(readMs)} ms + the bare channel echo of the same reply, parsed, ${f(r.echoed)} ms`);
  console.log(`embedding cache: ratio ${(r.hits / floor).toFixed(2)}× (target ≤ 1.5×)`);
} finally {
  await app.stop();
  fake.stop();
  fs.rmSync(dataDir, { recursive: true, force: true });
}
