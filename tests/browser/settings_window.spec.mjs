import test from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startBrowser } from './lib/harness.mjs';

// The settings window over a long page and the app tour over a page with one marked control,
// mounted through the page's automation fixture inside a stand-in desktop shell with an
// in-memory settings file and keychain.

function storeBridge() {
  const file = {};
  const calls = [];
  Object.defineProperty(window, '__calls', { value: calls });
  Object.defineProperty(window, '__file', { value: file });
  Object.defineProperty(window, '__TESSELLON__', {
    value: Object.freeze({
      windowLabel: 'main',
      invoke: (cmd, args = {}) => {
        calls.push([cmd, JSON.parse(JSON.stringify(args))]);
        if (cmd === 'plugin:store|get') return Promise.resolve([file[args.key] ?? null, args.key in file]);
        if (cmd === 'plugin:store|set') {
          file[args.key] = args.value;
          return Promise.resolve(null);
        }
        return Promise.resolve(null);
      },
      on: () => () => {},
    }),
  });
}

async function page_with(t, viewport = { width: 1280, height: 800 }) {
  const session = await startBrowser(t);
  const context = await session.newContext({ viewport });
  await context.addInitScript(() => {
    window.__TESSELLON_AUTOMATION__ = true;
  });
  const page = await openPage(context, { initScript: storeBridge });
  await page.waitForFunction(() => !!window.__TESSELLON_SETTINGS__);
  return page;
}

test('each Primary Model control saves its own key once, reloads the models once and says "Saved."', async (t) => {
  const page = await page_with(t);
  await page.evaluate(() => window.__TESSELLON_SETTINGS__.mount_settings('model', ['llama3', 'openai/gpt-4o']));
  await page.getByRole('button', { name: 'Open settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor();
  await page.waitForFunction(() => window.__calls.some(([cmd]) => cmd === 'plugin:store|get'));

  const controls = [
    ['Provider', /^Cloud Only/, 'mode', 'cloud'],
    ['Web research', /^Always/, 'webResearch', 'always'],
    ['Module generation', /^Multiple modules at once/, 'moduleGenerationMode', 'parallel'],
  ];
  for (const [group, option, key, value] of controls) {
    const before = await page.evaluate(() => ({ saves: window.__calls.filter(([c]) => c === 'plugin:store|save').length, reloads: window.__settingsReloads ?? 0, settings: window.__file.providerSettings ?? null }));
    await dialog.getByRole('radiogroup', { name: group }).getByRole('radio', { name: option }).check();
    await page.waitForFunction((n) => (window.__settingsReloads ?? 0) === n + 1, before.reloads);
    const after = await page.evaluate(() => ({ saves: window.__calls.filter(([c]) => c === 'plugin:store|save').length, settings: window.__file.providerSettings }));
    assert.equal(after.saves - before.saves, 1, `${group}: one save`);
    assert.equal(after.settings[key], value);
    if (before.settings) {
      const changed = Object.keys(after.settings).filter((k) => JSON.stringify(after.settings[k]) !== JSON.stringify(before.settings[k]));
      assert.deepEqual(changed, [key], `${group} changed only its own key`);
    }
    await dialog.getByText('Saved.').waitFor();
    assert.equal(await page.evaluate(() => window.__settingsReloads), before.reloads + 1, `${group}: one reload`);
  }
});

test('focus stays inside the window and every way of closing gives the page back its scroll', async (t) => {
  const page = await page_with(t);
  await page.evaluate(() => window.__TESSELLON_SETTINGS__.mount_settings('general', []));
  const ways = [
    ['the close button', (p) => p.getByRole('button', { name: 'Close settings' }).click()],
    ['Escape', (p) => p.keyboard.press('Escape')],
    ['a press on the backdrop', (p) => p.mouse.click(4, 400)],
  ];
  for (const [way, close] of ways) {
    await page.evaluate(() => window.scrollTo(0, 1200));
    const scrolled = await page.evaluate(() => window.scrollY);
    assert.ok(scrolled > 0, 'the page scrolls');
    // Pressed where it stands, so the page keeps its scroll.
    await page.evaluate(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Open settings').click());
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Close settings', 'focus starts on the close button');
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).overflow), 'hidden', 'the page behind does not scroll');
    for (let i = 0; i < 40; i += 1) {
      await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
      assert.ok(await page.evaluate(() => !!document.activeElement?.closest('#app-settings')), `focus left the window after ${i + 1} presses`);
    }
    await close(page);
    await page.getByRole('dialog', { name: 'Settings' }).waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => window.scrollY), scrolled, `${way} keeps the scroll`);
    assert.notEqual(await page.evaluate(() => getComputedStyle(document.documentElement).overflow), 'hidden', `${way} lets the page scroll again`);
  }
});

test('the tour card stands beside its control at two window sizes and follows a scroll', async (t) => {
  const card = (page) => page.evaluate(() => {
    const box = document.querySelector('.tour-card').getBoundingClientRect();
    return { left: Math.round(box.left), top: Math.round(box.top) };
  });
  const wide = await page_with(t, { width: 1280, height: 800 });
  await wide.evaluate(() => window.__TESSELLON_SETTINGS__.mount_tour(100, 100));
  await wide.waitForFunction(() => !!document.querySelector('.tour-spotlight'));
  // 16 px right of the control, at its top; the spotlight 8 px larger on each side.
  assert.deepEqual(await card(wide), { left: 316, top: 100 });
  assert.deepEqual(await wide.evaluate(() => {
    const b = document.querySelector('.tour-spotlight').getBoundingClientRect();
    return [b.left, b.top, b.width, b.height].map(Math.round);
  }), [92, 92, 216, 56]);
  // A scroll anywhere moves the card with the control.
  await wide.evaluate(() => window.scrollTo(0, 60));
  await wide.waitForFunction(() => Math.round(document.querySelector('.tour-card').getBoundingClientRect().top) === 40);
  assert.deepEqual(await card(wide), { left: 316, top: 40 });

  const narrow = await page_with(t, { width: 600, height: 800 });
  await narrow.evaluate(() => window.__TESSELLON_SETTINGS__.mount_tour(100, 100));
  await narrow.waitForFunction(() => !!document.querySelector('.tour-spotlight'));
  // 100 + 200 + 16 + 320 passes 600 - 16: at the control's left edge, 16 px below it.
  assert.deepEqual(await card(narrow), { left: 100, top: 156 });
  // A window made smaller is measured again.
  await narrow.setViewportSize({ width: 600, height: 300 });
  await narrow.waitForFunction(() => Math.round(document.querySelector('.tour-card').getBoundingClientRect().top) === 16);
  assert.deepEqual(await card(narrow), { left: 100, top: 16 });
});
