// Cloud backup benchmark, in headless Chromium on the built page inside a stand-in desktop bridge,
// signed in to the loopback cloud stand-in: "Back up now" in the Account tab with 200 study files
// of 20 KB each, from the press until the result is shown; the longest page task meanwhile
// (long-task entries, and the longest frame gap as a floor); target: no task over 50 ms.
// Usage: node cloud_backup.mjs [runs, default 3]
import { fakeBridge, launchChromium, serveDir } from '../../tests/browser/lib/harness.mjs';
import { makeFakeCloud, serveCloud } from '../../tests/fakes/cloud.mjs';

const RUNS = Math.max(1, Number(process.argv[2] ?? 3));
const FILES = 200;
const TASK_TARGET_MS = 50;
const LEARNER = { id: '11111111-aaaa-4bbb-8ccc-000000000001', email: 'ada@example.org', password: 'correct horse', confirmed: true };

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const files = Array.from({ length: FILES }, (_, i) => ({ path: `notes/doc ${i}.tesdoc`, name: `doc ${i}`, words: 3000, draftedWords: 0, updatedAt: 1, bytes: 20_000 }));
const text = JSON.stringify({ title: 'A study document', body: 'The tide rises twice a day. '.repeat(700) });

const cloud = makeFakeCloud();
cloud.users.push(LEARNER);
const served = await serveCloud(cloud);
const server = await serveDir();
const browser = await launchChromium();
const durations = [];
const longest = [];
try {
  for (let run = 0; run < RUNS; run += 1) {
    const context = await browser.newContext({ baseURL: server.origin, viewport: { width: 1280, height: 800 } });
    const replies = { get_account_session: JSON.stringify(cloud.issue(LEARNER)), list_study_files: files, read_study_file: text };
    await context.addInitScript((endpoints) => {
      window.__TESSELLON_AUTOMATION__ = true;
      window.__TESSELLON_ENDPOINTS__ = Object.freeze(endpoints);
    }, { tessellon: served.url, cloudClientKey: cloud.key });
    await context.addInitScript(fakeBridge, { replies });
    const page = await context.newPage();
    await page.goto('/');
    await page.waitForFunction(() => !!window.__TESSELLON_SETTINGS__);
    await page.evaluate(() => window.__TESSELLON_SETTINGS__.mount_settings('account', [], []));
    const opener = await page.waitForFunction(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Open settings'));
    await opener.asElement().click();
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Back up now'), null, { timeout: 8000 }).catch(async (e) => { console.log(await page.evaluate(() => document.querySelector('.settings-dialog')?.textContent + ' CALLS ' + JSON.stringify(window.__bridgeCalls))); console.log(cloud.requests.map((r) => r.method + ' ' + r.path)); throw e; });
    const result = await page.evaluate(
      () =>
        new Promise((done) => {
          const tasks = [];
          const observer = new PerformanceObserver((list) => tasks.push(...list.getEntries().map((e) => e.duration)));
          observer.observe({ type: 'longtask' });
          let gap = 0;
          let last = performance.now();
          const button = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Back up now');
          const start = performance.now();
          button.click();
          const wait = () => {
            const now = performance.now();
            gap = Math.max(gap, now - last);
            last = now;
            const said = document.querySelector('[data-testid="backup-status"]')?.textContent ?? '';
            if (said.startsWith('Backed up') || said.startsWith('Backup failed')) {
              observer.disconnect();
              done({ ms: now - start, said, task: Math.max(0, ...tasks), gap });
            } else requestAnimationFrame(wait);
          };
          requestAnimationFrame(wait);
        }),
    );
    if (!result.said.includes(`${FILES} documents`)) throw new Error(`the backup said: ${result.said}`);
    durations.push(result.ms);
    longest.push(Math.max(result.task, 0));
    console.log(`  run ${run + 1}: ${result.ms.toFixed(0)} ms, longest task ${result.task.toFixed(1)} ms, longest frame gap ${result.gap.toFixed(1)} ms`);
    await context.close();
  }
  const worst = Math.max(...longest);
  console.log(
    `cloud backup of ${FILES} study files: median ${median(durations).toFixed(0)} ms to the result; longest page task ${worst.toFixed(1)} ms over ${RUNS} runs (target no task over ${TASK_TARGET_MS} ms${worst <= TASK_TARGET_MS ? ', met' : ', MISSED'})`,
  );
} finally {
  await browser.close();
  await server.close();
  await served.close();
}
