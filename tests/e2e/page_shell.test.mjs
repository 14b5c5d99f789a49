import test from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { By } from 'selenium-webdriver';
import { startApp, waitFor, windowIdFor, xdotool, switchToWindow } from './lib/harness.mjs';

const LIGHT_BG = '#eef2f7';
const DARK_BG = '#020617';

async function shellReady(driver, label) {
  await waitFor(
    () => driver.executeScript(`return document.querySelector('.window-titlebar-label')?.textContent === ${JSON.stringify(label)}`),
    20000,
    `the ${label} page shell`,
  );
}

const theme = (driver) =>
  driver.executeScript(`
    const root = document.documentElement;
    return { theme: root.getAttribute('data-theme'), bg: getComputedStyle(root).getPropertyValue('--app-bg').trim().toLowerCase() };
  `);

const invoke = (driver, cmd, args = {}) =>
  driver.executeScript(`return window.__TESSELLON__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);

const registry = (driver) => driver.executeScript("return JSON.parse(localStorage.getItem('quillmoor-windows'))");

function xprop(id, property) {
  return new Promise((resolve, reject) => {
    execFile('xprop', ['-id', id, property], { timeout: 10000 }, (err, stdout) => (err ? reject(err) : resolve(stdout)));
  });
}

/**
 * Clicks an element of the page just after the script returns: a button that closes its own
 * window would otherwise leave the driver's click without a window to answer from.
 */
const clickSoon = (driver, selector) =>
  driver.executeScript(`setTimeout(() => document.querySelector(${JSON.stringify(selector)}).click(), 50)`);

test('the page shell starts in the system theme; Dark chosen in the study window lasts across a restart and stays its own', async (t) => {
  const main = await startApp();
  t.after(() => main.stop());
  await shellReady(main.driver, 'Tessellon');
  assert.deepEqual(await theme(main.driver), { theme: 'system', bg: LIGHT_BG });
  await main.driver.close();
  assert.equal(await main.exitStatus(), 0, main.logs());
  await main.stop();

  const study = await startApp({ args: ['--study'], dataDir: main.dataDir });
  t.after(() => study.stop());
  await shellReady(study.driver, 'Tessellon Study');
  assert.deepEqual(await theme(study.driver), { theme: 'system', bg: LIGHT_BG });
  // The study window's views render after its shell: each is pressed once it shows, by the
  // element itself, since the title bar sliding in or out moves the page under a pointer.
  const press = async (xpath) =>
    study.driver.executeScript('arguments[0].click()', await waitFor(() => study.driver.findElement(By.xpath(xpath)), 20000, xpath));
  await press("//button[text()='Settings']");
  await press("//button[@role='radio' and text()='Dark']");
  await waitFor(async () => (await theme(study.driver)).theme === 'dark', 5000, 'the dark theme');
  assert.deepEqual(await theme(study.driver), { theme: 'dark', bg: DARK_BG });
  await study.driver.close();
  assert.equal(await study.exitStatus(), 0, study.logs());
  await study.stop();

  const again = await startApp({ args: ['--study'], dataDir: main.dataDir });
  t.after(() => again.stop());
  await shellReady(again.driver, 'Tessellon Study');
  assert.deepEqual(await theme(again.driver), { theme: 'dark', bg: DARK_BG });
  // The learning app keeps its own choice.
  await invoke(again.driver, 'open_learning_app');
  await switchToWindow(again.driver, 'main');
  await shellReady(again.driver, 'Tessellon');
  assert.deepEqual(await theme(again.driver), { theme: 'system', bg: LIGHT_BG });
});

test('the title bar maximizes, restores and minimizes the window', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  await shellReady(driver, 'Tessellon');
  const id = await windowIdFor(app.pid, 20000);
  const maximized = () => invoke(driver, 'plugin:window|is_maximized');

  // The learner presses the buttons with the pointer, which keeps the title bar shown while
  // it rests there. (A WebDriver click would wait for the page to take the click's last
  // events, which a window being iconified under it may never do.)
  const press = async (label) => {
    // Brought out by the pointer at the top edge, as it hides a while after the start.
    const edge = await invoke(driver, 'plugin:window|inner_position');
    await xdotool('mousemove', edge.x + 200, edge.y + 4);
    const at = await waitFor(async () => {
      const origin = await invoke(driver, 'plugin:window|inner_position');
      const box = await driver.executeScript(
        `const b = document.querySelector('.window-titlebar.is-visible button[aria-label="${label}"]');
         if (!b) return null;
         const r = b.getBoundingClientRect();
         return { x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top };`,
      );
      // The bar slides in from above; it is pressed once it stands in place.
      return box && box.top >= 0 && { x: Math.round(origin.x + box.x), y: Math.round(origin.y + box.y) };
    }, 10000, `the ${label} button`);
    await xdotool('mousemove', at.x, at.y);
    await xdotool('click', 1);
  };

  // The maximize button's label follows the window state, which arrives after the resize.
  await press('Full screen');
  await waitFor(maximized, 5000, 'the window to maximize');
  await press('Restore');
  await waitFor(async () => !(await maximized()), 5000, 'the window to restore');
  await waitFor(() => driver.executeScript('return !!document.querySelector(\'button[aria-label="Full screen"]\')'), 5000, 'the Full screen button again');
  await press('Minimize');
  await waitFor(async () => /Iconic/.test(await xprop(id, 'WM_STATE')), 5000, 'the window to be iconified');
});

test('the window registry survives a reload; Close quits every window and they come back at the next start', async (t) => {
  const first = await startApp();
  t.after(() => first.stop());
  const { driver } = first;
  await shellReady(driver, 'Tessellon');
  const chat = { id: 'tab-chat', kind: 'chat', pinned: false, chatId: 'c1' };
  await driver.executeScript(
    `localStorage.setItem('quillmoor-windows', JSON.stringify({ windows: [
      { id: 'win-pop', tabs: [arguments[0]], activeTabId: 'tab-chat', lastSeen: Date.now() },
      { id: 'win-stale', tabs: [arguments[0]], activeTabId: 'tab-chat', lastSeen: Date.now() - 600000 } ] }))`,
    chat,
  );
  await driver.navigate().refresh();
  await shellReady(driver, 'Tessellon');

  // The reload kept the pop-out record (and wrote main's), pruned the stale one and reopened the other.
  await waitFor(async () => (await invoke(driver, 'plugin:window|get_all_windows')).includes('win-pop'), 10000, 'win-pop to open');
  const kept = await registry(driver);
  assert.deepEqual(kept.windows.map((w) => w.id).sort(), ['main', 'win-pop']);
  assert.equal(kept.quitting, false);
  assert.deepEqual(await invoke(driver, 'plugin:window|outer_size', { label: 'win-pop' }), { width: 980, height: 720 });
  await switchToWindow(driver, 'win-pop');
  await waitFor(() => driver.executeScript("return !!document.querySelector('[data-tab-id=tab-chat]')"), 10000, 'the remembered tab');

  // Close in the main window's title bar ends the program with both windows.
  await switchToWindow(driver, 'main');
  await clickSoon(driver, 'button[aria-label="Close"]');
  assert.equal(await first.exitStatus(), 0, first.logs());
  await first.stop();

  const second = await startApp({ dataDir: first.dataDir });
  t.after(() => second.stop());
  await shellReady(second.driver, 'Tessellon');
  await waitFor(async () => (await invoke(second.driver, 'plugin:window|get_all_windows')).includes('win-pop'), 10000, 'win-pop to reopen');

  // Close in the pop-out's title bar closes it alone, and it is not remembered.
  await switchToWindow(second.driver, 'win-pop');
  await shellReady(second.driver, 'Tessellon');
  await clickSoon(second.driver, 'button[aria-label="Close"]');
  await switchToWindow(second.driver, 'main');
  await waitFor(async () => (await invoke(second.driver, 'plugin:window|get_all_windows')).length === 1, 10000, 'win-pop to close');
  assert.deepEqual((await registry(second.driver)).windows.map((w) => w.id), ['main']);
});
