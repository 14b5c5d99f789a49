// Helpers for the browser tests: the built page served from a loopback static server and
// Debian's Chromium driven by playwright-core (from web/node_modules). Spec files are
// tests/browser/*.spec.mjs, run by node's own test runner through tests/browser/run.sh.
//
//   import { startBrowser, openPage } from './lib/harness.mjs';
//   test('...', async (t) => {
//     const session = await startBrowser(t);            // closed after the test
//     const context = await session.newContext({ colorScheme: 'dark' });
//     const page = await openPage(context, { path: '/index.html?mode=study', initScript: fakeBridge, initArg: {...} });
//   });
//
// Env: BROWSER_DIST      the built page folder (default <repo>/web/dist)
//      BROWSER_CHROMIUM  the browser binary (default /usr/bin/chromium)
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
export const distDir = path.resolve(process.env.BROWSER_DIST || path.join(repoRoot, 'web', 'dist'));
export const chromiumPath = process.env.BROWSER_CHROMIUM || '/usr/bin/chromium';

const { chromium } = createRequire(path.join(repoRoot, 'web', 'package.json'))('playwright-core');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2',
  '.wasm': 'application/wasm',
  '.map': 'application/json',
};

/**
 * Serves `dir` on 127.0.0.1 at a free port. Like the program's own serving, a path that names
 * no file gets index.html. Resolves { origin, close() }.
 */
export function serveDir(dir = distDir) {
  if (!fs.existsSync(path.join(dir, 'index.html'))) {
    return Promise.reject(new Error(`no built page in ${dir} (build it, or set BROWSER_DIST)`));
  }
  const root = path.resolve(dir);
  const server = http.createServer((req, res) => {
    let file;
    try {
      const pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      file = path.resolve(root, `.${pathname}`);
    } catch {
      file = null;
    }
    if (!file || !file.startsWith(root + path.sep) || !fs.statSync(file, { throwIfNoEntry: false })?.isFile()) {
      file = path.join(root, 'index.html');
    }
    res.writeHead(200, {
      'content-type': TYPES[path.extname(file)] || 'application/octet-stream',
      'cache-control': 'no-store',
    });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        origin: `http://127.0.0.1:${port}`,
        close: () => new Promise((done) => {
          server.closeAllConnections();
          server.close(() => done());
        }),
      });
    });
  });
}

/**
 * Debian's Chromium, headless, with a fresh profile and nothing talking to the network;
 * `extraArgs` are added to its command line.
 */
export function launchChromium({ extraArgs = [], ...options } = {}) {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      ...extraArgs,
    ],
    ...options,
  });
}

/**
 * Serves the built page and starts a browser. With a test context `t`, both end after the
 * test. Resolves { origin, browser, newContext(options), close() }; contexts made by
 * newContext have the page's origin as their base address.
 */
export async function startBrowser(t) {
  const server = await serveDir();
  let browser;
  try {
    browser = await launchChromium();
  } catch (e) {
    await server.close();
    throw e;
  }
  let closed = false;
  const close = async () => {
    if (closed) return;
    closed = true;
    await browser.close().catch(() => {});
    await server.close();
  };
  t?.after(close);
  return {
    origin: server.origin,
    browser,
    newContext: (options = {}) => browser.newContext({ baseURL: server.origin, ...options }),
    close,
  };
}

/**
 * Opens `path` (relative to the context's base address) in a new page of `context`, after
 * adding `initScript` (a function or source text, run before the page's own scripts, with
 * `initArg`), and waits until the page has rendered into #root.
 */
export async function openPage(context, { path: pagePath = '/', initScript, initArg, waitForRoot = true } = {}) {
  const page = await context.newPage();
  if (initScript) await page.addInitScript(initScript, initArg);
  await page.goto(pagePath);
  if (waitForRoot) await page.waitForFunction(() => document.querySelector('#root')?.children.length > 0);
  return page;
}

/**
 * An init script that stands in for the desktop shell's bridge (`window.__TESSELLON__`), for
 * pages that should behave as inside the program. Pass it as `initScript` with
 * `initArg = { label, replies }`: each command name in `replies` answers with that JSON value
 * (a value { __error: text } rejects with the text); any other command answers null. Every
 * call is recorded in `window.__bridgeCalls` as [command, args], and
 * `window.__TESSELLON__.__deliver(event, payload)` delivers a native event to the page.
 */
export function fakeBridge({ label = 'main', replies = {} } = {}) {
  const calls = [];
  const listeners = new Map();
  Object.defineProperty(window, '__bridgeCalls', { value: calls });
  Object.defineProperty(window, '__TESSELLON__', {
    value: Object.freeze({
      windowLabel: label,
      invoke: (cmd, args) => {
        calls.push([cmd, args ?? null]);
        const reply = Object.prototype.hasOwnProperty.call(replies, cmd) ? replies[cmd] : null;
        if (reply && typeof reply === 'object' && '__error' in reply) return Promise.reject(reply.__error);
        return Promise.resolve(reply);
      },
      on: (event, handler) => {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(handler);
        return () => listeners.get(event)?.delete(handler);
      },
      __deliver: (event, payload) => listeners.get(event)?.forEach((h) => h({ event, payload })),
    }),
  });
}
