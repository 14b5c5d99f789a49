// The settings window, opened from the sidebar's gear as a learner does: an OpenAI key typed,
// kept in the keychain and used for the model list, then emptied; a lesson-visuals switch kept
// over a restart; the set-up run again; the library exported, cleared and restored.
//
// Screenshots are kept in build/test-artifacts/settings_window/.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitFor, switchToWindow } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTEFACTS = path.join(repo, 'build', 'test-artifacts', 'settings_window');
const OPENAI_MODELS = JSON.stringify({ object: 'list', data: [{ id: 'gpt-4o', object: 'model', created: 1, owned_by: 'openai' }] });

const secretTool = (...args) => {
  try {
    return execFileSync('secret-tool', args, { encoding: 'utf8' });
  } catch {
    return '';
  }
};
const storedKey = (provider) => secretTool('lookup', 'application', 'com.orvel.quillmoor', 'entry', `api-key-${provider}`);

/** What a learner does in the window, with presses repeated until their effect shows. */
function learner(driver, name) {
  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const press = async (xpath, effect, what) =>
    waitFor(async () => {
      if (await effect()) return true;
      const found = await driver.findElements(By.xpath(xpath));
      for (const el of found) if (await el.isDisplayed().catch(() => false)) await el.click().catch(() => {});
      return effect();
    }, 15000, what);
  const labelled = (label) => `//button[normalize-space()=${JSON.stringify(label)} or @aria-label=${JSON.stringify(label)}]`;
  return {
    text,
    press: (label, effect, what) => press(labelled(label), effect, what),
    shot: async (step) => {
      fs.mkdirSync(ARTEFACTS, { recursive: true });
      fs.writeFileSync(path.join(ARTEFACTS, `${name}-${step}.png`), await driver.takeScreenshot(), 'base64');
    },
    settingsOpen: async () => (await driver.findElements(By.css('#app-settings'))).length === 1,
    /** A folded sidebar is opened first, as its rail offers. */
    async showSidebar() {
      await press("//button[@aria-label='Show the sidebar']", async () => (await driver.findElements(By.css('.app-sidebar:not(.is-collapsed)'))).length === 1, 'the sidebar');
    },
    async openSettings(tab) {
      if (!(await this.settingsOpen())) await this.showSidebar();
      await this.press('Settings', this.settingsOpen, 'the settings window');
      await press(`//button[@data-settings-tab=${JSON.stringify(tab)}]`, async () => (await driver.findElements(By.css(`[data-settings-panel="${tab}"]`))).length === 1, `the ${tab} tab`);
    },
    async skipSetup() {
      await waitFor(async () => (await text('.setup-dialog h2')) !== '', 30000, 'the set-up screen');
      await this.press('Skip setup', async () => (await driver.findElements(By.css('.setup-dialog'))).length === 0, 'the set-up skipped');
    },
  };
}

const libraryCourses = (driver) => driver.executeScript('return window.__TESSELLON_TEST__?.workspace().courses.length ?? -1');

async function windowReady(driver) {
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__ && !!document.querySelector(".main-header-title")'), 30000, 'the learning window');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready()');
}

