// Workspace store through the channel, in the real program: save_workspace after one module
// changed, load_workspace, and a small command's latency while the page saves every 200 ms,
// beside the floor of the same run: the record's text carried one way across the channel.
// The native figures of the same saves (and the INSERT floor) come from workspace_bench.
// Usage: node workspace.mjs [runs, default 7]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';

const runs = Math.max(3, Number(process.argv[2] ?? 7));
const app = await startApp();
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 900000 });
  await waitFor(() => driver.executeScript("return document.readyState === 'complete' && !!window.__TESSELLON__"), 20000, 'the page');
  console.log(`workspace store through the channel, median of ${runs} runs (courses of 8 modules of about 18 KB)`);
  for (const courses of [1, 10, 30, 100]) {
    const r = await driver.executeScript(`
      const [courses, runs] = arguments;
      const invoke = window.__TESSELLON__.invoke;
      const record = (edit) => JSON.stringify({ version: 6, courses: Array.from({ length: courses }, (_, c) => ({
        id: 'course-' + c, topic: 'Topic ' + c,
        modules: Array.from({ length: 8 }, (_, m) => ({ number: m + 1, title: 'Module ' + (m + 1),
          messages: [{ role: 'assistant', content: String.fromCharCode(97 + ((c + m + 1) % 26)).repeat(18000) + (c === Math.floor(courses / 2) && m === 2 ? edit : '') }] })),
        plan: { modules: Array.from({ length: 8 }, (_, m) => ({ moduleId: m + 1, title: 'Module ' + (m + 1), status: m < 4 ? 'passed' : 'active' })) },
      })) });
      const a = record(1), b = record(2);
      const stats = (xs) => { const s = [...xs].sort((x, y) => x - y); return { median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)] }; };
      const time = async (n, fn) => { const out = []; for (let i = 0; i < n; i++) { const t = performance.now(); await fn(i); out.push(performance.now() - t); } return out; };
      const floor = stats(await time(runs, () => invoke('__test_mark', { text: a })));
      await invoke('save_workspace', { json: a });
      const save = stats(await time(runs, (i) => invoke('save_workspace', { json: i % 2 ? a : b })));
      const load = stats(await time(runs, () => invoke('load_workspace', {})));
      // Saves every 200 ms while a small command is called every 50 ms.
      let saving = true, turn = 0;
      const saver = (async () => { while (saving) { const t = performance.now(); await invoke('save_workspace', { json: turn++ % 2 ? a : b }); await new Promise((r) => setTimeout(r, Math.max(0, 200 - (performance.now() - t)))); } })();
      const small = [];
      const until = performance.now() + Math.max(3000, runs * 400);
      while (performance.now() < until) {
        const t = performance.now();
        await invoke('cancel_generation', { jobId: 'bench' });
        small.push(performance.now() - t);
        await new Promise((r) => setTimeout(r, 50));
      }
      saving = false;
      await saver;
      return { size: a.length, floor, save, load, small: stats(small) };
    `, courses, runs);
    const f = (x) => x.toFixed(1);
    console.log(`  ${String(courses).padStart(3)} courses, ${(r.size / 1e6).toFixed(2)} MB: one-way floor ${f(r.floor.median)} ms, ` +
      `save after one change ${f(r.save.median)} ms, load ${f(r.load.median)} ms, ` +
      `small command while saving median ${f(r.small.median)} ms, p95 ${f(r.small.p95)} ms`);
  }
  console.log('  targets (100 courses): a save after one change within 1.5x of the floor plus the INSERT, a load within 1.5x of it,');
  console.log('  a small command p95 under 100 ms while saving (under 50 ms with 30 courses)');
} finally {
  await app.stop();
}

// A small command from the learning window while an approved 5 s command runs in the project
// (the run has a lane of its own; the small command stays on the command thread).
{
  const project = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-bench-lanes-')));
  const busy = await startApp({ args: [`--workspace=${project}`] });
  try {
    const { driver } = busy;
    await driver.manage().setTimeouts({ script: 900000 });
    await waitFor(() => driver.executeScript('return !!window.__TESSELLON__'), 20000, 'the workspace page');
    const r = await driver.executeScript(`
      const invoke = window.__TESSELLON__.invoke;
      const root = arguments[0];
      for (let i = 0; i < 200 && (await invoke('dev_mode_status', {})).root !== root; i++) await new Promise((r) => setTimeout(r, 50));
      await invoke('dev_mode_arm', { armed: true, root: null });
      await invoke('run_command', { command: 'sleep 5', confirmed: false });
      let running = true;
      const run = invoke('run_command', { command: 'sleep 5', confirmed: true }).finally(() => { running = false; });
      const small = [];
      while (running) {
        const t = performance.now();
        await invoke('cancel_generation', { jobId: 'bench' });
        if (running) small.push(performance.now() - t);
        await new Promise((r) => setTimeout(r, 50));
      }
      await run;
      const s = [...small].sort((x, y) => x - y);
      return { n: s.length, median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)] };
    `, project);
    const verdict = r.p95 < 50 ? 'met' : 'MISSED';
    console.log(`  small command while an approved 5 s command runs: ${r.n} calls, median ${r.median.toFixed(1)} ms, ` +
      `p95 ${r.p95.toFixed(1)} ms (target < 50 ms: ${verdict})`);
  } finally {
    await busy.stop();
    fs.rmSync(project, { recursive: true, force: true });
  }
}
