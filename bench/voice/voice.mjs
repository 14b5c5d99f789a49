// Hold-to-talk dictation, in headless Chromium on the built page with its fake microphone and the
// whisper.cpp stand-in on a loopback port: a real pointer press on the lesson view's voice button
// held for 2 s, then released; from the release until the transcript is in the message box (the
// first frame after the box takes it), less the stand-in's own answer time, which it records per
// upload. Target: under 100 ms.
// Each run also shows where the time went: from the release to the upload's start (the recorder's
// stop and the recording's blob), the upload and answer less the stand-in's time, and from the
// answer to the text in the box.
// Usage: node voice.mjs [runs, default 5]
import { launchChromium, serveDir } from '../../tests/browser/lib/harness.mjs';
import { serveSpeech } from '../../tests/fakes/speech.mjs';
import { HOLD_OR_CLICK, lessonProps, voiceReady } from '../../tests/browser/lib/dictation.mjs';

const RUNS = Math.max(1, Number(process.argv[2] ?? 5));
const HOLD_MS = 2000;
const TARGET_MS = 100;
const SAID = 'the moon pulls the sea';

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const p95 = (xs) => sorted(xs)[Math.ceil(xs.length * 0.95) - 1];

/**
 * In the page, before it loads: marks the voice button's release, the upload's start and answer,
 * and the moment the message box takes a non-empty text (and the frame after it).
 */
function instrument({ speechUrl, label }) {
  window.__TESSELLON_AUTOMATION__ = true;
  window.__TESSELLON_ENDPOINTS__ = Object.freeze({ speech: speechUrl });
  const marks = {};
  window.__voiceMarks = marks;
  window.addEventListener(
    'pointerup',
    (e) => {
      if (e.target instanceof Element && e.target.closest(`button[aria-label="${label}"]`)) marks.release = performance.now();
    },
    true,
  );
  const fetch_now = window.fetch;
  window.fetch = (input, init) => {
    const url = typeof input === 'string' ? input : input.url;
    if (!url.endsWith('/inference')) return fetch_now(input, init);
    marks.upload = performance.now();
    return fetch_now(input, init).then((response) => {
      marks.answer = performance.now();
      return response;
    });
  };
  const value = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value');
  Object.defineProperty(HTMLInputElement.prototype, 'value', {
    ...value,
    set(text) {
      value.set.call(this, text);
      if (text !== '' && marks.release !== undefined && marks.shown === undefined && this.classList.contains('composer-input')) {
        marks.shown = performance.now();
        requestAnimationFrame(() => (marks.frame = performance.now()));
      }
    },
  });
}

const speech = await serveSpeech({ transcripts: Array.from({ length: RUNS + 1 }, () => SAID) });
const server = await serveDir();
const browser = await launchChromium({ extraArgs: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });
const totals = [];
try {
  const context = await browser.newContext({ baseURL: server.origin, viewport: { width: 1000, height: 700 }, permissions: ['microphone'] });
  const page = await context.newPage();
  await page.addInitScript(instrument, { speechUrl: speech.url, label: HOLD_OR_CLICK });
  await page.goto('/');
  await page.waitForFunction(() => !!window.__TESSELLON_VIEWS__, null, { timeout: 120_000 });
  await page.evaluate(() => window.__TESSELLON_VIEWS__.set_reading_pref('whisperModel', 'small.en'));
  await page.evaluate((p) => window.__TESSELLON_VIEWS__.mount_conversation(p), lessonProps);
  const button = page.locator(`button[aria-label="${HOLD_OR_CLICK}"]`);
  await voiceReady(page);
  const box = await button.boundingBox();

  /** One hold; resolves the page's marks and the stand-in's time for its upload. */
  const hold = async () => {
    await page.evaluate(() => {
      for (const key of Object.keys(window.__voiceMarks)) delete window.__voiceMarks[key];
      window.__TESSELLON_VIEWS__.update({ composerText: '' });
    });
    await page.waitForFunction(() => document.querySelector('.composer-input')?.value === '');
    const uploads = speech.uploads.length;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.getByText('Listening…').waitFor();
    await page.waitForTimeout(HOLD_MS);
    await page.mouse.up();
    await page.waitForFunction(() => window.__voiceMarks.frame !== undefined, null, { timeout: 60_000 });
    const marks = await page.evaluate(() => ({ ...window.__voiceMarks, text: document.querySelector('.composer-input').value }));
    if (marks.text !== SAID) throw new Error(`the box shows: ${marks.text}`);
    if (speech.uploads.length !== uploads + 1) throw new Error(`${speech.uploads.length - uploads} uploads for one hold`);
    return { ...marks, server: speech.uploads.at(-1).answerMs, seconds: speech.uploads.at(-1).seconds };
  };

  // The first hold warms the recorder and the page's code paths; it is not counted.
  await hold();
  for (let run = 0; run < RUNS; run += 1) {
    const m = await hold();
    const total = m.frame - m.release - m.server;
    totals.push(total);
    console.log(
      `  run ${run + 1}: ${total.toFixed(1)} ms (release to upload ${(m.upload - m.release).toFixed(1)}, upload and answer less the stand-in's ${m.server.toFixed(1)} ms ${(m.answer - m.upload - m.server).toFixed(1)}, answer to box ${(m.shown - m.answer).toFixed(1)}, to the next frame ${(m.frame - m.shown).toFixed(1)}; ${m.seconds?.toFixed(2)} s recorded)`,
    );
  }
  const worst = p95(totals);
  console.log(
    `hold-to-talk of ${HOLD_MS / 1000} s, release to text in the box less the speech server's time, over ${RUNS} runs: median ${median(totals).toFixed(1)} ms, p95 ${worst.toFixed(1)} ms (target under ${TARGET_MS} ms${worst < TARGET_MS ? ', met' : ', MISSED'})`,
  );
  await context.close();
} finally {
  await browser.close();
  await server.close();
  await speech.close();
}
