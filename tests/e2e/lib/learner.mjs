// What a learner does in the learning window, for the library's end-to-end tests: real
// right-clicks through the X server (xdotool), clicks on named buttons and menu items retried
// until their effect shows, and a small library put in place through the page's test entry.

import { By } from 'selenium-webdriver';
import { pointerTo, submitComposer, waitFor, windowGeometry, windowIdFor, xdotool } from './harness.mjs';

export const TIDES_LESSON = 'Tides are the regular rise and fall of the sea, driven mostly by the moon.';

/** A workspace with the course "Tides" (one written module) and the chat "Tea". */
export const SMALL_LIBRARY = {
  courses: [
    {
      id: 'c-tides',
      topic: 'Tides',
      modules: [{ number: 1, title: 'What moves the sea', messages: [{ id: 'm-1', role: 'assistant', content: TIDES_LESSON }] }],
      plan: null,
      expanded: true,
      presetStyle: 'hands_on',
      presetDepth: 'from_scratch',
      updatedAt: 1,
    },
  ],
  generalChats: [{ id: 'g-tea', title: 'Tea', updatedAt: 1, messages: [{ id: 'q-1', role: 'user', content: 'Why steep tea?' }] }],
};

export function learner(driver, pid) {
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const shown = async (xpath) => {
    for (const el of await driver.findElements(By.xpath(xpath))) if (await el.isDisplayed().catch(() => false)) return el;
    return null;
  };
  const me = {
    text,
    workspace: () => driver.executeScript('return window.__TESSELLON_TEST__.workspace()'),
    async ready() {
      await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__ && !!document.querySelector(".main-header-title")'), 30000, 'the learning window');
      await driver.executeScript('await window.__TESSELLON_TEST__.ready()');
    },
    /** Replaces the library with `library`'s courses and chats and saves at once. */
    async have(library) {
      await driver.executeScript(
        'const lib = arguments[0]; window.__TESSELLON_TEST__.update_workspace((ws) => ({ ...ws, ...lib })); await window.__TESSELLON_TEST__.flush_workspace();',
        library,
      );
    },
    /** Clicks the first shown element `xpath` finds until `effect()` holds. */
    async press(xpath, effect, what) {
      await waitFor(async () => {
        if (await effect()) return true;
        const el = await shown(xpath);
        if (el) await el.click().catch(() => {});
        return effect();
      }, 15000, what);
    },
    async button(label, effect, what = label) {
      const l = JSON.stringify(label);
      await me.press(`//button[normalize-space()=${l} or @aria-label=${l}]`, effect, what);
    },
    /** An item of the open menu. */
    async menuItem(label, effect, what = label) {
      await me.press(`//*[@role='menu']//*[@role='menuitem' and normalize-space()=${JSON.stringify(label)}]`, effect, what);
    },
    isShown: async (css) => driver.executeScript(`const el = document.querySelector(${JSON.stringify(css)}); return !!el && el.getClientRects().length > 0`),
    gone: async (css) => !(await me.isShown(css)),
    /** A real right-click on the middle of the first element `css` finds, until `effect()` holds. */
    async rightClick(css, effect, what) {
      const win = await windowIdFor(pid, 20000);
      await waitFor(async () => {
        if (await effect()) return true;
        const r = await driver.executeScript(
          `const el = document.querySelector(${JSON.stringify(css)}); el?.scrollIntoView({ block: 'nearest' }); const b = el?.getBoundingClientRect(); return b && { x: b.x + Math.min(b.width / 2, 40), y: b.y + Math.min(b.height / 2, 10) };`,
        );
        if (!r) return false;
        const g = await windowGeometry(win);
        await pointerTo(g.x + r.x, g.y + r.y);
        await xdotool('click', 3);
        return waitFor(effect, 1500, what).catch(() => false);
      }, 20000, what);
    },
    async showSidebar() {
      await me.press("//button[@aria-label='Show the sidebar']", async () => (await driver.findElements(By.css('.app-sidebar:not(.is-collapsed)'))).length === 1, 'the sidebar');
    },
    /** Opens the item's library menu with a right-click on its sidebar row. */
    async libraryMenu(css) {
      await me.showSidebar();
      await me.rightClick(css, () => me.isShown('[role=menu][aria-label="Library item"]'), `the library menu of ${css}`);
    },
  };
  return me;
}

/**
 * Types `text` into the composer field named `label` once it and the composer's button take
 * input, and presses the button `submit` until the field is empty again (the text was sent).
 */
export async function askInComposer(driver, label, text, submit) {
  const field = await waitFor(async () => {
    const el = await driver.findElement(By.css(`input[aria-label=${JSON.stringify(label)}]`));
    return (await el.isEnabled()) && (await driver.findElement(By.css('button.composer-submit')).isEnabled()) && el;
  }, 20000, `the composer "${label}"`);
  await field.click();
  await field.sendKeys(text);
  await submitComposer(driver, submit);
}
