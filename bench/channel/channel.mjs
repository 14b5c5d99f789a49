// Channel benchmark: page -> native -> page round trips of a small command, beside a bare
// script-message echo in the same web view (the floor); then 16 MiB of text and of bytes in
// each direction, beside the page fetching the same 16 MiB from the program's own scheme.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';

const calls = Number(process.argv[2] ?? 2000);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-channel-'));
// The save dialog of save_exported_bytes is answered with a file here each time.
const answers = path.join(work, 'answers.txt');
fs.writeFileSync(answers, Array.from({ length: 40 }, () => `save ${path.join(work, 'saved.bin')}\n`).join(''));
const app = await startApp({ env: { TESSELLON_TEST_DIALOG_ANSWERS: answers } });
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600000 });
  await waitFor(() => driver.executeScript("return document.readyState === 'complete' && !!window.__TESSELLON__"), 20000, 'the page');
  const result = await driver.executeScript(`
    const calls = arguments[0];
    const echo = window.webkit.messageHandlers.tessellonTestEcho;
    const stats = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return { median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)] };
    };
    // The page's clock is coarse (about 1 ms), so each sample times a batch of calls.
    const time = async (n, fn, batch = 1) => {
      const out = [];
      for (let i = 0; i < n; i++) {
        const t = performance.now();
        for (let j = 0; j < batch; j++) await fn();
        out.push((performance.now() - t) / batch);
      }
      return out;
    };
    const invoke = window.__TESSELLON__.invoke;
    // Warm both paths first.
    await time(100, () => echo.postMessage('{"x":1}'));
    await time(100, () => invoke('cancel_generation', { jobId: 'bench' }));
    const samples = Math.max(10, Math.floor(calls / 25));
    const floor = await time(samples, () => echo.postMessage(JSON.stringify({ cmd: 'x', args: { jobId: 'bench' } })), 25);
    const small = await time(samples, () => invoke('cancel_generation', { jobId: 'bench' }), 25);
    const size = 16 * 1024 * 1024;
    const check = (n) => { if (n !== size) throw new Error('got ' + n + ' of ' + size); };
    const fetched = await time(5, () => fetch('/__test__/bytes/' + size).then((r) => r.arrayBuffer()).then((b) => check(b.byteLength)));
    const fetchedText = await time(5, () => fetch('/__test__/bytes/' + size).then((r) => r.text()).then((t) => t.length));
    const text = 'x'.repeat(size);
    const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 31) & 255);
    const textOut = await time(5, () => invoke('__test_text', { size }).then((t) => check(t.length)));
    const textIn = await time(5, () => invoke('__test_mark', { text }));
    const bytesOut = await time(5, () => invoke('__test_bytes', { size }).then((v) => check(v.length)));
    const bytesIn = await time(5, () => invoke('save_exported_bytes', { defaultName: 'bench.bin', contents: bytes }));
    // The form of today's callers, a list of byte values (made once, outside the timing).
    const list = Array.from(bytes);
    const listIn = await time(5, () => invoke('save_exported_bytes', { defaultName: 'bench.bin', contents: list }));
    return { floor: stats(floor), small: stats(small), fetched: stats(fetched), fetchedText: stats(fetchedText),
      textOut: stats(textOut), textIn: stats(textIn), bytesOut: stats(bytesOut), bytesIn: stats(bytesIn), listIn: stats(listIn) };
  `, calls);
  const f = (x) => x.toFixed(3);
  console.log(`channel round trip, ${calls} calls each (samples of 25 calls)`);
  console.log(`  bare script-message echo (floor): median ${f(result.floor.median)} ms, p95 ${f(result.floor.p95)} ms`);
  console.log(`  small command (cancel_generation): median ${f(result.small.median)} ms, p95 ${f(result.small.p95)} ms`);
  console.log(`  ratio of medians ${(result.small.median / result.floor.median).toFixed(2)}x (target: at most 2x)`);
  const floor16 = result.fetched.median;
  const big = (what, r) => console.log(`  ${what}: median ${r.median.toFixed(1)} ms, ${(r.median / floor16).toFixed(2)}x the fetch (target: at most 2x)`);
  console.log(`16 MiB across the channel, median of 5; floor: the page fetching 16 MiB from the program's scheme, ` +
    `${floor16.toFixed(1)} ms as bytes (${result.fetchedText.median.toFixed(1)} ms as text)`);
  big('text, native -> page (a text reply)', result.textOut);
  big('text, page -> native (a text argument)', result.textIn);
  big('bytes, native -> page (a byte reply, seen as a list of byte values)', result.bytesOut);
  big('bytes, page -> native (save_exported_bytes of a Uint8Array, file written)', result.bytesIn);
  big('bytes, page -> native (save_exported_bytes of a list of byte values, file written)', result.listIn);
} finally {
  await app.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
