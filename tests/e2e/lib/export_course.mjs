// A course put straight into the running program's workspace and one of its modules opened,
// with the module header's export menu at hand.

import { By } from 'selenium-webdriver';
import { centred, clickUntil, waitFor } from './harness.mjs';

/**
 * Adds `course` to the workspace (the generation engine stopped), opens the module whose
 * sidebar entry reads `moduleEntry` and returns helpers for the page:
 * text(css), exists(css), pressUntil(locator, effect, what), openMenu(), toast().
 */
export async function openCourseModule(driver, course, moduleEntry) {
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 60000, 'the page test entry');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready(); window.__TESSELLON_TEST__.engine.stop();');
  await driver.executeScript(
    'window.__TESSELLON_TEST__.update_workspace((ws) => ({ ...ws, courses: [arguments[0], ...ws.courses] }))',
    course,
  );

  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const exists = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)}) !== null`);
  // The title bar hides itself after a while and the sidebar settles: a press that lands where a
  // control was a moment before is pressed again until its effect shows.
  // Each control is brought to the middle of its scroller first; a press that cannot be made is
  // quoted on time-out.
  const pressUntil = (locator, effect, what) => clickUntil(() => centred(driver, locator), effect, 15000, what);

  await pressUntil(
    By.xpath(`//button[.//span[normalize-space()=${JSON.stringify(moduleEntry)}]]`),
    () => exists('.main-header .export-trigger'),
    'the module header with Export',
  );
  const openMenu = () => pressUntil(By.css('.main-header .export-trigger'), () => exists('.main-header [role="menu"]'), 'the open export menu');
  const toast = () => text('.main-header .export-menu .export-toast');
  return { text, exists, pressUntil, openMenu, toast };
}
