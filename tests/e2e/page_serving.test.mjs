import test from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './lib/harness.mjs';

const ORIGIN = 'tessellon://localhost';

async function pageReady(driver) {
  await waitFor(
    () => driver.executeScript("return document.readyState === 'complete' && document.querySelector('#root')?.children.length > 0"),
    20000,
    'the page to render',
  );
}

test('the page origin serves the built page under its policy', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  await pageReady(driver);

  const facts = await driver.executeScript(`
    const mainScript = document.querySelector('script[type=module]').getAttribute('src');
    const style = document.querySelector('link[rel=stylesheet]').getAttribute('href');
    const get = async (path) => {
      const r = await fetch(path);
      return { status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'), text: await r.text() };
    };
    const [root, route, script, scriptSlash, css] = await Promise.all(
      ['/', '/settings/providers', mainScript, mainScript + '/', style].map(get));
    return { mainScript, root, route, script, scriptSlash, css, secure: window.isSecureContext };
  `);
  assert.equal(facts.secure, true, 'the origin counts as a secure context');
  for (const doc of [facts.root, facts.route]) {
    assert.equal(doc.status, 200);
    assert.match(doc.text, /<div id="root"><\/div>/);
    assert.match(doc.csp ?? '', /^default-src 'self'; connect-src /);
    assert.match(doc.csp, /script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval' 'sha256-[A-Za-z0-9+/]{43}='/);
  }
  assert.equal(facts.scriptSlash.text, facts.script.text, 'a trailing slash still serves the script');
  assert.match(facts.script.type, /javascript/);
  assert.equal(facts.script.csp, null, 'scripts carry no policy header');
  assert.equal(facts.css.csp, null, 'style sheets carry no policy header');
  assert.match(facts.css.type, /text\/css/);
});

test('inline script does not run while a script from the origin does', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  await pageReady(driver);
  await driver.get(`${ORIGIN}/__test__/csp.html`);
  await waitFor(() => driver.executeScript("return document.readyState === 'complete'"), 10000, 'the test page');
  const ran = await driver.executeScript(
    'return { origin: window.originRan === true, inline: window.inlineRan === true, handler: window.handlerRan === true }',
  );
  assert.deepEqual(ran, { origin: true, inline: false, handler: false });
});

test('module workers, crypto.subtle, local storage and IndexedDB work and persist across a restart', async (t) => {
  const first = await startApp();
  t.after(() => first.stop());
  await pageReady(first.driver);
  const result = await first.driver.executeScript(`
    const worker = new Worker('/__test__/module-worker.js', { type: 'module' });
    const doubled = await new Promise((resolve, reject) => {
      worker.onmessage = (e) => resolve(e.data);
      worker.onerror = (e) => reject(new Error('worker failed: ' + e.message));
      worker.postMessage(21);
    });
    worker.terminate();
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
    const hex = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
    localStorage.setItem('e2e-kept', 'kept value');
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('e2e', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('things');
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    await new Promise((resolve, reject) => {
      const tx = db.transaction('things', 'readwrite');
      tx.objectStore('things').put({ answer: 42 }, 'k');
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
    db.close();
    return { doubled, hex };
  `);
  assert.equal(result.doubled, 42);
  assert.equal(result.hex, 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');

  await first.driver.close();
  assert.equal(await first.exitStatus(), 0, first.logs());
  await first.stop();

  const second = await startApp({ dataDir: first.dataDir });
  t.after(() => second.stop());
  await pageReady(second.driver);
  const kept = await second.driver.executeScript(`
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('e2e', 1);
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const value = await new Promise((resolve, reject) => {
      const get = db.transaction('things').objectStore('things').get('k');
      get.onsuccess = () => resolve(get.result);
      get.onerror = () => reject(get.error);
    });
    return { local: localStorage.getItem('e2e-kept'), indexed: value };
  `);
  assert.deepEqual(kept, { local: 'kept value', indexed: { answer: 42 } });
});
