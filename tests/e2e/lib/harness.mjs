// Helpers for the end-to-end tests. They expect to run under tests/e2e/run.sh,
// which provides the D-Bus session, the virtual display (with openbox), a
// temporary HOME and TMPDIR.
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { By, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '../../..');
const wrapper = path.join(here, 'wrap.sh');

export const binaryPath = process.env.TESSELLON_BIN || path.join(repoRoot, 'build', 'tessellon');

const LOG_LIMIT = 4 * 1024 * 1024;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Everything this test process created or started, so that even a test that
// forgets stop() (or a crash) leaves no program or folder behind.
const ownedDirs = new Set();
const ownedPids = new Map(); // pid -> start time, to never signal a reused pid
function cleanUpOwned() {
  for (const [pid, start] of ownedPids) {
    if (isAlive(pid, start)) try { process.kill(pid, 'SIGKILL'); } catch {}
  }
  for (const dir of ownedDirs) fs.rmSync(dir, { recursive: true, force: true });
}
process.on('exit', cleanUpOwned);
// The test runner ends a file that overruns its time limit with a signal, which
// would skip 'exit' handlers and orphan the driver.
for (const sig of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(sig, () => { cleanUpOwned(); process.exit(128 + os.constants.signals[sig]); });
}

function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  ownedDirs.add(dir);
  return dir;
}

// ---- processes ---------------------------------------------------------

function procStat(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    // Fields after the command name, which is in parentheses and may hold spaces.
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return { state: f[0], start: f[19] };
  } catch {
    return null;
  }
}

/** True while `pid` runs (a zombie counts as gone); `start` guards against pid reuse. */
export function isAlive(pid, start) {
  const st = procStat(pid);
  return !!st && st.state !== 'Z' && st.state !== 'X' && (start === undefined || st.start === start);
}

function childPids(pid) {
  let out = [];
  let tasks = [];
  try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { return out; }
  for (const t of tasks) {
    try {
      const text = fs.readFileSync(`/proc/${pid}/task/${t}/children`, 'utf8').trim();
      if (text) out = out.concat(text.split(/\s+/).map(Number));
    } catch {}
  }
  return out;
}

/** All living descendants of `pid`, with their start times. */
export function descendants(pid) {
  const found = new Map();
  const queue = [pid];
  while (queue.length) {
    for (const c of childPids(queue.shift())) {
      const st = procStat(c);
      if (st && !found.has(c)) { found.set(c, st.start); queue.push(c); }
    }
  }
  return found;
}

async function waitGone(pids, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if ([...pids].every(([pid, start]) => !isAlive(pid, start))) return true;
    await sleep(50);
  }
  return false;
}

function killAll(pids, signal) {
  for (const [pid, start] of pids) {
    if (isAlive(pid, start)) try { process.kill(pid, signal); } catch {}
  }
}

// ---- commands through the page's channel -------------------------------

/** One command as the page calls it: { ok: true, value } or { ok: false, error }. */
export function invokeCommand(driver, cmd, args = {}) {
  return driver.executeScript(
    'return window.__TESSELLON__.invoke(arguments[0], arguments[1]).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))',
    cmd,
    args,
  );
}

/** The value of a command that must succeed. */
export async function commandValue(driver, cmd, args) {
  const reply = await invokeCommand(driver, cmd, args);
  if (!reply.ok) throw new Error(`${cmd} failed: ${reply.error}`);
  return reply.value;
}

// ---- polling -----------------------------------------------------------

/**
 * Calls `fn` until it returns a truthy value (which is returned) or the time
 * runs out. Exceptions count as "not yet"; the last one is quoted on time-out.
 */
export async function waitFor(fn, timeoutMs = 10000, what = 'condition') {
  const end = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() >= end) {
      const why = lastError ? ` (last error: ${lastError.message || lastError})` : '';
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${why}`);
    }
    await sleep(50);
  }
}

/**
 * Clicks the element `locate()` finds until `effect()` is true, as a learner clicks again
 * when a press lands where a control was a moment before: the title bar hides itself 30 s
 * after start and the page moves up 32 px, and the sidebar settles after it unfolds. Only
 * for clicks whose effect shows and that do no harm when repeated (opening, choosing,
 * navigating, closing); a missing element counts as "not yet".
 */
export async function clickUntil(locate, effect, timeoutMs = 10000, what = 'the effect of a click') {
  return waitFor(async () => (await effect()) || (await (await locate()).click(), effect()), timeoutMs, what);
}

/**
 * The element `locator` finds, brought to the middle of its scroller first, as a learner scrolls
 * to what they press: at an edge a sticky header or the composer can cover it.
 */
export async function centred(driver, locator) {
  const el = await driver.findElement(locator);
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", el);
  return el;
}

/**
 * Presses the composer's button (`label`, "Start topic" by default) until the composer lets go
 * of what was typed. A press that lands where the button was a moment before is made again; a
 * press after the text was taken finds an empty composer, whose button does nothing, so a topic
 * or a question is never sent twice.
 */
export async function submitComposer(driver, label = 'Start topic', timeoutMs = 10000) {
  const typed = () => driver.executeScript("return document.querySelector('input.composer-input')?.value ?? ''");
  const before = await typed();
  return clickUntil(
    () => driver.findElement(By.xpath(`//button[normalize-space()=${JSON.stringify(label)}]`)),
    async () => (await typed()) !== before,
    timeoutMs,
    `"${label}" to take ${JSON.stringify(before)}`,
  );
}