test('keys, a lesson-visuals switch and the set-up, through the settings window', async (t) => {
  const fake = await startFake({
    routes: [{ method: 'GET', path: '/v1/models', responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: OPENAI_MODELS }] }],
  });
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-settings-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  const env = { TESSELLON_ENDPOINT_OPENAI: fake.url, TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' };
  const settings = () => JSON.parse(fs.readFileSync(path.join(dataDir, 'settings.json'), 'utf8'));

  const first = await startApp({ dataDir, env, firstRun: true });
  t.after(() => first.stop());
  let driver = first.driver;
  let me = learner(driver, 'keys');
  await windowReady(driver);
  await me.skipSetup();
  await me.openSettings('model');
  await me.shot('01-primary-model');

  // An OpenAI key typed and left: saved to the keychain only, and the model list gains OpenAI's models.
  const key = 'sk-e2e-' + Math.random().toString(36).slice(2);
  const field = () => driver.findElement(By.css('input[aria-label="OpenAI key"]'));
  await (await field()).sendKeys(key);
  await driver.findElement(By.css('input[aria-label="Anthropic key"]')).click();
  await waitFor(async () => (await me.text('.settings-saved')) === 'Saved.', 10000, '"Saved."');
  await waitFor(() => storedKey('openai') === key, 10000, 'the key in the keychain');
  assert.equal(settings().providerSettings.openaiKey, '');
  assert.equal(fs.readFileSync(path.join(dataDir, 'settings.json'), 'utf8').includes(key), false);
  await waitFor(() => driver.executeScript('return [...document.querySelectorAll("select[aria-label=Model] option")].some((o) => o.value === "openai/gpt-4o")'), 15000, 'the OpenAI models listed');
  await me.shot('02-key-saved');

  // Emptied and left, the key leaves the keychain.
  await (await field()).sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await driver.findElement(By.css('input[aria-label="Gemini key"]')).click();
  await waitFor(() => storedKey('openai') === '', 10000, 'the key gone from the keychain');

  // A lesson-visuals switch.
  await me.openSettings('general');
  const visual_switch = "//label[.//span[normalize-space()='Enable Side-by-Side Visual Panel']]/input";
  // WebKit's driver does not scroll a control inside the panel's own scroll area into view.
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", await driver.findElement(By.xpath(visual_switch)));
  await driver.findElement(By.xpath(visual_switch)).click();
  await waitFor(() => settings().visualPreferences?.enableSideBySideVisualPanel === true, 10000, 'the switch saved');

  // "Re-run Setup Wizard" opens the set-up at the choice of path.
  await me.press('Re-run Setup Wizard', async () => (await driver.executeScript("return document.querySelector('.setup-dialog')?.dataset.step")) === 'persona', 'the set-up again');
  assert.equal(await me.settingsOpen(), false, 'settings made way for the set-up');
  assert.equal(await me.text('.setup-kicker'), 'Welcome, friend');
  await me.shot('03-rerun');
  await me.press('Skip setup', async () => (await driver.findElements(By.css('.setup-dialog'))).length === 0, 'the set-up closed');
  assert.equal(await first.closeWindow(), 0, first.logs());
  await first.stop();

  // After a restart the switch is still on, and no set-up shows.
  const second = await startApp({ dataDir, env, firstRun: true });
  t.after(() => second.stop());
  driver = second.driver;
  me = learner(driver, 'keys');
  await windowReady(driver);
  await me.openSettings('general');
  assert.equal(await driver.findElement(By.xpath(visual_switch)).isSelected(), true);
  assert.equal((await driver.findElements(By.css('.setup-dialog'))).length, 0);
  await me.shot('04-after-restart');
});

