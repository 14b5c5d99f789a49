// A learner gathers a course into a new album with a cover, studies it from the album, deletes
// the album, asks about a lesson paragraph, and favourites a chat and unfavourites it from the
// Favorites list. Real right-clicks through the X server.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startApp, waitFor } from './lib/harness.mjs';
import { learner, SMALL_LIBRARY, TIDES_LESSON } from './lib/learner.mjs';

const env = { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' };
const TIDES = "//button[contains(@class,'sidebar-topic') and normalize-space()='Tides']";

/** The program on the small library, the course Tides open in the current tab. */
async function onTides(t) {
  const app = await startApp({ env });
  t.after(() => app.stop());
  const me = learner(app.driver, app.pid);
  await me.ready();
  await me.have(SMALL_LIBRARY);
  await me.showSidebar();
  await me.press(TIDES, async () => (await me.text('.lesson-body')).includes(TIDES_LESSON), 'the lesson of Tides');
  return { driver: app.driver, me };
}

test('a course gathered into a new album, opened from it, and the album deleted', async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-album-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const cover = path.join(work, 'cover.png');
  execFileSync('convert', ['-size', '600x300', 'xc:teal', cover]);

  const { driver, me } = await onTides(t);

  // Add to album with no album yet: the New album dialog, a name and a cover picture.
  await me.libraryMenu('.sidebar-course .sidebar-topic');
  await me.menuItem('Add to album', () => me.isShown('[role=dialog][aria-label="New album"]'), 'the New album dialog');
  await driver.findElement(By.css('[role=dialog] input[placeholder="Fall unit"]')).sendKeys('Fall unit');
  await driver.findElement(By.css('[role=dialog] input[type=file]')).sendKeys(cover);
  await waitFor(() => driver.executeScript("const img = document.querySelector('.library-dialog-cover'); return !!img && img.complete && img.naturalWidth === 256"), 10000, 'the cover preview');
  await me.button('Create album', () => me.isShown('section.album-page[aria-label="Fall unit"]'), 'the album page');
  const track = await driver.executeScript(
    "return [...document.querySelectorAll('.album-track')].map((r) => [r.querySelector('.album-track-number').textContent, r.querySelector('.album-track-title').textContent])",
  );
  assert.deepEqual(track, [['1', 'Tides']]);
  const album = (await me.workspace()).playlists[0];
  assert.deepEqual([album.name, album.coverDataUrl.slice(0, 23), album.items], ['Fall unit', 'data:image/jpeg;base64,', [{ kind: 'course', courseId: 'c-tides' }]]);

  // The track opens in the album item viewer over the page.
  await me.press("//span[@class='album-track-title' and normalize-space()='Tides']", async () => (await me.text('[role=dialog][aria-label="Album item"] .lesson-body')).includes(TIDES_LESSON), 'the lesson in the viewer');
  assert.equal(await me.text('.album-viewer-bar span'), 'Opened from album');
  await me.press("//div[@class='album-viewer-bar']/button[normalize-space()='Close']", () => me.gone('[aria-label="Album item"]'), 'the viewer closed');

  // Delete album: the album goes, the course stays.
  await me.rightClick('.album-header', () => me.isShown('[role=menu][aria-label="Album"]'), 'the album menu');
  await me.menuItem('Delete album', () => me.isShown('[role=dialog][aria-label="Delete Fall unit?"]'), 'the Delete album dialog');
  await me.press("//div[@role='dialog']//button[normalize-space()='Delete album']", async () => (await me.workspace()).playlists.length === 0, 'the album deleted');
  const after = await me.workspace();
  assert.deepEqual([after.courses.map((c) => c.topic), after.activePlaylistId], [['Tides'], null]);
});

test('"Ask AI about this" fills the composer; "Delete" in Favorites only unfavourites a chat', async (t) => {
  const { driver, me } = await onTides(t);

  await me.rightClick('.lesson-body p', () => me.isShown('[role=menu][aria-label="Selection"]'), 'the selection menu');
  await me.menuItem('Ask AI about this', async () => (await driver.executeScript("return document.activeElement?.classList.contains('composer-input') ?? false")), 'the composer focused');
  const asked = await driver.executeScript("return document.querySelector('.composer-input').value");
  assert.ok(asked.startsWith('What does this mean?'), asked);
  assert.ok(asked.includes(`"${TIDES_LESSON}"`), asked);

  // Favourite the chat from the Chat list, then "Delete" it from the Favorites list.
  await me.showSidebar();
  await me.press("//button[@role='tab' and normalize-space()='Chat']", () => me.isShown('.sidebar-chats'), 'the Chat list');
  await me.libraryMenu('.sidebar-chat');
  await me.menuItem('Add to Favorites', async () => (await me.workspace()).favorites.length === 1, 'the chat favourited');
  await me.showSidebar();
  await me.press("//button[@role='tab' and normalize-space()='Favorites']", () => me.isShown('.sidebar-subtabs'), 'the Favorites list');
  await me.press("//button[@role='tab' and normalize-space()='Conversations']", () => me.isShown('.sidebar-favorite'), 'the favourite conversations');
  await me.libraryMenu('.sidebar-favorite');
  await me.menuItem('Delete', async () => (await me.workspace()).favorites.length === 0, 'the chat unfavourited');
  const after = await me.workspace();
  assert.deepEqual([after.generalChats.map((c) => c.title), after.trash.length], [['Tea'], 0]);
  assert.equal(await me.isShown('[role=alertdialog]'), false, 'no confirmation for a favourite');
});
