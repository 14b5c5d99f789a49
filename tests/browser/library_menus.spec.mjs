import test from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startBrowser } from './lib/harness.mjs';

// The learning window's library menus in headless Chromium, on the window's own views mounted by
// the page's automation fixture over a small workspace. Time moves by the page's test clock.

const LESSON = 'The moon pulls the sea into a bulge. That bulge is the tide.';
const WORKSPACE = {
  courses: [
    {
      id: 'c1',
      topic: 'Tides',
      modules: [{ number: 1, title: 'What moves the sea', messages: [{ id: 'm1', role: 'assistant', content: LESSON }] }],
      plan: null,
      expanded: true,
      presetStyle: 'hands_on',
      presetDepth: 'from_scratch',
      updatedAt: 1,
    },
  ],
  activeCourseId: 'c1',
  currentModule: 1,
  generalChats: [],
  playlists: [],
};

async function open(t, workspace = WORKSPACE) {
  const session = await startBrowser(t);
  const context = await session.newContext({ viewport: { width: 1200, height: 800 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await context.addInitScript(() => {
    window.__TESSELLON_AUTOMATION__ = true;
  });
  const page = await openPage(context);
  await page.waitForFunction(() => !!window.__TESSELLON_MAIN_VIEWS__);
  await page.evaluate((ws) => {
    const api = window.__TESSELLON_MAIN_VIEWS__;
    api.mount_wired();
    api.replace_workspace(ws);
    api.open_in_current_tab({ kind: 'module', courseId: 'c1', moduleNumber: 1 });
  }, workspace);
  await page.locator('#main-views-fixture .lesson-body').getByText('The moon pulls', { exact: false }).waitFor();
  return page;
}

const fixture = (page) => page.locator('#main-views-fixture');
const libraryMenu = (page) => fixture(page).getByRole('menu', { name: 'Library item' });
const openCourseMenu = async (page) => {
  await fixture(page).locator('.sidebar-topic', { hasText: 'Tides' }).click({ button: 'right' });
  await libraryMenu(page).waitFor();
};
const isOpen = (locator) => locator.isVisible();
/** The page's timers and clock stand still until the test moves them. */
async function pauseClock(page) {
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
}

test('a menu stays with the pointer 20 px outside it and closes 160 ms after the pointer goes 30 px away', async (t) => {
  const page = await open(t);
  await pauseClock(page);
  await openCourseMenu(page);
  const box = await libraryMenu(page).boundingBox();
  await page.mouse.move(box.x + box.width + 20, box.y + 10);
  await page.clock.runFor(1000);
  assert.equal(await isOpen(libraryMenu(page)), true, '20 px outside keeps the menu');

  await page.mouse.move(box.x + box.width + 30, box.y + 10);
  await page.clock.runFor(150);
  assert.equal(await isOpen(libraryMenu(page)), true, 'not before 160 ms');
  await page.clock.runFor(20);
  await libraryMenu(page).waitFor({ state: 'hidden' });
});

test('a press 50 ms after a menu opened keeps it; one 100 ms after closes it', async (t) => {
  const page = await open(t);
  await pauseClock(page);
  const pressFarAway = async () => {
    await page.mouse.move(900, 700);
    await page.mouse.down();
    await page.mouse.up();
  };
  await openCourseMenu(page);
  await page.clock.runFor(50);
  await pressFarAway();
  assert.equal(await isOpen(libraryMenu(page)), true);

  await openCourseMenu(page);
  await page.clock.runFor(100);
  await pressFarAway();
  await libraryMenu(page).waitFor({ state: 'hidden' });
});

test('Escape closes the library menu, the delete confirmation and the New album dialog', async (t) => {
  const page = await open(t);
  const steps = [
    ['the menu', async () => {}, libraryMenu(page)],
    ['the delete confirmation', () => libraryMenu(page).getByRole('menuitem', { name: 'Delete' }).click(), fixture(page).getByRole('alertdialog', { name: 'Delete Tides?' })],
    // With no album yet, "Add to album" opens the New album dialog at once.
    ['the New album dialog', () => libraryMenu(page).getByRole('menuitem', { name: 'Add to album' }).click(), fixture(page).getByRole('dialog', { name: 'New album' })],
  ];
  for (const [what, step, shown] of steps) {
    await openCourseMenu(page);
    await step();
    await shown.waitFor();
    await page.keyboard.press('Escape');
    await shown.waitFor({ state: 'hidden' });
    assert.equal(await isOpen(libraryMenu(page)), false, what);
  }
  const ws = await page.evaluate(() => window.__TESSELLON_MAIN_VIEWS__.workspace());
  assert.deepEqual([ws.courses.length, ws.trash.length, ws.playlists.length], [1, 0, 0]);
});

test('Copy writes the whole message without a selection, and only the selection with one', async (t) => {
  const page = await open(t);
  const lesson = fixture(page).locator('.chat-turn').first();
  const selectionMenu = fixture(page).getByRole('menu', { name: 'Selection' });

  await lesson.click({ button: 'right' });
  await selectionMenu.getByRole('menuitem', { name: 'Copy' }).click();
  await page.waitForFunction((text) => navigator.clipboard.readText().then((t) => t === text), LESSON);

  await page.evaluate(() => {
    const walker = document.createTreeWalker(document.querySelector('#main-views-fixture .lesson-body'), NodeFilter.SHOW_TEXT);
    let node = walker.nextNode();
    while (node && !node.textContent.includes('bulge')) node = walker.nextNode();
    const range = document.createRange();
    const at = node.textContent.indexOf('bulge');
    range.setStart(node, at);
    range.setEnd(node, at + 'bulge'.length);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  });
  await lesson.click({ button: 'right' });
  await selectionMenu.getByRole('menuitem', { name: 'Copy' }).click();
  await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t === 'bulge'));
  await selectionMenu.waitFor({ state: 'hidden' });
});

test('a cover picture becomes a 256 × 256 JPEG, and a file that is no picture is refused', async (t) => {
  const page = await open(t);
  const png = Buffer.from(
    await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 600;
      canvas.height = 300;
      const g = canvas.getContext('2d');
      g.fillStyle = '#c33';
      g.fillRect(0, 0, 600, 300);
      return canvas.toDataURL('image/png').split(',')[1];
    }),
    'base64',
  );
  await openCourseMenu(page);
  await libraryMenu(page).getByRole('menuitem', { name: 'Add to album' }).click();
  const dialog = fixture(page).getByRole('dialog', { name: 'New album' });
  const chooser = dialog.getByLabel('Custom photo');

  await chooser.setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not a picture') });
  await dialog.getByText('Could not read image').waitFor();

  await chooser.setInputFiles({ name: 'wide.png', mimeType: 'image/png', buffer: png });
  const preview = dialog.getByRole('img', { name: 'Album cover preview' });
  await preview.waitFor();
  await page.waitForFunction(() => document.querySelector('.library-dialog-cover')?.complete);
  const [src, width, height] = await preview.evaluate((img) => [img.src.slice(0, 23), img.naturalWidth, img.naturalHeight]);
  assert.deepEqual([src, width, height], ['data:image/jpeg;base64,', 256, 256]);

  await dialog.getByLabel('Name').fill('Fall unit');
  await dialog.getByRole('button', { name: 'Create album' }).click();
  await fixture(page).getByRole('region', { name: 'Fall unit' }).getByText('1 item').waitFor();
  const ws = await page.evaluate(() => window.__TESSELLON_MAIN_VIEWS__.workspace());
  assert.deepEqual(ws.playlists[0].items, [{ kind: 'course', courseId: 'c1' }]);
});

