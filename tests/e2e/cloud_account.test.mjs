// The cloud account from Settings → Account, as a learner uses it against a stand-in of the cloud
// project (its authentication and REST routes and the AI proxy's model list): an account made and
// signed in to, the session kept in the real keychain and replaced at each token refresh, the
// proxy's models in the sidebar, a backup of the study folder, a restart that keeps the sign-in,
// a restore that keeps newer local files and writes nothing outside the folder, and a stored
// session whose refresh token has expired, which ends the sign-in.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { commandValue, startApp, waitFor } from './lib/harness.mjs';
import { learner as libraryLearner } from './lib/learner.mjs';
import { makeFakeCloud, serveCloud } from '../fakes/cloud.mjs';

const EMAIL = 'ada@example.test';
const PASSWORD = 'correct horse';
const storedSession = () => {
  try {
    return execFileSync('secret-tool', ['lookup', 'application', 'com.orvel.quillmoor', 'entry', 'account-session'], { encoding: 'utf8' });
  } catch {
    return '';
  }
};
const doc = (words) => JSON.stringify({ version: 1, words, draftedWords: 0, body: { type: 'doc', content: [{ type: 'paragraph' }] }, sidecar: { comments: [], sources: [], style: 'apa', cards: [] } });

/** The learner in the settings window's Account tab. */
function accountLearner(driver, pid) {
  const me = libraryLearner(driver, pid);
  const settingsOpen = async () => (await driver.findElements(By.css('#app-settings'))).length === 1;
  const status = () => me.text('[data-testid="backup-status"]');
  const notes = () => driver.executeScript("return [...document.querySelectorAll('[data-settings-panel=\"account\"] [role=status], [data-settings-panel=\"account\"] .settings-note')].map((el) => el.textContent).join(' | ')");
  return {
    ...me,
    status,
    notes,
    async openAccount() {
      if (!(await settingsOpen())) {
        await me.showSidebar();
        await me.button('Settings', settingsOpen, 'the settings window');
      }
      await me.press("//button[@data-settings-tab='account']", () => me.isShown('[data-settings-panel="account"]'), 'the Account tab');
    },
    async closeSettings() {
      await me.button('Close settings', async () => !(await settingsOpen()), 'the settings window closed');
    },
    async type(label, text) {
      const field = await driver.findElement(By.xpath(`//label[span[normalize-space()=${JSON.stringify(label)}]]//input`));
      await field.clear();
      await field.sendKeys(text);
    },
    /** Presses `label` until `effect` holds, quoting what the tab shows when it does not come. */
    async submit(label, effect, what) {
      await me.button(label, effect, what).catch(async (e) => {
        e.message += `; the tab shows: ${await notes()}`;
        throw e;
      });
    },
    /** One press of a shown button. */
    async pressOnce(label) {
      const l = JSON.stringify(label);
      await waitFor(async () => {
        for (const el of await driver.findElements(By.xpath(`//button[normalize-space()=${l}]`)))
          if (await el.isDisplayed().catch(() => false)) return el.click().then(() => true, () => false);
        return false;
      }, 15000, `the button ${label}`);
    },
    signedInAs: async () => (await me.text('#account-signed-in')) === EMAIL,
  };
}

async function started(dataDir, env) {
  const app = await startApp({ dataDir, env });
  const me = accountLearner(app.driver, app.pid);
  await me.ready();
  return { app, me };
}

