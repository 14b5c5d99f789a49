// What a new learner meets around the library: the Learn New Topic tooltip stays inside the
// window, the box for pasting a list of cards has room for a list, and "Send to recycle bin"
// reads clearly in the light and the dark theme.

import test from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './lib/harness.mjs';
import { learner, SMALL_LIBRARY } from './lib/learner.mjs';

/** WCAG contrast ratio of two CSS rgb() colours. */
function contrast(a, b) {
  const lum = (css) => {
    const [r, g, bl] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('the Learn New Topic tooltip, the paste-a-list box and the recycle-bin button are whole and readable', async (t) => {
  const app = await startApp({ env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  const me = learner(driver, app.pid);
  await me.ready();
  await me.have(SMALL_LIBRARY);
  await me.showSidebar();

  // The tooltip's box, from the button's place and the tooltip's own position and transform.
  const tip = await driver.executeScript(`
    const b = document.querySelector('.sidebar-actions .icon-action[data-tooltip="Learn New Topic"]');
    const r = b.getBoundingClientRect();
    const s = getComputedStyle(b, '::after');
    const shift = new DOMMatrixReadOnly(s.transform === 'none' ? undefined : s.transform).m41;
    const left = r.left + parseFloat(s.left) + shift;
    return { left, right: left + parseFloat(s.width), width: window.innerWidth, content: s.content };`);
  assert.equal(tip.content, '"Learn New Topic"');
  assert.ok(tip.left >= 0 && tip.right <= tip.width, `the tooltip inside the window: ${JSON.stringify(tip)}`);

  // Study Cards → Add your own cards → ＋ New cards → Paste a list.
  await me.button('Study Cards', () => me.isShown('[role=dialog][aria-label="Study cards"]'), 'the study cards');
  await me.press("//button[@role='tab' and contains(normalize-space(),'New cards')]", () => me.isShown('.study-cards-fold'), 'the new cards tab');
  await me.press("//button[contains(normalize-space(),'Add your own cards')]", () => me.isShown('.study-cards-own'), 'the own cards');
  await me.press("//summary[normalize-space()='Paste a list']", () => me.isShown('textarea[aria-label="Paste cards to import"]'), 'the paste box');
  const box = await driver.executeScript("const r = document.querySelector('textarea[aria-label=\"Paste cards to import\"]').getBoundingClientRect(); const d = document.querySelector('.study-cards-own').getBoundingClientRect(); return { width: r.width, height: r.height, room: d.width }");
  assert.ok(box.width >= box.room - 1 && box.height >= 120, `the paste box: ${JSON.stringify(box)}`);
  await driver.executeScript("document.activeElement?.blur(); document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
  await waitFor(async () => {
    if (!(await me.isShown('[role=dialog][aria-label="Study cards"]'))) return true;
    await driver.executeScript("document.querySelector('[role=dialog][aria-label=\"Study cards\"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    return false;
  }, 10000, 'the study cards closed');

  // Delete → the confirmation's "Send to recycle bin", in both themes.
  await me.libraryMenu('.sidebar-course .sidebar-topic');
  await me.menuItem('Delete', () => me.isShown('[role=alertdialog]'), 'the delete confirmation');
  for (const theme of ['light', 'dark']) {
    const colours = await driver.executeScript(`
      document.documentElement.setAttribute('data-theme', '${theme}');
      const b = [...document.querySelectorAll('[role=alertdialog] button')].find((x) => x.textContent.trim() === 'Send to recycle bin');
      const s = getComputedStyle(b);
      let bg = s.backgroundColor, el = b;
      while (/rgba\\(.*, 0\\)$|transparent/.test(bg) && el.parentElement) bg = getComputedStyle((el = el.parentElement)).backgroundColor;
      return { color: s.color, background: bg };`);
    assert.ok(contrast(colours.color, colours.background) >= 4.5, `${theme}: ${JSON.stringify(colours)} ${contrast(colours.color, colours.background)}`);
  }
});
