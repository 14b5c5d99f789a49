// App updates, as a learner meets them: the banner offers a newer release from the release
// site (an https stand-in with a certificate and a signing key made for the run), and
// "Update & restart" downloads, checks and installs it into the program's folder.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { startFakeWith } from './lib/fake.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-update-'));

// The learner runs a copy of the program folder, which the update replaces.
const programDir = path.join(work, 'Tessellon');
fs.mkdirSync(programDir);
fs.copyFileSync(path.join(repo, 'build', 'tessellon'), path.join(programDir, 'tessellon'));
fs.chmodSync(path.join(programDir, 'tessellon'), 0o755);
fs.writeFileSync(path.join(programDir, 'VERSION'), '0.1.25');
process.env.TESSELLON_BIN = path.join(programDir, 'tessellon');
const { clickUntil, startApp, waitFor } = await import('./lib/harness.mjs');

const run = (cmd, args) => execFileSync(cmd, args, { cwd: work, stdio: ['ignore', 'ignore', 'pipe'] });

run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
  '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', 'key.pem', '-out', 'cert.pem']);
const tls = { cert: path.join(work, 'cert.pem'), key: path.join(work, 'key.pem') };
for (const name of ['ours', 'foreign']) run('minisign', ['-G', '-W', '-f', '-p', `${name}.pub`, '-s', `${name}.sec`]);

// Release 0.1.26: a gzip tar of a program folder, large enough to report progress on its way.
const releaseDir = path.join(work, 'release');
fs.mkdirSync(path.join(releaseDir, 'extras'), { recursive: true });
fs.writeFileSync(path.join(releaseDir, 'VERSION'), '0.1.26');
fs.writeFileSync(path.join(releaseDir, 'extras', 'payload.bin'), crypto.randomBytes(400 * 1024));
run('tar', ['-czf', 'release.tar.gz', '-C', releaseDir, '.']);
const release = fs.readFileSync(path.join(work, 'release.tar.gz'));

function signature(key) {
  run('minisign', ['-S', '-s', `${key}.sec`, '-m', 'release.tar.gz', '-x', `${key}.sig`, '-t', 'tessellon 0.1.26']);
  return fs.readFileSync(path.join(work, `${key}.sig`)).toString('base64');
}

/** The download site and the manifest naming it; gives the manifest's address. */
async function releaseSite(t, signed_by) {
  const downloads = await startFakeWith({ tls }, {
    routes: [{ method: 'GET', path: '/tessellon-0.1.26.tar.gz', responses: [{ status: 200, body: [{ base64: release.toString('base64') }] }] }],
  });
  t.after(() => downloads.stop());
  const manifest = {
    version: '0.1.26',
    notes: 'Fixes',
    pub_date: '2026-12-01T00:00:00Z',
    platforms: { 'linux-x86_64': { url: `${downloads.url}/tessellon-0.1.26.tar.gz`, signature: signature(signed_by) } },
  };
  const site = await startFakeWith({ tls }, { routes: [{ method: 'GET', path: '/latest.json', responses: [{ status: 200, body: JSON.stringify(manifest) }] }] });
  t.after(() => site.stop());
  return `${site.url}/latest.json`;
}

async function startWithSite(t, endpoint) {
  const app = await startApp({
    env: {
      TESSELLON_TEST_UPDATER_ENDPOINT: endpoint,
      TESSELLON_TEST_UPDATER_PUBKEY: fs.readFileSync(path.join(work, 'ours.pub')).toString('base64'),
      TESSELLON_TEST_UPDATER_CA: tls.cert,
    },
  });
  t.after(() => app.stop());
  return app;
}

const BANNER = "section[aria-label='App update available']";
const banner = (driver) =>
  driver.executeScript(`
    const s = document.querySelector(${JSON.stringify(BANNER)});
    return s && !s.hidden ? {
      body: s.querySelector('.update-banner-body')?.textContent ?? '',
      error: s.querySelector('.update-banner-error')?.textContent ?? '',
      button: s.querySelector('.app-btn-primary')?.textContent ?? '',
    } : null;`);

test('a release signed with another key is offered, refused with its reason, and changes nothing', async (t) => {
  const { driver, dataDir } = await startWithSite(t, await releaseSite(t, 'foreign'));
  const offered = await waitFor(() => banner(driver), 30000, 'the update banner');
  assert.equal(offered.body, 'Tessellon 0.1.26 is ready. Your courses, decks, documents and settings stay exactly as they are.');
  await clickUntil(
    () => driver.findElement(By.css(`${BANNER} .app-btn-primary`)),
    async () => (await banner(driver))?.error,
    20000,
    'the refusal',
  );
  assert.equal((await banner(driver)).error, "The downloaded update's signature could not be verified, so it was not installed.");
  assert.equal(fs.readFileSync(path.join(programDir, 'VERSION'), 'utf8'), '0.1.25');
  assert.equal(fs.existsSync(path.join(dataDir, 'automation-restarts.log')), false);
});

test('the learner installs the offered release, watches it download, and the program restarts', async (t) => {
  const { driver, dataDir } = await startWithSite(t, await releaseSite(t, 'ours'));
  await waitFor(() => banner(driver), 30000, 'the update banner');
  // Every state the banner passes through, recorded by the page itself.
  await driver.executeScript(`
    window.__bannerStates = [];
    const s = document.querySelector(${JSON.stringify(BANNER)});
    new MutationObserver(() => window.__bannerStates.push(s.querySelector('.update-banner-body')?.textContent ?? ''))
      .observe(s, { subtree: true, childList: true, characterData: true });`);
  const restarted = () => fs.existsSync(path.join(dataDir, 'automation-restarts.log'));
  await clickUntil(() => driver.findElement(By.css(`${BANNER} .app-btn-primary`)), restarted, 30000, 'the restart');
  assert.equal(fs.readFileSync(path.join(programDir, 'VERSION'), 'utf8'), '0.1.26');
  assert.equal(fs.statSync(path.join(programDir, 'extras', 'payload.bin')).size, 400 * 1024);
  const states = await driver.executeScript('return window.__bannerStates');
  assert.ok(states.some((s) => /^Downloading Tessellon 0\.1\.26 — \d+%$/.test(s)), states.join(' | '));
  assert.ok(states.includes('Installing… Tessellon will restart in a moment.'), states.join(' | '));
  // Nothing is left beside the program's folder but the folder itself.
  assert.deepEqual(fs.readdirSync(work).filter((n) => n.startsWith('.Tessellon')), []);
});