test('on an album track: "Move to another album" with no other album starts a new one, "Delete" only takes it out of the album', async (t) => {
  const page = await open(t, { ...WORKSPACE, playlists: [{ id: 'p1', name: 'Fall unit', coverDataUrl: '', items: [{ kind: 'course', courseId: 'c1' }] }] });
  await page.evaluate(() => window.__TESSELLON_MAIN_VIEWS__.open_in_current_tab({ kind: 'album', playlistId: 'p1' }));
  const track = fixture(page).locator('.album-track', { hasText: 'Tides' });
  await track.click({ button: 'right' });
  await libraryMenu(page).getByRole('menuitem', { name: 'Move to another album' }).click();
  const dialog = fixture(page).getByRole('dialog', { name: 'New album' });
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'hidden' });

  await track.click({ button: 'right' });
  await libraryMenu(page).getByRole('menuitem', { name: 'Delete' }).click();
  await fixture(page).getByText('Right-click items and choose Add to album.').waitFor();
  const ws = await page.evaluate(() => window.__TESSELLON_MAIN_VIEWS__.workspace());
  assert.deepEqual([ws.playlists[0].items, ws.courses.map((c) => c.topic), ws.trash], [[], ['Tides'], []]);
  assert.equal(await fixture(page).getByRole('alertdialog').count(), 0);
});