test('the build without a client key sends nothing to the cloud', async (t) => {
  const cloud = makeFakeCloud();
  const server = await serveCloud(cloud);
  t.after(() => server.close());
  const { app, me } = await started(undefined, { TESSELLON_ENDPOINT_TESSELLON: server.url, TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9', TESSELLON_ENDPOINT_LITELLM: 'http://127.0.0.1:9' });
  t.after(() => app.stop());
  await me.openAccount();
  await waitFor(async () => (await me.text('[data-settings-panel="account"]')).includes('Accounts are not set up in this build.'), 10000, 'the note that accounts are not set up');
  await me.closeSettings();
  await me.showSidebar();
  await me.pressOnce('Refresh models');
  await commandValue(app.driver, 'list_available_models');
  assert.deepEqual(cloud.requests.map((r) => `${r.method} ${r.path}`), []);
});

test('an account made, kept in the keychain, refreshed, backed up, kept over a restart, restored and ended by an expired refresh token', async (t) => {
  const cloud = makeFakeCloud();
  cloud.confirmSignUps = true;
  cloud.proxyModels = ['fast', 'tutor-deep'];
  const server = await serveCloud(cloud);
  t.after(() => server.close());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-cloud-data-'));
  const parent = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-cloud-study-')));
  const folder = path.join(parent, 'Study');
  fs.mkdirSync(folder);
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  t.after(() => fs.rmSync(parent, { recursive: true, force: true }));
  for (const [name, words] of [['Essay.tesdoc', 3], ['Notes.tesdoc', 5], ['Week 2.tesdoc', 8]]) fs.writeFileSync(path.join(folder, name), doc(words));
  // A long file in several scripts: the backup's request is long enough to be sent in pieces.
  const longText = doc(8).replace('{"type":"paragraph"}', JSON.stringify({ type: 'paragraph', content: [{ type: 'text', text: 'Ünïcødé — 学习 🌊 "tides" rise twice a day. '.repeat(2000) }] }));
  fs.writeFileSync(path.join(folder, 'Week 2.tesdoc'), longText);
  const env = {
    TESSELLON_ENDPOINT_TESSELLON: server.url,
    TESSELLON_TEST_CLOUD_KEY: cloud.key,
    TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9',
    TESSELLON_ENDPOINT_LITELLM: 'http://127.0.0.1:9',
  };

  // First run: an account made (the e-mail must be confirmed first), then signed in to.
  const first = await started(dataDir, env);
  t.after(() => first.app.stop());
  let { me } = first;
  await commandValue(first.app.driver, 'set_study_root', { path: folder });
  await me.openAccount();
  await me.button('New here? Create an account', async () => (await me.text('#account-form-title')) === 'Create an account', 'the sign-up form');
  await me.type('Email', `  ${EMAIL} `);
  await me.type('Choose a password (8+ characters)', PASSWORD);
  await me.submit('Create account', async () => (await me.notes()).includes(`Check your inbox — we sent a confirmation link to ${EMAIL}. Click it, then sign in here.`), 'the note to confirm the e-mail');
  assert.equal(await me.text('#account-form-title'), 'Sign in');
  assert.equal(cloud.users[0].email, EMAIL, 'the e-mail is sent trimmed');
  assert.equal(storedSession(), '', 'nothing is stored before the e-mail is confirmed');

  cloud.users[0].confirmed = true;
  // The first access token is close to its end, so the client refreshes it at its next tick.
  cloud.accessLifetime = 100;
  await me.type('Email', EMAIL);
  await me.type('Password', PASSWORD);
  await me.submit('Sign in', me.signedInAs, 'the signed-in card');
  cloud.accessLifetime = 3600;
  const firstPair = JSON.parse(await waitFor(storedSession, 10000, 'the session in the keychain'));
  assert.deepEqual(Object.keys(firstPair), ['access_token', 'refresh_token']);

  // A refresh replaces the stored pair, and the old refresh token is spent.
  const secondPair = JSON.parse(
    await waitFor(() => {
      const text = storedSession();
      return text && JSON.parse(text).refresh_token !== firstPair.refresh_token && text;
    }, 60000, 'the refreshed pair in the keychain'),
  );
  assert.notEqual(secondPair.access_token, firstPair.access_token);
  assert.equal(cloud.refreshTokens.has(firstPair.refresh_token), false);
  assert.equal(cloud.refreshTokens.has(secondPair.refresh_token), true);

  // The proxy's models reach the sidebar's picker with the stored access token.
  await me.closeSettings();
  await me.showSidebar();
  const options = () => first.app.driver.executeScript("return [...document.querySelectorAll('section[aria-label=\"Model\"] option')].map((o) => o.value)");
  await me.button('Refresh models', async () => (await options()).includes('tessellon/tutor-deep'), 'the proxy models in the picker');
  assert.ok((await options()).includes('tessellon/fast'));
  const listing = cloud.sent('GET', '/functions/v1/ai-proxy/v1/models').at(-1);
  assert.match(listing.headers.get('authorization'), /^Bearer /);

  // A backup of the study folder's three files.
  await me.openAccount();
  await me.submit('Back up now', async () => (await me.status()) === 'Backed up your deck, albums and 3 documents.', 'the backup report');
  const documents = () => cloud.rows.filter((row) => row.kind === 'document').map((row) => row.key).sort();
  assert.deepEqual(documents(), ['Essay.tesdoc', 'Notes.tesdoc', 'Week 2.tesdoc']);
  assert.deepEqual(cloud.rows.filter((row) => row.kind !== 'document').map((row) => row.key).sort(), ['albums', 'deck']);
  assert.equal(cloud.rows.find((row) => row.key === 'Notes.tesdoc').payload, doc(5));
  assert.equal(cloud.rows.find((row) => row.key === 'Week 2.tesdoc').payload, longText, 'the long file arrives unchanged');
  await first.app.stop();

  // Second run: still signed in. The cloud's copies are older than the local files, except one
  // the learner never had here; a row keyed outside the folder is refused.
  const second = await started(dataDir, env);
  t.after(() => second.app.stop());
  me = second.me;
  await me.openAccount();
  await waitFor(me.signedInAs, 20000, 'the sign-in kept over the restart');
  const user_id = cloud.users[0].id;
  for (const row of cloud.rows) if (row.kind === 'document') row.updated_at = '2020-01-01T00:00:00.000Z';
  cloud.rows.find((row) => row.key === 'Notes.tesdoc').payload = doc(1);
  const now = new Date().toISOString();
  cloud.rows.push({ user_id, kind: 'document', key: 'Fresh.tesdoc', payload: doc(13), updated_at: now });
  cloud.rows.push({ user_id, kind: 'document', key: '../x.json', payload: '{"escaped":true}', updated_at: now });
  await me.button('Restore from cloud', () => me.isShown('.settings-confirm'), 'the restore question');
  assert.match(await me.text('.settings-confirm'), /^Restore from the cloud\? Your deck and albums will be replaced/);
  await me.submit('Restore', async () => (await me.status()) === 'Restored deck, albums, 1 document (3 already up to date).', 'the restore report');
  assert.equal(fs.readFileSync(path.join(folder, 'Notes.tesdoc'), 'utf8'), doc(5), 'the newer local file is kept');
  assert.equal(fs.readFileSync(path.join(folder, 'Fresh.tesdoc'), 'utf8'), doc(13));
  assert.equal(fs.existsSync(path.join(parent, 'x.json')), false, 'nothing is written outside the study folder');
  assert.deepEqual(fs.readdirSync(parent), ['Study']);

  // A stored pair whose access token has ended and whose refresh token the cloud no longer knows.
  const expired = cloud.issue(cloud.users[0], -60);
  cloud.refreshTokens.delete(expired.refresh_token);
  await commandValue(second.app.driver, 'save_account_session', { session: JSON.stringify(expired) });
  await second.app.stop();

  // Third run: the client cannot refresh the stored session, so the learner is signed out and
  // the entry is gone.
  const refreshes = cloud.sent('POST', '/auth/v1/token').length;
  const third = await started(dataDir, env);
  t.after(() => third.app.stop());
  me = third.me;
  await me.openAccount();
  await waitFor(async () => (await me.text('#account-form-title')) === 'Sign in', 20000, 'the sign-in form after the expired session');
  assert.ok(cloud.sent('POST', '/auth/v1/token').slice(refreshes).some((r) => r.body?.refresh_token === expired.refresh_token), 'the client tried the stored refresh token');
  await waitFor(() => storedSession() === '', 10000, 'the stored session deleted');
});
