// Channel benchmark: page -> native -> page round trips of a small command and of a 16 MiB
// byte-array reply, beside a bare script-message echo in the same web view (the floor).
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';

const calls = Number(process.argv[2] ?? 2000);
const app = await startApp();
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
    const bigFloorText = JSON.stringify(Array.from({ length: 16 * 1024 * 1024 }, (_, i) => (i * 31) & 255));
    const bigFloor = await time(3, () => echo.postMessage(bigFloorText).then((t) => JSON.parse(t).length));
    const big = await time(3, () => invoke('__test_bytes', { size: 16 * 1024 * 1024 }).then((v) => v.length));
    return { floor: stats(floor), small: stats(small), bigFloor: stats(bigFloor), big: stats(big) };
  `, calls);
  const f = (x) => x.toFixed(3);
  console.log(`channel round trip, ${calls} calls each (samples of 25 calls)`);
  console.log(`  bare script-message echo (floor): median ${f(result.floor.median)} ms, p95 ${f(result.floor.p95)} ms`);
  console.log(`  small command (cancel_generation): median ${f(result.small.median)} ms, p95 ${f(result.small.p95)} ms`);
  console.log(`  ratio of medians ${(result.small.median / result.floor.median).toFixed(2)}x (target: at most 2x)`);
  console.log(`  16 MiB byte array: echo of the same JSON text ${f(result.bigFloor.median)} ms, command reply ${f(result.big.median)} ms`);
} finally {
  await app.stop();
}
