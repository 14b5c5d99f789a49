// Export menu benchmark, in the real web view: the documents benchmark's 12-module course as a
// Word file built by the export worker beside the same build on the page's thread (the floor,
// same run), with the largest gap between animation frames while each runs and while nothing
// runs; then "Save As..." to the file written, for Word and PDF, split into pictures, build and
// hand-over (the native save, its dialog answered at once). Targets: worker at most 1.3x the
// floor (medians); the largest frame gap during the worker build at most 50 ms.
// Usage: node export_menu.mjs [runs, default 5]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';
import { course } from '../export_documents/course.mjs';

const runs = Math.max(1, Number(process.argv[2] ?? 5));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'export-menu-bench-'));
const answers = path.join(work, 'answers.txt');
fs.writeFileSync(answers, Array.from({ length: runs * 2 }, (_, i) => `save ${path.join(work, `out-${i}`)}`).join('\n') + '\n');
const app = await startApp({ env: { TESSELLON_TEST_DIALOG_ANSWERS: answers } });
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 1_800_000 });
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 20000, 'the page test entry');
  const result = await driver.executeScript(
    `
    const [course, runs] = arguments;
    const steps = window.__TESSELLON_TEST__.export_steps;
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    // Samples the gaps between animation frames while work runs.
    const with_frames = async (work) => {
      let last = performance.now();
      let worst = 0;
      let on = true;
      const tick = (t) => { worst = Math.max(worst, t - last); last = t; if (on) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      const start = performance.now();
      const value = await work();
      const ms = performance.now() - start;
      on = false;
      await new Promise((r) => requestAnimationFrame(() => r()));
      return { ms, worst, value };
    };
    const doc = await steps.resolve_export_pictures(steps.to_export_document(course));
    await steps.build_in_worker('word', doc); // warm both paths
    await steps.build_export_file('word', doc);
    const worker = [], main = [], worker_gap = [], main_gap = [], idle_gap = [];
    for (let i = 0; i < runs; i++) {
      const w = await with_frames(() => steps.build_in_worker('word', doc));
      worker.push(w.ms); worker_gap.push(w.worst);
      const m = await with_frames(() => steps.build_export_file('word', doc));
      main.push(m.ms); main_gap.push(m.worst);
      const idle = await with_frames(() => new Promise((r) => setTimeout(r, w.ms)));
      idle_gap.push(idle.worst);
    }
    const saves = {};
    for (const kind of ['word', 'pdf']) {
      const split = { pictures: [], build: [], handOver: [], total: [] };
      for (let i = 0; i < runs; i++) {
        const t0 = performance.now();
        const ready = await steps.resolve_export_pictures(steps.to_export_document(course));
        const t1 = performance.now();
        const built = kind === 'pdf' ? await steps.build_export_file('pdf', ready) : await steps.build_in_worker('word', ready);
        const file = built.blob ?? new Blob([built.buffer]);
        const t2 = performance.now();
        await steps.save_natively_or_download(file, built.filename);
        const t3 = performance.now();
        split.pictures.push(t1 - t0); split.build.push(t2 - t1); split.handOver.push(t3 - t2); split.total.push(t3 - t0);
      }
      saves[kind] = Object.fromEntries(Object.entries(split).map(([k, v]) => [k, median(v)]));
    }
    return {
      worker: median(worker), main: median(main),
      workerGap: Math.max(...worker_gap), mainGap: Math.max(...main_gap), idleGap: Math.max(...idle_gap),
      saves, fallbacks: window.__TESSELLON_TEST__.export_main_thread_builds(),
    };
    `,
    course,
    runs,
  );
  const fmt = (ms) => `${ms.toFixed(0)} ms`;
  const ratio = result.worker / result.main;
  console.log(`export menu (real web view, 12-module course, ${runs} runs, medians)`);
  console.log(`  Word in the worker ${fmt(result.worker)}, on the page's thread (floor) ${fmt(result.main)}: ${ratio.toFixed(2)}x (target <= 1.3x) ${ratio <= 1.3 ? 'met' : 'MISSED'}`);
  console.log(`  largest frame gap: worker build ${fmt(result.workerGap)} (target <= 50 ms) ${result.workerGap <= 50 ? 'met' : 'MISSED'}, page-thread build ${fmt(result.mainGap)}, no export ${fmt(result.idleGap)}`);
  console.log(`  worker fallbacks to the page's thread: ${result.fallbacks}`);
  for (const [kind, s] of Object.entries(result.saves)) {
    console.log(`  Save As ${kind === 'word' ? 'Word' : 'PDF'} to file written ${fmt(s.total)}: pictures ${fmt(s.pictures)}, build ${fmt(s.build)}, hand-over ${fmt(s.handOver)}`);
  }
} finally {
  await app.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
