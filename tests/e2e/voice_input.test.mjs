// Voice input in the real window, against a stand-in of whisper.cpp's speech server and WebKit's
// mock microphone: the message box's button crossed out while nothing can transcribe, then the
// speech server found by the button and by Settings → General → Voice input, the "Medium" model
// chosen, and the mock microphone opened and listed by name.
//
// Recording itself is proven in Chromium (tests/browser/voice_input.spec.mjs): this WebKitGTK
// opens the mock microphone but its MediaRecorder supports no audio type. Under WebDriver,
// WebKit's automation session answers the page's capture requests itself, so the program's own
// question (Allow / Don't allow) is checked by the native tests of its rules.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startApp, waitFor } from './lib/harness.mjs';
import { learner } from './lib/learner.mjs';
import { serveSpeech } from '../fakes/speech.mjs';

const HOLD_OR_CLICK = 'Hold to talk, or click to dictate hands-free';
const UNAVAILABLE = 'Voice input unavailable';
async function started(t, speech) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-voice-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const app = await startApp({
    dataDir,
    env: {
      TESSELLON_ENDPOINT_SPEECH: speech.url,
      TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9',
      TESSELLON_ENDPOINT_LITELLM: 'http://127.0.0.1:9',
    },
  });
  t.after(() => app.stop());
  const me = learner(app.driver, app.pid);
  await me.ready();
  const voice = (label) => `//button[@aria-label=${JSON.stringify(label)}]`;
  const shownVoice = async (label) => {
    for (const el of await app.driver.findElements(By.xpath(voice(label)))) if (await el.isDisplayed().catch(() => false)) return true;
    return false;
  };
  return { app, me, voice, shownVoice };
}

test('the speech server is found by the voice button and the settings, and "Medium" is chosen', async (t) => {
  const speech = await serveSpeech();
  t.after(() => speech.close());
  speech.down = true;
  const { app, me, voice, shownVoice } = await started(t, speech);

  // Nothing to transcribe with: the button is crossed out; a click asks again once the server is up.
  await waitFor(() => shownVoice(UNAVAILABLE), 20000, 'the crossed-out voice button');
  speech.down = false;
  await me.press(voice(UNAVAILABLE), () => shownVoice(HOLD_OR_CLICK), 'the voice button once the server answers');

  // Settings → General → Voice input: the server line, and "Medium" chosen.
  await me.showSidebar();
  await me.button('Settings', () => me.isShown('#app-settings'), 'the settings window');
  await me.press("//button[@data-settings-tab='general']", () => me.isShown('[data-settings-panel="general"]'), 'the General tab');
  await waitFor(async () => (await me.text('[data-settings-panel="general"]')).includes('A speech server is answering on port 8910.'), 20000, 'the speech server line');
  await me.press("//label[.//input[@name='speech-model' and @value='medium.en']]", () => app.driver.executeScript("return document.querySelector('input[name=\"speech-model\"][value=\"medium.en\"]').checked"), 'Medium chosen');
  await me.button('Close settings', () => me.gone('#app-settings'), 'the settings window closed');

});

test('the window opens the mock microphone and lists it by name', async (t) => {
  const speech = await serveSpeech();
  t.after(() => speech.close());
  const { app } = await started(t, speech);
  // The page itself asks for the microphone, as the voice button does.
  const opened = app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    navigator.mediaDevices.getUserMedia({ audio: true }).then(
      (stream) => { const labels = stream.getAudioTracks().map((t) => t.label); stream.getTracks().forEach((t) => t.stop()); done({ labels }); },
      (error) => done({ error: error.name }));`);
  assert.deepEqual(await opened, { labels: ['Mock audio device 1'] });
  // Once it was opened, the device list shows the microphone's name.
  const devices = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    navigator.mediaDevices.enumerateDevices().then((list) => done(list.filter((d) => d.kind === 'audioinput').map((d) => d.label)), () => done(null));`);
  assert.ok(devices.includes('Mock audio device 1'), `the devices: ${JSON.stringify(devices)}`);
});
