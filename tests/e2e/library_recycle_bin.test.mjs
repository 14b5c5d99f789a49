// A learner sends a course to the recycle bin from the library menu and restores it from the
// settings window's Recycle Bin; the course is back after a restart, in the sidebar and in the
// database. Real right-clicks through the X server.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from './lib/harness.mjs';
import { learner, SMALL_LIBRARY, TIDES_LESSON } from './lib/learner.mjs';

const env = { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' };

/** Settings → General → the Recycle Bin entry Tides's menu. */
async function openBinMenu(app, me) {
  await me.showSidebar();
  await me.button('Settings', () => me.isShown('#app-settings'), 'the settings window');
  await me.press("//button[@data-settings-tab='general']", () => me.isShown('[data-settings-panel="general"]'), 'the General tab');
  // The Recycle Bin is the last row of a long panel: the learner scrolls to it first.
  await app.driver.executeScript('document.querySelector(".settings-trash").scrollIntoView({ block: "center" })');
  await me.button('Actions for Tides', () => me.isShown('[role=menu][aria-label="Recycle Bin entry"]'), 'the recycle-bin menu');
}

test('a course sent to the recycle bin comes back with Restore, and stays after a restart', async (t) => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-bin-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const courses = () => execFileSync('sqlite3', [path.join(dataDir, 'tessellon.db'), 'SELECT topic FROM courses'], { encoding: 'utf8' }).trim();

  const app = await startApp({ dataDir, env });
  t.after(() => app.stop());
  const me = learner(app.driver, app.pid);
  await me.ready();
  await me.have(SMALL_LIBRARY);
  await me.showSidebar();
  await me.press("//button[contains(@class,'sidebar-topic') and normalize-space()='Tides']", async () => (await me.text('.lesson-body')).includes(TIDES_LESSON), 'the lesson of Tides');

  // Right-click the course, Delete, and confirm.
  await me.libraryMenu('.sidebar-course .sidebar-topic');
  await me.menuItem('Delete', () => me.isShown('[role=alertdialog]'), 'the delete confirmation');
  assert.equal(await me.text('[role=alertdialog] h2'), 'Delete Tides?');
  await me.button('Send to recycle bin', () => me.gone('[role=alertdialog]'));
  const MISSING = 'This item was deleted or is no longer in your library.';
  await waitFor(() => app.driver.executeScript('return [...document.querySelectorAll(".main-stage .empty-state")].some((p) => p.textContent === arguments[0])', MISSING), 10000, 'the missing view in the tab');
  const binned = await me.workspace();
  assert.deepEqual([binned.courses.length, binned.trash.map((e) => [e.kind, e.label])], [0, [['course', 'Tides']]]);

  // Settings → Recycle Bin → the entry's menu → Restore.
  await openBinMenu(app, me);
  await me.menuItem('Restore', async () => (await me.workspace()).courses.length === 1, 'the course restored');
  const restored = await me.workspace();
  assert.deepEqual([restored.courses[0].topic, restored.trash.length, restored.activeCourseId], ['Tides', 0, 'c-tides']);
  await app.driver.executeScript('await window.__TESSELLON_TEST__.flush_workspace()');
  await waitFor(() => courses() === 'Tides', 10000, 'the course in the database');
  await app.stop();

  const again = await startApp({ dataDir, env });
  t.after(() => again.stop());
  const back = learner(again.driver, again.pid);
  await back.ready();
  await back.showSidebar();
  await waitFor(async () => (await back.text('.sidebar-topic')) === 'Tides', 10000, 'the course in the sidebar after a restart');
  assert.equal(courses(), 'Tides');
});

test("Delete permanently takes the course's highlights and notes along, and its study cards stay without its name", async (t) => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-bin-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const note = (id, courseId, quote, text) => ({ id, courseId, moduleNumber: 1, quote, occurrence: 0, note: text, colour: 'yellow', createdAt: 1 });
  const card = (id, documentId, documentTitle) => ({ id, front: `Front ${id}`, back: 'Back', origin: { documentId, documentTitle }, streak: 0, lastSeen: 0, dueAt: 0, misses: 0, source: 'highlight', deck: 'Tides' });
  fs.writeFileSync(
    path.join(dataDir, 'settings.json'),
    JSON.stringify({
      annotations: [note('a-1', 'c-tides', 'The moon pulls', 'my own words on the bulge'), note('a-2', 'c-other', 'Rivers run', 'kept')],
      reviewRecords: [{ courseId: 'c-tides', moduleNumber: 1, questionIndex: 0, streak: 1, misses: 0, lastSeen: 1, dueAt: 1 }],
      studyDeck: [card('k-1', 'c-tides', 'Tides'), card('k-2', 'c-other', 'Rivers')],
    }),
  );
  const settings = () => JSON.parse(fs.readFileSync(path.join(dataDir, 'settings.json'), 'utf8'));

  const app = await startApp({ dataDir, env });
  t.after(() => app.stop());
  const me = learner(app.driver, app.pid);
  await me.ready();
  await me.have(SMALL_LIBRARY);
  await me.showSidebar();
  await me.libraryMenu('.sidebar-course .sidebar-topic');
  await me.menuItem('Delete', () => me.isShown('[role=alertdialog]'), 'the delete confirmation');
  await me.button('Send to recycle bin', () => me.gone('[role=alertdialog]'));

  await openBinMenu(app, me);
  await me.menuItem('Delete permanently', async () => (await me.workspace()).trash.length === 0, 'the entry gone');

  await waitFor(() => {
    const saved = settings();
    return saved.annotations?.length === 1 && saved.studyDeck?.[0]?.origin?.documentId === '';
  }, 10000, 'the settings file without the course');
  const saved = settings();
  const text = JSON.stringify(saved);
  assert.ok(!text.includes('my own words on the bulge') && !text.includes('The moon pulls'), text);
  assert.deepEqual(saved.annotations.map((a) => a.id), ['a-2']);
  assert.deepEqual(saved.reviewRecords, []);
  assert.deepEqual(saved.studyDeck.map((c) => [c.id, c.origin]), [
    ['k-1', { documentId: '', documentTitle: '' }],
    ['k-2', { documentId: 'c-other', documentTitle: 'Rivers' }],
  ]);
});