/** Switches the driver to the learning window whose address has `window=<id>` (none for main). */
export function switchToWindow(driver, id) {
  return waitFor(async () => {
    for (const handle of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(handle);
      const url = new URL(await driver.getCurrentUrl());
      if ((url.searchParams.get('window') ?? 'main') === id && !url.searchParams.has('mode')) return true;
    }
    return false;
  }, 20000, `the window ${id}`);
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function driverAnswers(url) {
  const res = await fetch(`${url}/status`, { signal: AbortSignal.timeout(1000) });
  return res.ok;
}

// ---- the program under WebDriver ----------------------------------------

/**
 * Starts WebKitWebDriver and a session whose browser is the program
 * (`--automation` plus `args`), with TESSELLON_DATA_DIR=<dataDir> (a fresh
 * temporary folder unless given) and `env` in its environment. Unless `firstRun`
 * is true the program's window does not show the first-run set-up
 * (TESSELLON_TEST_SKIP_FIRST_RUN=1).
 *
 * Returns { driver, dataDir, pid, stop(), logs(), exitStatus(timeoutMs) }:
 * - pid: the program's process id.
 * - exitStatus(): resolves with the program's exit status once it has ended
 *   (128+N after death by signal N); see lib/wrap.sh.
 * - logs(): everything the driver and the program wrote to stdout/stderr.
 * - stop(): ends the session, the driver and every process they started.
 */
export async function startApp({ args = [], env = {}, dataDir, sessionTimeoutMs = 60000, firstRun = false } = {}) {
  if (!path.isAbsolute(binaryPath) || !fs.existsSync(binaryPath)) {
    throw new Error(`program not found at ${binaryPath} (build it, or set TESSELLON_BIN to an absolute path)`);
  }
  dataDir = dataDir ?? env.TESSELLON_DATA_DIR ?? tempDir('tessellon-data-');
  const recordDir = tempDir('tessellon-run-');
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;

  let log = '';
  const append = (chunk) => {
    log += chunk.toString();
    if (log.length > LOG_LIMIT) log = log.slice(-LOG_LIMIT);
  };

  // The driver hands its own environment to the program it launches.
  const child = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: {
      ...process.env,
      TESSELLON_DATA_DIR: dataDir,
      // Only tests of the first-run set-up meet it; the others start on the window behind it.
      ...(firstRun ? {} : { TESSELLON_TEST_SKIP_FIRST_RUN: '1' }),
      ...env,
      TESSELLON_E2E_REAL_BIN: binaryPath,
      TESSELLON_E2E_RECORD_DIR: recordDir,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.on('data', append);
  child.stderr.on('data', append);
  // A test that forgets stop() must not keep its file running; the exit
  // handler above still ends the processes.
  child.unref();
  child.stdout.unref();
  child.stderr.unref();
  let driverExited = false;
  const driverExit = new Promise((resolve) => {
    child.on('exit', () => { driverExited = true; resolve(); });
    // A driver that cannot be started emits 'error' and perhaps no 'exit'.
    child.on('error', (e) => {
      append(`\n[harness] cannot start WebKitWebDriver: ${e.message}\n`);
      driverExited = true;
      resolve();
    });
  });
  ownedPids.set(child.pid, procStat(child.pid)?.start);

  let driver;
  let appPid;
  let sessionAlive = false;
  let stopped = false;
  const tracked = new Map(); // every process seen under the driver

  const track = () => { for (const [p, s] of descendants(child.pid)) tracked.set(p, s); };
  const stop = async () => {
    if (stopped) return log;
    stopped = true;
    track();
    if (sessionAlive) {
      sessionAlive = false;
      try { await withTimeout(driver.quit(), 10000, 'ending the session'); } catch {}
    }
    track();
    // The program should quit when its session ends; give it a moment.
    await waitGone([...tracked].filter(([p]) => p === appPid), 5000);
    track();
    if (!driverExited) {
      child.kill('SIGTERM');
      await Promise.race([driverExit, sleep(3000)]);
      if (!driverExited) child.kill('SIGKILL');
      await driverExit;
    }
    killAll(tracked, 'SIGTERM');
    if (!(await waitGone(tracked, 3000))) {
      killAll(tracked, 'SIGKILL');
      await waitGone(tracked, 3000);
    }
    ownedPids.delete(child.pid);
    for (const p of tracked.keys()) ownedPids.delete(p);
    if (process.env.TESSELLON_E2E_VERBOSE) process.stderr.write(log);
    return log;
  };

  try {
    const up = await waitFor(
      async () => (driverExited ? 'exited' : (await driverAnswers(url)) && 'up'),
      10000,
      'WebKitWebDriver to listen',
    );
    if (up === 'exited') throw new Error('WebKitWebDriver ended before it listened');
    const caps = {
      'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation', ...args] },
    };
    driver = WebDriver.createSession(new Executor(new HttpClient(url)), caps);
    // The driver does not notice a program that exits (or never connects its
    // automation session) before the session starts: it waits forever.
    let waiting = true;
    const exited = (async () => {
      while (waiting) {
        const s = readNumber(path.join(recordDir, 'status'));
        if (s) throw new Error(`the program exited with status ${s.value} before the session started`);
        await sleep(100);
      }
    })();
    try {
      await withTimeout(Promise.race([driver.getSession(), exited]), sessionTimeoutMs, 'starting the WebDriver session');
    } finally {
      waiting = false;
    }
    sessionAlive = true;
    appPid = (await waitFor(() => readNumber(path.join(recordDir, 'pid')), 5000, 'the program pid')).value;
    const appStart = procStat(appPid)?.start;
    if (appStart) { tracked.set(appPid, appStart); ownedPids.set(appPid, appStart); }
    track();
  } catch (e) {
    await stop();
    e.message += `\n--- driver and program output ---\n${log.slice(-20000)}`;
    throw e;
  }

  const exitStatus = (timeoutMs = 15000) =>
    waitFor(() => readNumber(path.join(recordDir, 'status')), timeoutMs, 'the program to exit')
      .then((s) => s.value, (e) => { e.message += `\n--- driver and program output ---\n${log.slice(-20000)}`; throw e; });

  return {
    driver,
    dataDir,
    pid: appPid,
    logs: () => log,
    stop,
    exitStatus,
    /**
     * Presses the title bar's Close and resolves with the program's exit status. The click's
     * own reply can be lost when the program ends before the driver answers it; that is no
     * failure as long as the program then ends.
     */
    async closeWindow() {
      await driver.findElement(By.css('button[aria-label="Close"]')).click().catch(() => {});
      return exitStatus();
    },
  };
}

