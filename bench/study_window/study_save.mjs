// Study window saving benchmark, in the real program: a 5 MB document open in the study window,
// one letter typed, then the save step (Ctrl+S runs the pause timer's save at once) until the
// footer has painted "Saved …", beside the floor of the same run: the channel echoing the same
// file text (the asynchronous test echo) plus a hand-written write, fsync and rename of the same
// bytes in the same folder (target: at most 2x).
// Usage: node study_save.mjs [runs, default 5]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from '../../tests/e2e/lib/harness.mjs';

const runs = Math.max(1, Number(process.argv[2] ?? 5));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

const work = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-study-save-')));
const folder = path.join(work, 'Study');
fs.mkdirSync(folder);
const WORDS = ['the', 'tide', 'rises', 'because', 'moon', 'pulls', 'water', 'across', 'Earth', 'and', 'gravity', 'weakens'];
const content = [];
let size = 0;
for (let p = 0; size < 5_000_000; p += 1) {
  const text = Array.from({ length: 100 }, (_, i) => WORDS[(p * 7 + i) % WORDS.length]).join(' ');
  content.push({ type: 'paragraph', content: [{ type: 'text', text }] });
  size += text.length + 45;
}
const words = content.length * 100;
fs.writeFileSync(path.join(folder, 'Big.tesdoc'), JSON.stringify({ version: 1, words, draftedWords: 0, body: { type: 'doc', content }, sidecar: { comments: [], sources: [], style: 'apa', cards: [] } }));

const app = await startApp({ args: ['--study', path.join(folder, 'Big.tesdoc')], env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
const saves = [];
const echoes = [];
const disk = [];
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 600000 });
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON__ && document.readyState === "complete"'), 30000, 'the study window');
  await driver.executeAsyncScript('const done = arguments[arguments.length - 1]; window.__TESSELLON__.invoke("set_study_root", { path: arguments[0] }).then(done, done);', folder);
  await driver.navigate().refresh();
  await waitFor(async () => (await driver.executeScript('return document.querySelector(".study-save-status")?.textContent ?? ""')).startsWith('Saved'), 120000, 'the document open');
  for (let run = 0; run < runs; run += 1) {
    saves.push(
      await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        const editor = document.querySelector('.study-prose').editor;
        const status = document.querySelector('.study-save-status');
        editor.commands.insertContentAt(2, 'x');
        const start = performance.now();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }));
        const check = () => (status.textContent.startsWith('Saved') ? done(performance.now() - start) : requestAnimationFrame(check));
        requestAnimationFrame(check);`),
    );
    const text = fs.readFileSync(path.join(folder, 'Big.tesdoc'), 'utf8');
    echoes.push(
      await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        const text = arguments[0];
        const start = performance.now();
        window.__TESSELLON__.invoke('__test_echo_async', { value: text }).then((back) => {
          if (back.length !== text.length) throw new Error('the echo came back short');
          done(performance.now() - start);
        });`, text),
    );
    const bytes = Buffer.from(text, 'utf8');
    const start = performance.now();
    const temp = path.join(folder, 'Floor.tesdoc.saving');
    const fd = fs.openSync(temp, 'w');
    fs.writeSync(fd, bytes);
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fs.renameSync(temp, path.join(folder, 'Floor.tesdoc'));
    disk.push(performance.now() - start);
  }
} finally {
  await app.stop();
  fs.rmSync(work, { recursive: true, force: true });
}

const save = median(saves);
const floor = median(echoes) + median(disk);
console.log(`Study window saving: a ${(size / 1e6).toFixed(1)} MB document (${words.toLocaleString('en')} words), ${runs} runs (median)`);
console.log(`  save step to "Saved" painted: ${fmt(save)}`);
console.log(`  floor: channel echo of the text ${fmt(median(echoes))} + write, fsync and rename ${fmt(median(disk))} = ${fmt(floor)}`);
console.log(`  ratio: ${(save / floor).toFixed(2)}x (target at most 2x) ${save <= 2 * floor ? 'met' : 'MISSED'}`);
