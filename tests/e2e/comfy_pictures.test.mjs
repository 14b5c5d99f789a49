// A learner on a mid-range machine asks for a picture made by the local ComfyUI server (a
// stand-in speaking its wire format), and then redraws, inpaints and enlarges it. Every call
// goes through the page's channel to the real program; each picture comes back as one the page
// can draw at its full size, and a copy of each lands in the visuals folder. While a picture is
// still being made, the program goes on answering other calls.

import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from './lib/harness.mjs';
import { script, startFake } from './lib/fake.mjs';

const PROMPT_ID = '6d5b1c1e-8a2f-4f7e-9b7c-2f4a1e0c9d11';

/** Starts a call and leaves its outcome on the page under `slot`. */
function begin(driver, slot, cmd, args) {
  return driver.executeScript(
    `window.__comfy = window.__comfy || {};
     window.__TESSELLON__.invoke(arguments[1], arguments[2]).then(
       (value) => { window.__comfy[arguments[0]] = { ok: true, value }; },
       (error) => { window.__comfy[arguments[0]] = { ok: false, error }; });`,
    slot,
    cmd,
    args,
  );
}

function outcome(driver, slot) {
  return driver.executeScript('return (window.__comfy || {})[arguments[0]] || null', slot);
}

async function finished(driver, slot, timeoutMs = 30000) {
  const result = await waitFor(() => outcome(driver, slot), timeoutMs, `${slot} to answer`);
  assert.ok(result.ok, `${slot} failed: ${result.error}`);
  return result.value;
}

/** Draws a data URL on a canvas at its natural size; gives the size and a pixel's colour. */
function drawn(driver, dataUrl) {
  return driver.executeScript(
    `const img = new Image();
     img.src = arguments[0];
     return img.decode().then(() => {
       const canvas = document.createElement('canvas');
       canvas.width = img.naturalWidth;
       canvas.height = img.naturalHeight;
       const ctx = canvas.getContext('2d');
       ctx.drawImage(img, 0, 0);
       return { width: canvas.width, height: canvas.height, pixel: Array.from(ctx.getImageData(10, 10, 1, 1).data) };
     });`,
    dataUrl,
  );
}

test('a picture is made, redrawn, inpainted and enlarged through the local ComfyUI server', async (t) => {
  const fake = await startFake(script('comfyui_generate_held'));
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-comfy-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  // This machine has no graphics card ("mermaid-wiki"): the learner picks the mid-tier profile.
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { profileOverride: 'mid-tier' } }));
  const app = await startApp({ dataDir, env: { TESSELLON_ENDPOINT_COMFYUI: fake.url } });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON__'), 20000, 'the page');

  await begin(driver, 'made', 'generate_comfy_image', { prompt: 'A plant cell with its organelles' });
  // The finished entry is held back: the run waits on its second look at the history.
  const history = `/history/${PROMPT_ID}`;
  await waitFor(async () => (await fake.requests()).filter((r) => r.path === history).length >= 2, 20000, 'the run to wait');
  const sentence = await driver.executeScript(
    "return window.__TESSELLON__.invoke('describe_image_edit', { mode: 'upscale', strength: 0.5, factor: 3 })",
  );
  assert.equal(sentence, 'Enlarges by 3.0× using plain resampling. Nothing is invented — it will not add detail that was not there.');
  assert.equal(await outcome(driver, 'made'), null, 'the picture is still being made');
  await fetch(`${fake.url}/__fake/release/history`, { method: 'POST', headers: { 'Content-Length': '0' } });

  const made = await finished(driver, 'made');
  assert.equal(made.backend, 'sdxl-turbo');
  assert.equal(made.checkpoint, 'sd_xl_turbo_1.0_fp16.safetensors');
  assert.ok(made.dataUrl.startsWith('data:image/png;base64,'));
  assert.deepEqual(await drawn(driver, made.dataUrl), { width: 768, height: 512, pixel: [70, 130, 180, 255] });
  const queued = JSON.parse((await fake.requests()).find((r) => r.path === '/prompt').body);
  assert.equal(queued.client_id, 'quillmoor');
  assert.equal(queued.prompt['6'].inputs.text, 'A plant cell with its organelles, educational illustration, clean infographic, no watermark');

  // The mask the editor paints: red where the picture should change.
  const mask = await driver.executeScript(
    `const c = document.createElement('canvas'); c.width = 768; c.height = 512;
     const ctx = c.getContext('2d'); ctx.fillStyle = '#f00'; ctx.fillRect(100, 100, 200, 150);
     return c.toDataURL('image/png');`,
  );
  const edits = [
    ['edit', { mode: 'edit', prompt: 'in autumn colours', imageUrl: made.dataUrl, maskUrl: null, strength: 0.6, factor: 2 }, 'sd_xl_turbo_1.0_fp16.safetensors'],
    ['inpaint', { mode: 'inpaint', prompt: 'a larger nucleus', imageUrl: made.dataUrl, maskUrl: mask, strength: 0.6, factor: 2 }, 'sd_xl_turbo_1.0_fp16.safetensors'],
    ['upscale', { mode: { upscale: null }, prompt: '', imageUrl: made.dataUrl, strength: 0.6, factor: 2 }, ''],
  ];
  for (const [slot, args, checkpoint] of edits) {
    const before = (await fake.requests()).length;
    await begin(driver, slot, 'edit_image', args);
    const edited = await finished(driver, slot);
    assert.equal(edited.checkpoint, checkpoint, slot);
    assert.deepEqual((await drawn(driver, edited.dataUrl)).width, 768, slot);
    const sent = (await fake.requests()).slice(before);
    assert.equal(sent[0].path, '/upload/image', `${slot} uploads the picture first`);
    const graph = JSON.parse(sent.find((r) => r.path === '/prompt').body).prompt;
    const saver = { edit: 'tessellon-edit', inpaint: 'tessellon-inpaint', upscale: 'tessellon-upscale' }[slot];
    assert.equal(graph['9'].inputs.filename_prefix, saver, slot);
    assert.equal(sent.filter((r) => r.path === '/upload/image').length, slot === 'inpaint' ? 2 : 1, slot);
  }

  // One copy of each picture in the visuals folder.
  const copies = fs.readdirSync(path.join(dataDir, 'visuals')).filter((name) => /^tes-\d+\.png$/.test(name));
  assert.equal(copies.length, 4);
});