// Wrapped in an object so that a recorded 0 reads as "present" to waitFor.
function readNumber(file) {
  try {
    const text = fs.readFileSync(file, 'utf8').trim();
    return text === '' ? undefined : { value: Number(text) };
  } catch {
    return undefined;
  }
}

// ---- the program without WebDriver ---------------------------------------

/**
 * Runs the program directly (same display and D-Bus session) and resolves
 * { code, signal, stdout, stderr, timedOut }. TESSELLON_DATA_DIR defaults to
 * a fresh temporary folder. On time-out the program is killed.
 */
export function runBinary(args = [], env = {}, timeoutMs = 30000) {
  const dataDir = env.TESSELLON_DATA_DIR ?? tempDir('tessellon-data-');
  return new Promise((resolve, reject) => {
    const child = spawn(binaryPath, args, {
      env: { ...process.env, TESSELLON_DATA_DIR: dataDir, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    let timedOut = false;
    child.stdout.on('data', (c) => { stdout += c; });
    child.stderr.on('data', (c) => { stderr += c; });
    child.on('error', reject);
    const start = procStat(child.pid)?.start;
    if (child.pid) ownedPids.set(child.pid, start);
    const timer = setTimeout(() => {
      timedOut = true;
      const all = descendants(child.pid);
      child.kill('SIGKILL');
      killAll(all, 'SIGKILL');
    }, timeoutMs);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      ownedPids.delete(child.pid);
      resolve({ code, signal, stdout, stderr, timedOut, dataDir });
    });
  });
}

// ---- screenshots -------------------------------------------------------

/** A PNG screenshot of the current window, taken after two animation frames. */
export async function screenshotPng(driver) {
  await driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1];' +
      'requestAnimationFrame(() => requestAnimationFrame(() => done()));',
  );
  return Buffer.from(await driver.takeScreenshot(), 'base64');
}

