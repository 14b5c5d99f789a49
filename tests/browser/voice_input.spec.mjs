import test from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startBrowser } from './lib/harness.mjs';
import { serveSpeech } from '../fakes/speech.mjs';
import { HOLD_OR_CLICK, lessonProps, STOP, voiceReady } from './lib/dictation.mjs';

// Hands-free dictation into the lesson view's message box, recorded by Chromium from its fake
// microphone and transcribed by a stand-in of whisper.cpp's speech server that decodes every
// upload whole. (The program's own WebKitGTK opens the microphone but cannot record; see
// tests/e2e/voice_input.test.mjs.)

async function open(t, speech, whisperModel) {
  const session = await startBrowser(t, { extraArgs: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });
  const context = await session.newContext({ viewport: { width: 1000, height: 700 }, permissions: ['microphone'] });
  const page = await openPage(context, {
    initScript: (speechUrl) => {
      window.__TESSELLON_AUTOMATION__ = true;
      window.__TESSELLON_ENDPOINTS__ = Object.freeze({ speech: speechUrl });
    },
    initArg: speech.url,
  });
  await page.waitForFunction(() => !!window.__TESSELLON_VIEWS__);
  await page.evaluate((model) => window.__TESSELLON_VIEWS__.set_reading_pref('whisperModel', model), whisperModel);
  await page.evaluate((p) => window.__TESSELLON_VIEWS__.mount_conversation(p), lessonProps);
  return page;
}

const box = (page) => page.locator('.composer-input');

/**
 * A quick click on the voice button: press, release and click in one task, as a learner's tap
 * arrives, so a loaded machine cannot stretch it into a hold.
 */
const tap = (page, label) =>
  page.evaluate((name) => {
    const button = document.querySelector(`button[aria-label="${name}"]`);
    for (const type of ['pointerdown', 'pointerup']) button.dispatchEvent(new PointerEvent(type, { bubbles: true, isPrimary: true }));
    button.click();
  }, label);

/** Dictates hands-free: waits for `chunks` uploads, and stops once `ms` of speaking have passed. */
async function dictate(page, speech, chunks, ms) {
  await voiceReady(page);
  await tap(page, HOLD_OR_CLICK);
  const started = await page.evaluate(() => performance.now());
  await page.getByRole('button', { name: STOP }).waitFor();
  const deadline = Date.now() + 30000;
  while (speech.uploads.length < chunks) {
    if (Date.now() > deadline) throw new Error(`only ${speech.uploads.length} of ${chunks} chunks arrived`);
    await page.waitForTimeout(50);
  }
  await page.waitForFunction(([at, length]) => performance.now() - at >= length, [started, ms]);
  await tap(page, STOP);
}

test('9 s of hands-free dictation sends three whole recordings and keeps their order', async (t) => {
  // The first chunk's answer comes last.
  const speech = await serveSpeech({ transcripts: ['the moon pulls', ', and the sea', 'follows.'], delays: [3000, 0, 0] });
  t.after(() => speech.close());
  const page = await open(t, speech, 'medium.en');
  await dictate(page, speech, 2, 9000);
  await page.waitForFunction(() => document.querySelector('.composer-input')?.value === 'the moon pulls, and the sea follows.');
  assert.equal(speech.uploads.length, 3);
  for (const [i, upload] of speech.uploads.entries()) {
    assert.equal(upload.name, 'speech.webm', `chunk ${i + 1}`);
    assert.deepEqual(upload.fields, ['file', 'temperature', 'response_format', 'model']);
    assert.equal(upload.model, 'medium.en');
    assert.ok(upload.size >= 1200, `chunk ${i + 1} has ${upload.size} bytes`);
    assert.notEqual(upload.seconds, null, `chunk ${i + 1} decodes whole on its own`);
  }
  assert.ok(speech.uploads[0].seconds > 3 && speech.uploads[1].seconds > 3, `chunk lengths ${speech.uploads.map((u) => u.seconds)}`);
  assert.match(speech.uploads[0].type, /^audio\/webm/);
});

test('a chunk the server fails shows its text while dictation goes on', async (t) => {
  const speech = await serveSpeech({ transcripts: ['', 'still listening'], statuses: [500] });
  t.after(() => speech.close());
  const page = await open(t, speech, 'small.en');
  await voiceReady(page);
  await tap(page, HOLD_OR_CLICK);
  await page
    .getByText('The speech server answered 500. Check it is running with a model loaded.')
    .waitFor({ timeout: 40000 })
    .catch(async (e) => {
      e.message += `; uploads ${JSON.stringify(speech.uploads)}; the box shows: ${await page.locator('.voice-input').innerText()}`;
      throw e;
    });
  assert.equal(await page.getByRole('button', { name: STOP }).count(), 1, 'still recording');
  await page.waitForFunction(() => document.querySelector('.composer-input')?.value === 'still listening', null, { timeout: 40000 });
  await tap(page, STOP);
  assert.equal(speech.uploads[1].model, 'small.en');
  assert.equal(await box(page).inputValue(), 'still listening');
});

test('holding the voice button with the mouse dictates once, though the status line moves the button', async (t) => {
  const speech = await serveSpeech({ transcripts: ['the sea follows'] });
  t.after(() => speech.close());
  const page = await open(t, speech, 'small.en');
  await voiceReady(page);
  const at = await page.getByRole('button', { name: HOLD_OR_CLICK }).boundingBox();
  await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
  await page.mouse.down();
  await page.getByText('Listening…').waitFor();
  const pressed = await page.evaluate(() => performance.now());
  await page.waitForFunction((since) => performance.now() - since >= 1000, pressed);
  assert.equal(await page.getByRole('button', { name: HOLD_OR_CLICK }).getAttribute('aria-pressed'), 'true', 'still listening while held');
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('.composer-input')?.value === 'the sea follows', null, { timeout: 40000 });
  assert.equal(speech.uploads.length, 1);
  assert.ok(speech.uploads[0].seconds > 0.5, `recorded ${speech.uploads[0].seconds} s`);
  assert.equal(await page.getByRole('button', { name: STOP }).count(), 0, 'the release does not start hands-free dictation');
});
