import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, waitFor } from './lib/harness.mjs';

function call(driver, cmd, args = {}) {
  return driver.executeScript(
    'return window.__TESSELLON__.invoke(arguments[0], arguments[1]).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))',
    cmd,
    args,
  );
}

test('dropped files, save dialogs and the documents beside the program', async (t) => {
  const work = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'tessellon-files-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const answers = path.join(work, 'answers.txt');
  fs.writeFileSync(answers, `save ${path.join(work, 'saved.bin')}\ncancel\nsave ${path.join(work, 'every.bin')}\n`);
  const app = await startApp({ env: { TESSELLON_TEST_DIALOG_ANSWERS: answers } });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript("return document.readyState === 'complete' && !!window.__TESSELLON__"), 20000, 'the page');

  // A drop reaches the page with its paths; only dropped paths can be read back.
  const dropped = path.join(work, 'notes.txt');
  fs.writeFileSync(dropped, 'hello');
  const heard = await driver.executeScript(`
    return new Promise((resolve) => {
      const off = window.__TESSELLON__.on('webview:drag-drop', (e) => { off(); resolve(e.payload.paths); });
      window.__TESSELLON__.invoke('__test_inject_drop', { paths: [arguments[0]] });
    });
  `, dropped);
  assert.deepEqual(heard, [dropped]);
  const read = await driver.executeScript(
    "return window.__TESSELLON__.invoke('read_dropped_file', { path: arguments[0] }).then((f) => ({ keys: Object.keys(f), f }))",
    dropped,
  );
  assert.deepEqual(read.keys, ['name', 'contents'], 'the record keeps its field order');
  assert.deepEqual(read.f, { name: 'notes.txt', contents: [...Buffer.from('hello')] });
  // Every byte value, dropped and read back as the list of byte values the record names.
  const every = Buffer.from(Array.from({ length: 515 }, (_, i) => (i * 7 + 3) & 255));
  const binary = path.join(work, 'every.dat');
  fs.writeFileSync(binary, every);
  await driver.executeScript("return window.__TESSELLON__.invoke('__test_inject_drop', { paths: [arguments[0]] })", binary);
  const back = await driver.executeScript(
    "return window.__TESSELLON__.invoke('read_dropped_file', { path: arguments[0] }).then((f) => ({ list: Array.isArray(f.contents), f }))",
    binary,
  );
  assert.deepEqual(back, { list: true, f: { name: 'every.dat', contents: [...every] } });
  const other = path.join(work, 'other.txt');
  fs.writeFileSync(other, 'secret');
  assert.deepEqual(await call(driver, 'read_dropped_file', { path: other }), { ok: false, error: 'Drop the file on the window first.' });

  // The save dialog is answered by the test: first a path, then a cancel.
  assert.deepEqual(await call(driver, 'save_exported_bytes', { defaultName: 'lesson.bin', contents: [1, 2, 3] }), {
    ok: true,
    value: path.join(work, 'saved.bin'),
  });
  assert.deepEqual([...fs.readFileSync(path.join(work, 'saved.bin'))], [1, 2, 3]);
  assert.deepEqual(await call(driver, 'save_exported_bytes', { defaultName: 'lesson.bin', contents: [4] }), { ok: true, value: null });
  // Bytes handed over as a Uint8Array are written exactly; a list with a value that is no
  // byte is still refused before any dialog opens.
  const written = await driver.executeScript(
    "return window.__TESSELLON__.invoke('save_exported_bytes', { defaultName: 'every.bin', contents: new Uint8Array(arguments[0]) })",
    [...every],
  );
  assert.equal(written, path.join(work, 'every.bin'));
  assert.deepEqual(fs.readFileSync(written), every);
  assert.deepEqual(await call(driver, 'save_exported_bytes', { defaultName: 'x.bin', contents: [1, 256] }), {
    ok: false,
    error: 'invalid args `contents` for command `save_exported_bytes`: invalid value: integer `256`, expected u8',
  });

  // Documents beside the program open with the default program (recorded here).
  assert.deepEqual(await call(driver, 'open_doc', { name: 'PRIVACY.md' }), { ok: true, value: true });
  assert.deepEqual(await call(driver, 'open_doc', { name: '../PRIVACY.md' }), { ok: false, error: 'Unknown doc: ../PRIVACY.md' });
  const opened = fs.readFileSync(path.join(app.dataDir, 'automation-opened.log'), 'utf8').trim().split('\n');
  assert.equal(opened.length, 1);
  assert.match(opened[0], /^path \/.*\/PRIVACY\.md$/);
});