/**
 * Decodes a non-interlaced PNG into { width, height, bpp, pixels } where
 * `pixels` holds `bpp` bytes per pixel, rows top to bottom.
 */
export function decodePng(buf) {
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let off = 8;
  let ihdr;
  const idat = [];
  while (off < buf.length) {
    const len = buf.readUInt32BE(off);
    const type = buf.toString('latin1', off + 4, off + 8);
    const data = buf.subarray(off + 8, off + 8 + len);
    if (type === 'IHDR') ihdr = data;
    else if (type === 'IDAT') idat.push(data);
    else if (type === 'IEND') break;
    off += 12 + len;
  }
  const width = ihdr.readUInt32BE(0);
  const height = ihdr.readUInt32BE(4);
  const depth = ihdr[8];
  const colourType = ihdr[9];
  if (ihdr[12] !== 0) throw new Error('interlaced PNG not supported');
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colourType];
  const bitsPerPixel = channels * depth;
  const bpp = Math.max(1, bitsPerPixel >> 3);
  const stride = Math.ceil((width * bitsPerPixel) / 8);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = pixels.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? row[x - bpp] : 0;
      const b = prev[x];
      const c = x >= bpp ? prev[x - bpp] : 0;
      let v = src[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      row[x] = v & 0xff;
    }
  }
  return { width, height, bpp: bitsPerPixel >= 8 ? bpp : 0, pixels };
}

/**
 * True when the image (or the rectangle {x, y, width, height} of it, in
 * pixels) is a single flat colour.
 */
export function isBlank(png, rect) {
  const img = decodePng(png);
  if (!img.bpp) throw new Error('PNGs with less than 8 bits per pixel are not supported');
  const x0 = Math.max(0, Math.floor(rect?.x ?? 0));
  const y0 = Math.max(0, Math.floor(rect?.y ?? 0));
  const x1 = Math.min(img.width, x0 + Math.floor(rect?.width ?? img.width));
  const y1 = Math.min(img.height, y0 + Math.floor(rect?.height ?? img.height));
  if (x1 <= x0 || y1 <= y0) throw new Error('empty region');
  const stride = img.width * img.bpp;
  const first = img.pixels.subarray(y0 * stride + x0 * img.bpp, y0 * stride + (x0 + 1) * img.bpp);
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const o = y * stride + x * img.bpp;
      for (let k = 0; k < img.bpp; k++) if (img.pixels[o + k] !== first[k]) return false;
    }
  }
  return true;
}

// ---- windows through the X server (openbox) ----------------------------------

/** Runs xdotool on the test display and resolves with its trimmed stdout. */
export function xdotool(...args) {
  return new Promise((resolve, reject) => {
    execFile('xdotool', args.map(String), { timeout: 10000 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`xdotool ${args.join(' ')} failed: ${stderr || err.message}`));
      else resolve(stdout.trim());
    });
  });
}

/**
 * Moves the pointer to (x, y) on the screen and resolves once it is there. xdotool's "--sync"
 * waits for the pointer to move, so it would wait for ever when the pointer is there already.
 */
export async function pointerTo(x, y) {
  const [at_x, at_y] = [Math.round(x), Math.round(y)];
  const at = await xdotool('getmouselocation', '--shell');
  if (!at.includes(`X=${at_x}\n`) || !at.includes(`Y=${at_y}\n`)) await xdotool('mousemove', '--sync', at_x, at_y);
}

/**
 * The X window id of a visible top-level window, found by process id (a
 * number) or by exact title (a string); waits up to `timeoutMs` for it.
 */
export async function windowIdFor(pidOrTitle, timeoutMs = 10000) {
  const query = typeof pidOrTitle === 'number'
    ? ['--pid', pidOrTitle]
    : ['--name', `^${String(pidOrTitle).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`];
  return waitFor(async () => {
    // xdotool search exits 1 when nothing matches.
    const out = await xdotool('search', '--onlyvisible', ...query).catch(() => '');
    return out.split('\n').filter(Boolean)[0];
  }, timeoutMs, `a window for ${pidOrTitle}`);
}

/** { x, y, width, height } of an X window, as the window manager placed it. */
export async function windowGeometry(id) {
  const out = await xdotool('getwindowgeometry', '--shell', id);
  const v = Object.fromEntries(out.split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

/** Presses a chord as real key events: the modifiers down in order, the key, then all up again. */
export async function pressChord(driver, ...keys) {
  const key = keys.pop();
  let a = driver.actions({ async: true });
  for (const m of keys) a = a.keyDown(m);
  a = a.keyDown(key).keyUp(key);
  for (const m of [...keys].reverse()) a = a.keyUp(m);
  await a.perform();
}
