// What a learner does in the program's windows around the workspace: presses repeated until
// their effect shows, the learning window made ready, its settings opened on a tab, moving
// between the learning and workspace windows, and screenshots kept under build/test-artifacts.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { commandValue, waitFor } from './harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

export const literal = (text) => JSON.stringify(text);

/** The learner's hands in the window the driver is on; screenshots go to build/test-artifacts/<folder>. */
export function learner(driver, folder) {
  const artefacts = path.join(repo, 'build', 'test-artifacts', folder);
  const count = async (css) => (await driver.findElements(By.css(css))).length;
  const text = (css) => driver.executeScript(`return document.querySelector(${literal(css)})?.textContent ?? ''`);
  const press = (xpath, effect, what) =>
    waitFor(async () => {
      if (await effect()) return true;
      for (const el of await driver.findElements(By.xpath(xpath))) {
        if (!(await el.isDisplayed().catch(() => false))) continue;
        // Brought to the middle of its scroller first, as a learner scrolls to what they press:
        // at a scroller's edge a long settings tab clips it.
        await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", el).catch(() => {});
        await el.click().catch(() => {});
      }
      return effect();
    }, 30000, what);
  const button = (label) => `//button[normalize-space()=${literal(label)} or @aria-label=${literal(label)} or span[normalize-space()=${literal(label)}]]`;
  return {
    count,
    text,
    press,
    pressButton: (label, effect, what = label) => press(button(label), effect, what),
    shot: async (step) => {
      fs.mkdirSync(artefacts, { recursive: true });
      fs.writeFileSync(path.join(artefacts, `${step}.png`), await driver.takeScreenshot(), 'base64');
    },
    /** Opens the learning window's settings (unfolding the sidebar first when it is folded) on a tab. */
    async openSettings(tab) {
      const open = async () => (await count('#app-settings')) === 1;
      if (!(await open())) {
        if ((await count('.app-sidebar:not(.is-collapsed)')) === 0) {
          await press("//button[@aria-label='Show the sidebar']", async () => (await count('.app-sidebar:not(.is-collapsed)')) === 1, 'the sidebar');
        }
        await press(button('Settings'), open, 'the settings window');
      }
      await press(`//button[@data-settings-tab=${literal(tab)}]`, async () => (await count(`[data-settings-panel=${literal(tab)}]`)) === 1, `the ${tab} tab`);
    },
  };
}

export async function learningWindowReady(driver) {
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__ && !!document.querySelector(".main-header-title")'), 30000, 'the learning window');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready()');
}

/** Switches to the window whose address has the given mode ("main" for none). */
export function toWindow(driver, mode) {
  return waitFor(async () => {
    for (const handle of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(handle);
      const url = new URL(await driver.getCurrentUrl());
      if ((url.searchParams.get('mode') ?? 'main') === mode && !url.searchParams.has('window')) return true;
    }
    return false;
  }, 30000, `the ${mode} window`);
}

/** The workspace window's page once it has opened `root`, the folder it was started with; its Developer-Mode status. */
export async function openedProject(driver, root) {
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON__'), 20000, 'the workspace page');
  return waitFor(async () => {
    const status = await commandValue(driver, 'dev_mode_status');
    return status.root === root && status;
  }, 20000, 'the project to open');
}
