// Saves that meet real faults: a data folder on a small file system that fills, a library
// file with damaged pages, and a study document another program rewrites and then marks
// read-only while the window has it open. Each case checks what the learner is told and what
// is on disk afterwards, read back with sqlite3.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startApp, waitFor } from './lib/harness.mjs';
import { learner, learningWindowReady, literal } from './lib/workspace_learner.mjs';

const sql = (db, query) => execFileSync('sqlite3', [db, query], { encoding: 'utf8' }).trim();
const alertText = (driver) =>
  driver.executeScript('return [...document.querySelectorAll("[role=alert]")].map((e) => e.textContent).join("\\n")');

/** A course with one written lesson of `size` characters, as the engine stores one. */
const bigCourse = (id, topic, size) => ({
  id,
  topic,
  expanded: true,
  presetStyle: 'hands_on',
  presetDepth: 'from_scratch',
  updatedAt: 1,
  plan: null,
  modules: [{ number: 1, title: `${topic} 1`, messages: [{ id: `${id}-m`, role: 'assistant', content: `${topic}. ${'w'.repeat(size)}` }] }],
});

async function addCourse(driver, course) {
  await driver.executeScript('window.__TESSELLON_TEST__.update_workspace((ws) => ({ ...ws, courses: [...ws.courses, arguments[0]] }));', course);
}

/** Writes a filler file until the file system refuses with ENOSPC; answers its path. */
function fill(folder) {
  const filler = path.join(folder, 'filler.bin');
  const fd = fs.openSync(filler, 'a');
  try {
    for (const size of [1 << 20, 1 << 12, 1]) {
      const chunk = Buffer.alloc(size, 1);
      for (;;) {
        try {
          fs.writeSync(fd, chunk);
        } catch (error) {
          if (error.code !== 'ENOSPC') throw error;
          break;
        }
      }
    }
  } finally {
    fs.closeSync(fd);
  }
  return filler;
}

/** A small tmpfs for the data folder, or null when this machine does not let the test mount one. */
function smallFileSystem(t, megabytes) {
  const mount = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-full-disk-'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${megabytes}m`, 'tmpfs', mount], { stdio: 'pipe' });
  } catch {
    fs.rmSync(mount, { recursive: true, force: true });
    return null;
  }
  t.after(() => {
    execFileSync('umount', ['-l', mount], { stdio: 'pipe' });
    fs.rmSync(mount, { recursive: true, force: true });
  });
  return mount;
}