test('the library exported, cleared and restored from the Data & Privacy tab', async (t) => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-backup-'));
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-backup-files-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const answers = path.join(work, 'answers.txt'); // the save dialog's answer
  const backup = path.join(work, 'my-backup.json');
  fs.writeFileSync(answers, '');
  const env = { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9', TESSELLON_TEST_DIALOG_ANSWERS: answers };
  const db = path.join(dataDir, 'tessellon.db');
  const courses = () => execFileSync('sqlite3', [db, 'SELECT topic FROM courses'], { encoding: 'utf8' }).trim();

  const app = await startApp({ dataDir, env, firstRun: true });
  t.after(() => app.stop());
  const { driver } = app;
  const me = learner(driver, 'backup');
  await windowReady(driver);
  await me.skipSetup();
  await driver.executeScript(`
    window.__TESSELLON_TEST__.update_workspace((ws) => ({ ...ws, courses: [{ id: 'c-tides', topic: 'Tides', modules: [{ number: 1, title: 'What moves the sea', content: 'The moon pulls.' }] }] }));
    await window.__TESSELLON_TEST__.flush_workspace();
    await window.__TESSELLON__.invoke('save_api_key', { provider: 'gemini', key: 'AIza-e2e-backup' });`);
  await waitFor(() => courses() === 'Tides', 10000, 'the course in the database');

  // A pop-out window showing the course, opened before the clear (restored from the window registry).
  const tab = { id: 'tab-pop', kind: 'module', pinned: false, courseId: 'c-tides', moduleNumber: 1 };
  await driver.executeScript(
    `localStorage.setItem('quillmoor-windows', JSON.stringify({ windows: [{ id: 'win-pop', tabs: [arguments[0]], activeTabId: 'tab-pop', lastSeen: Date.now(), x: 650, y: 0, width: 600, height: 400 }] }))`,
    tab,
  );
  await driver.navigate().refresh();
  await switchToWindow(driver, 'win-pop');
  await waitFor(async () => (await libraryCourses(driver)) === 1, 20000, 'the course in the pop-out');
  await switchToWindow(driver, 'main');
  await windowReady(driver);
  await me.showSidebar();
  await waitFor(async () => (await me.text('.sidebar-topic')) === 'Tides', 10000, 'the course in the sidebar');

  // Export: the save dialog (answered by the test) writes the workspace with its export time.
  fs.appendFileSync(answers, `save ${backup}\n`);
  await me.openSettings('data');
  await me.press('Export all data', async () => /^Saved tessellon-backup-\d{4}-\d\d-\d\d\.json\.$/.test(await me.text('.settings-note')), 'the backup saved');
  const saved = JSON.parse(fs.readFileSync(backup, 'utf8'));
  assert.deepEqual(saved.courses.map((c) => c.topic), ['Tides']);
  assert.ok(!Number.isNaN(Date.parse(saved.backupCreatedAt)), 'backupCreatedAt is a time');
  await me.shot('01-exported');

  // Clear: "delete" in lower case is not enough; "DELETE" clears and the window reloads into the set-up.
  await me.press('Clear all data…', async () => (await driver.findElements(By.css('input[placeholder="DELETE"]'))).length === 1, 'the confirmation');
  const confirm = await driver.findElement(By.css('input[placeholder="DELETE"]'));
  await confirm.sendKeys('delete');
  const destroy = await driver.findElement(By.xpath("//button[normalize-space()='Permanently delete everything']"));
  assert.equal(await destroy.isEnabled(), false);
  await confirm.sendKeys(...Array(6).fill(Key.BACK_SPACE), 'DELETE');
  await waitFor(() => destroy.isEnabled(), 5000, 'the button enabled');
  await destroy.click();
  await waitFor(async () => (await driver.executeScript("return document.querySelector('.setup-dialog h2')?.textContent")) === 'Set up your classroom', 30000, 'the set-up after the reload');
  await windowReady(driver);
  assert.equal(await driver.executeScript('return window.__TESSELLON_TEST__.workspace().courses.length'), 0, 'an empty library');
  assert.equal(courses(), '');
  assert.equal(storedKey('gemini'), '');
  await me.shot('02-cleared');

  // The pop-out reloaded too: it holds no course, and hiding and showing it (its save on the
  // visibility change) or leaving its page writes none back.
  await switchToWindow(driver, 'win-pop');
  await waitFor(async () => (await libraryCourses(driver)) === 0, 20000, 'the pop-out emptied');
  await driver.executeScript(`
    document.dispatchEvent(new Event('visibilitychange'));
    window.dispatchEvent(new Event('beforeunload'));
    await window.__TESSELLON_TEST__.flush_workspace();`);
  assert.equal(await libraryCourses(driver), 0);
  assert.equal(courses(), '');
  await switchToWindow(driver, 'main');
  await waitFor(async () => (await driver.executeScript("return document.querySelector('.setup-dialog h2')?.textContent")) === 'Set up your classroom', 10000, 'the set-up in the main window');

  // Restore: the chooser (answered by the test) picks the exported file; the course comes back.
  await me.skipSetup();
  await me.showSidebar();
  assert.equal(await driver.executeScript("return document.querySelectorAll('.sidebar-topic').length"), 0, 'an empty sidebar');
  await me.openSettings('data');
  // Under WebDriver the web view hands a file chooser to the driver, which takes its file from
  // the keys sent to the input; outside automation the program's own dialog answers it.
  await driver.findElement(By.css('#app-settings input[type=file][accept*="json"]')).sendKeys(backup);
  await waitFor(() => driver.executeScript('return window.__TESSELLON_TEST__?.workspace().courses.length === 1'), 20000, 'the course restored');
  await waitFor(() => courses() === 'Tides', 10000, 'the course in the database again');
  await me.showSidebar();
  await waitFor(async () => (await me.text('.sidebar-topic')) === 'Tides', 10000, 'the course in the sidebar again');
  await me.shot('03-restored');
});

test('the settings window keeps one height and one place from tab to tab, so the tab list stays under the pointer', async (t) => {
  const app = await startApp({ env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  await windowReady(driver);
  const me = learner(driver, 'one-height');
  const box = () => driver.executeScript("const r = document.querySelector('.settings-dialog').getBoundingClientRect(); const n = document.querySelector('.settings-nav').getBoundingClientRect(); return [Math.round(r.top), Math.round(r.height), Math.round(n.top)]");
  const seen = new Map();
  for (const tab of ['general', 'account', 'model', 'memory', 'data', 'general']) {
    await me.openSettings(tab);
    seen.set(tab, await box());
  }
  const [first, ...rest] = [...seen.values()];
  for (const [tab, value] of seen) assert.deepEqual(value, first, `${tab}: ${JSON.stringify([...seen])}`);
  assert.ok(rest.length > 0);
});
