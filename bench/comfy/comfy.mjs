// A ComfyUI picture reaching the page: generate_comfy_image against the stand-in, whose history
// names the picture at the first look, for a 768 x 512 and a 6144 x 4096 PNG. Measured from the
// history naming the picture to the picture decoded in the page: the call's time less the one
// 1-second pause before the first history request and less the requests before it (timed on
// their own as the listing-and-queue call of an empty history). The floor, in the same run: the
// page fetching the same bytes from the stand-in and decoding them as a data URL. Also the
// longest gap between animation frames while the large reply is handled.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';
import { startFake } from '../../tests/e2e/lib/fake.mjs';

const runs = Number(process.argv[2] ?? 3);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-comfy-bench-'));
const picture = (name, size, kind) => {
  const file = path.join(scratch, name);
  execFileSync('convert', ['-size', size, kind, '-depth', '8', `png:${file}`]);
  return fs.readFileSync(file).toString('base64');
};
const small = picture('small.png', '768x512', 'plasma:fractal');
const large = picture('large.png', '6144x4096', 'plasma:fractal');
const json = (body) => ({ status: 200, headers: { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' }, body: JSON.stringify(body) });
const png = (base64) => ({ status: 200, headers: { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' }, body: [{ base64 }] });
const entry = (id, filename) => json({ [id]: { outputs: { 9: { images: [{ filename, subfolder: '', type: 'output' }] } }, status: { status_str: 'success' } } });

// Calls are made one after another: the small picture `runs` times, then the large one.
const fake = await startFake({
  routes: [
    { method: 'GET', path: '/models/checkpoints', responses: [json(['sd_xl_turbo_1.0_fp16.safetensors'])] },
    {
      method: 'POST',
      path: '/prompt',
      responses: [...Array(runs).fill(json({ prompt_id: 'small', number: 1, node_errors: {} })), json({ prompt_id: 'large', number: 1, node_errors: {} })],
    },
    { method: 'GET', path: '/history/small', responses: [entry('small', 'small.png')] },
    { method: 'GET', path: '/history/large', responses: [entry('large', 'large.png')] },
    { method: 'GET', path: '/view', responses: [...Array(runs).fill(png(small)), png(large)] },
    { method: 'GET', path: '/small.png', responses: [png(small)] },
    { method: 'GET', path: '/large.png', responses: [png(large)] },
  ],
});
const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-comfy-bench-data-'));
fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { profileOverride: 'mid-tier' } }));
const app = await startApp({ dataDir, env: { TESSELLON_ENDPOINT_COMFYUI: fake.url } });
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600000 });
  await waitFor(() => driver.executeScript("return document.readyState === 'complete' && !!window.__TESSELLON__"), 20000, 'the page');
  for (const [label, base64, name, id] of [['768 x 512', small, 'small.png', 'small'], ['6144 x 4096', large, 'large.png', 'large']]) {
    const page = await driver.executeScript(`
      const [floorUrl, runs] = arguments;
      const decode = async (dataUrl) => { const img = new Image(); img.src = dataUrl; await img.decode(); return img.naturalWidth; };
      let longestGap = 0, last = performance.now(), watching = true;
      const tick = (now) => { longestGap = Math.max(longestGap, now - last); last = now; if (watching) requestAnimationFrame(tick); };
      const callTimes = [], floorTimes = [];
      let width = 0;
      for (let i = 0; i < runs; i++) {
        last = performance.now();
        requestAnimationFrame(tick);
        const t = performance.now();
        const image = await window.__TESSELLON__.invoke('generate_comfy_image', { prompt: 'bench' });
        width = await decode(image.dataUrl);
        callTimes.push(performance.now() - t);
      }
      watching = false;
      for (let i = 0; i < runs; i++) {
        const t = performance.now();
        const blob = await (await fetch(floorUrl)).blob();
        const dataUrl = await new Promise((resolve) => { const r = new FileReader(); r.onload = () => resolve(r.result); r.readAsDataURL(blob); });
        await decode(dataUrl);
        floorTimes.push(performance.now() - t);
      }
      return { callTimes, floorTimes, longestGap, width };
    `, `${fake.url}/${name}`, runs);
    // The queue and listing before the first history request: timed from the stand-in's records.
    const requests = await (await fetch(`${fake.url}/__fake/requests`)).json();
    const queued = requests.filter((r) => r.path === '/models/checkpoints').map((r) => r.received_ms);
    const asked = requests.filter((r) => r.path === `/history/${id}`).map((r) => r.received_ms);
    const own = queued.slice(-asked.length);
    const before = median(asked.map((at, i) => at - own[i]));
    const call = median(page.callTimes) - before;
    const floor = median(page.floorTimes);
    console.log(`generate_comfy_image of a ${label} PNG (${(Buffer.from(base64, 'base64').length / 1048576).toFixed(1)} MB, ${page.width} px wide), median of ${runs}:`);
    console.log(`  history to decoded picture ${call.toFixed(1)} ms; floor: the page fetching it as a data URL ${floor.toFixed(1)} ms`);
    console.log(`  ratio ${(call / floor).toFixed(2)}x (target: at most 1.5x); longest frame gap ${page.longestGap.toFixed(1)} ms`);
  }
} finally {
  await app.stop();
  fake.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
  fs.rmSync(dataDir, { recursive: true, force: true });
}