test('on a full disk the learner is told their changes are not saved, nothing is lost, and the saves go through once there is room', async (t) => {
  const dataDir = smallFileSystem(t, 24);
  if (dataDir === null) {
    t.skip('mounting a small file system needs root here');
    return;
  }
  const db = path.join(dataDir, 'tessellon.db');
  const app = await startApp({ dataDir, env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  await learningWindowReady(driver);
  const me = learner(driver, 'failed_saves');
  const stored = () => JSON.parse(sql(db, 'SELECT json FROM workspace;')).courses.map((c) => c.topic);

  await addCourse(driver, bigCourse('tides', 'Tides', 300_000));
  await driver.executeScript('await window.__TESSELLON_TEST__.flush_workspace()');
  assert.deepEqual(stored(), ['Tides']);

  // The disk fills; the learner's next course cannot be written.
  let filler = fill(dataDir);
  await addCourse(driver, bigCourse('rust', 'Rust', 400_000));
  await waitFor(async () => (await alertText(driver)) === 'Your last changes are not saved: the disk is full.', 20000, 'the full-disk sentence');
  await me.shot('01-disk-full');
  const held = () => driver.executeScript('return window.__TESSELLON_TEST__.workspace().courses.map((c) => c.topic)');
  assert.deepEqual(await held(), ['Tides', 'Rust'], 'the new course is still in the window');
  assert.ok((await me.text('.app-sidebar')).includes('Rust'), 'and in its library');
  assert.deepEqual(stored(), ['Tides'], 'the file holds the last save whole');

  // Room again: the retry stores what the window holds without another change.
  fs.rmSync(filler);
  await waitFor(async () => (await alertText(driver)) === '', 90000, 'the sentence gone once saved');
  assert.equal(sql(db, 'PRAGMA integrity_check;'), 'ok');
  assert.deepEqual(stored(), ['Tides', 'Rust']);
  assert.equal(sql(db, 'SELECT group_concat(id) FROM (SELECT id FROM courses ORDER BY sort_index);'), 'tides,rust');

  // Full again, with a change unsaved: closing asks first; the learner can keep the window.
  filler = fill(dataDir);
  await addCourse(driver, bigCourse('bread', 'Bread', 400_000));
  await waitFor(async () => (await alertText(driver)).startsWith('Your last changes are not saved'), 20000, 'the sentence again');
  const ask = async () => (await me.text('[role=alertdialog]')).includes('Your last changes are not saved. Close the window anyway?');
  await me.press("//button[@aria-label='Close']", ask, 'the question before closing');
  await me.press(`//div[@role='alertdialog']//button[normalize-space()=${literal('Keep the window open')}]`, async () => !(await ask()), 'the window kept');
  assert.deepEqual(await held(), ['Tides', 'Rust', 'Bread']);
  await me.press("//button[@aria-label='Close']", ask, 'the question again');
  await driver.findElement(By.xpath(`//div[@role='alertdialog']//button[normalize-space()=${literal('Close anyway')}]`)).click().catch(() => {});
  assert.equal(await app.exitStatus(30000), 0);

  // What the disk holds afterwards: the last save that went through, whole, mirror and all.
  fs.rmSync(filler);
  assert.equal(sql(db, 'PRAGMA integrity_check;'), 'ok');
  assert.deepEqual(stored(), ['Tides', 'Rust']);
  assert.equal(sql(db, 'SELECT group_concat(id) FROM (SELECT id FROM courses ORDER BY sort_index);'), 'tides,rust');
  assert.equal(sql(db, 'SELECT count(*) FROM modules;'), '2');
});

test('a library file with damaged pages is never taken for an empty one, never written over, and set aside whole when the learner keeps working', async (t) => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-damaged-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const db = path.join(dataDir, 'tessellon.db');
  const env = { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' };

  // A first run leaves a library with a course and a memory.
  {
    const app = await startApp({ dataDir, env });
    await learningWindowReady(app.driver);
    await addCourse(app.driver, bigCourse('tides', 'Tides', 40_000));
    await app.driver.executeScript('await window.__TESSELLON_TEST__.flush_workspace()');
    assert.equal(await app.driver.executeScript('return window.__TESSELLON__.invoke("save_memory", { kind: "memory", content: "Likes maps.", topic: "", source: "" })').then((id) => typeof id), 'string');
    assert.equal(await app.closeWindow(), 0);
  }
  sql(db, 'PRAGMA wal_checkpoint(TRUNCATE);');
  // Another program (or a failing disk) overwrites the pages where the record lives.
  const pageSize = Number(sql(db, 'PRAGMA page_size;'));
  const root = Number(sql(db, "SELECT rootpage FROM sqlite_schema WHERE name = 'workspace';"));
  const fd = fs.openSync(db, 'r+');
  fs.writeSync(fd, Buffer.alloc(pageSize * 2, 0x5a), 0, pageSize * 2, (root - 1) * pageSize);
  fs.closeSync(fd);
  const damaged = fs.readFileSync(db);

  const app = await startApp({ dataDir, env });
  t.after(() => app.stop());
  const { driver } = app;
  await learningWindowReady(driver);
  const me = learner(driver, 'failed_saves');
  await waitFor(async () => (await alertText(driver)).includes('Your library could not be read'), 20000, 'the unreadable library told');
  await me.shot('02-library-unreadable');
  assert.match(await alertText(driver), /Tessellon has not written over it/);
  assert.ok((await me.text('.app-sidebar')).includes('Tides'), "the window's own copy is shown");

  // Work goes on in the window; the damaged file is not touched.
  await addCourse(driver, bigCourse('rust', 'Rust', 1000));
  await driver.executeScript('await window.__TESSELLON_TEST__.flush_workspace()');
  assert.ok(fs.readFileSync(db).equals(damaged), 'the damaged file was written to');

  await me.press(
    `//button[normalize-space()=${literal('Keep working from this copy')}]`,
    async () => (await me.text('[role=status].save-problem-note')).startsWith('The damaged library was kept as tessellon-damaged-'),
    'the library set aside',
  );
  await driver.executeScript('await window.__TESSELLON_TEST__.flush_workspace()');
  const aside = fs.readdirSync(dataDir).filter((name) => /^tessellon-damaged-\d{8}-\d{6}\.db$/.test(name));
  assert.equal(aside.length, 1, fs.readdirSync(dataDir).join(', '));
  assert.ok(fs.readFileSync(path.join(dataDir, aside[0])).equals(damaged), 'the set-aside file is the damaged one, byte for byte');
  assert.equal(sql(db, 'PRAGMA integrity_check;'), 'ok');
  assert.deepEqual(JSON.parse(sql(db, 'SELECT json FROM workspace;')).courses.map((c) => c.topic), ['Tides', 'Rust']);
  assert.equal(sql(db, 'SELECT content FROM memories;'), 'Likes maps.');
  assert.equal(await alertText(driver), '');
});

const studyDoc = (text) =>
  JSON.stringify({
    version: 1,
    words: text.split(/\s+/).filter(Boolean).length,
    draftedWords: 0,
    body: { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text }] }] },
    sidecar: { comments: [], sources: [], style: 'apa', cards: [] },
  });

test('a study document changed and then made read-only by another program is never written over unseen', async (t) => {
  const work = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-outside-')));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const dataDir = path.join(work, 'data');
  const folder = path.join(work, 'Essays');
  fs.mkdirSync(dataDir);
  fs.mkdirSync(folder);
  const file = path.join(folder, 'Essay.tesdoc');
  fs.writeFileSync(file, studyDoc('Waves carry energy.'));
  const db = path.join(dataDir, 'tessellon.db');
  sql(db, `CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL); INSERT INTO meta VALUES ('studyRoot', '${folder}');`);

  const app = await startApp({ dataDir, args: ['--study', file], env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  const me = learner(driver, 'failed_saves');
  const status = () => me.text('.study-save-status');
  await waitFor(async () => (await me.text('.study-prose')).includes('Waves carry energy.'), 30000, 'the document open');
  const prose = () => driver.findElement(By.css('.study-prose'));
  await (await prose()).click();
  await (await prose()).sendKeys(' Mine.');
  await waitFor(async () => (await status()) === 'Saved just now', 20000, 'the first save');

  // A word processor rewrites the file while the window has it open.
  fs.writeFileSync(file, studyDoc('Their version of the essay.'));
  await (await prose()).sendKeys(' More.');
  await waitFor(
    async () => (await status()) === 'This document was changed outside Tessellon; the other version is in History.',
    20000,
    'the learner told of the other version',
  );
  await me.shot('03-changed-outside');
  assert.match(fs.readFileSync(file, 'utf8'), /Mine\. More\./);
  assert.equal(sql(db, "SELECT count(*) FROM study_versions WHERE body_json LIKE '%Their version of the essay.%';"), '1');
  await me.press(`//button[normalize-space()='History']`, async () => (await me.count('.study-history li')) >= 1, 'the other version listed');

  // The file is made read-only: the save fails with its reason and the file stays as it is.
  fs.chmodSync(file, 0o444);
  const before = fs.readFileSync(file, 'utf8');
  await (await prose()).sendKeys(' Again.');
  await waitFor(async () => (await status()) === 'Could not save: the document is read-only.', 20000, 'the read-only reason');
  await waitFor(async () => (await alertText(driver)) === 'Your last changes are not saved: the document is read-only.', 20000, 'the window-wide sentence');
  assert.equal(fs.readFileSync(file, 'utf8'), before);
  assert.equal(fs.statSync(file).mode & 0o777, 0o444, 'the file is still read-only');

  // Writable again: the retry saves the text on screen without another key.
  fs.chmodSync(file, 0o644);
  await waitFor(async () => (await status()) === 'Saved just now', 90000, 'the retry saved');
  assert.match(fs.readFileSync(file, 'utf8'), /Mine\. More\. Again\./);
  assert.equal(await alertText(driver), '');
});
