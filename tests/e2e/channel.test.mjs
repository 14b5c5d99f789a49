import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitFor } from './lib/harness.mjs';

async function ready(driver) {
  await waitFor(() => driver.executeScript("return document.readyState === 'complete' && !!window.__TESSELLON__"), 20000, 'the page');
}

// Runs `invoke` in the page and returns {ok, value} or {ok: false, error}.
function call(driver, cmd, args = {}) {
  return driver.executeScript(
    `return window.__TESSELLON__.invoke(arguments[0], arguments[1]).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`,
    cmd,
    args,
  );
}

test('own commands, unknown names, wrong keys and child frames', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  await ready(driver);

  assert.deepEqual(await call(driver, 'cancel_generation', {}), { ok: true, value: null });
  assert.deepEqual(await call(driver, 'cancel_generation', { jobId: 5 }), {
    ok: false,
    error: 'invalid args `jobId` for command `cancel_generation`: invalid type: integer `5`, expected a string',
  });
  assert.deepEqual(await call(driver, 'Open_Doc', { name: 'x' }), { ok: false, error: 'Command Open_Doc not found' });
  assert.deepEqual(await call(driver, 'plugin:window|show', {}), { ok: false, error: 'Command plugin:window|show not allowed by ACL' });
  assert.deepEqual(await call(driver, 'plugin:process|exit', { code: 1 }), {
    ok: false,
    error: 'Command plugin:process|exit not allowed by ACL',
  });
  assert.deepEqual(await call(driver, 'plugin:opener|open_url', { url: 'file:///etc/passwd' }), {
    ok: false,
    error: 'Not allowed to open url file:///etc/passwd',
  });
  const escape = await call(driver, 'plugin:opener|open_path', { path: '/work/../etc/passwd' });
  assert.equal(escape.ok, false);
  assert.match(escape.error, /^Not allowed to open path /);

  // A call with a wrong key, or none, is refused and runs nothing.
  const forged = await driver.executeScript(`
    const post = (message) => window.webkit.messageHandlers.tessellon.postMessage(message).then(() => 'answered', (e) => 'refused: ' + e);
    return Promise.all([
      post(JSON.stringify({ id: 1, cmd: '__test_mark', args: {}, key: '0'.repeat(64) })),
      post(JSON.stringify({ id: 2, cmd: '__test_mark', args: {} })),
      post('not json'),
    ]);
  `);
  for (const outcome of forged) assert.match(outcome, /^refused/);
  assert.deepEqual(await call(driver, '__test_marks'), { ok: true, value: 0 });

  // A same-origin child frame can reach the parent's objects but never the key.
  const child = await driver.executeScript(`
    return new Promise((resolve) => {
      window.addEventListener('message', (e) => { if (e.data && e.data.childResult) resolve(e.data.childResult); });
      const frame = document.createElement('iframe');
      frame.src = '/__test__/child.html';
      document.body.appendChild(frame);
    });
  `);
  assert.equal(child.ownObject, 'undefined', 'the child frame gets no channel of its own');
  assert.ok(!child.parentKeys.includes('key'));
  assert.doesNotMatch(child.invokeSource, /[0-9a-f]{64}/);
  assert.ok(child.seen.length > 0, 'the spy saw the call');
  for (const text of child.seen) assert.doesNotMatch(text, /[0-9a-f]{64}|"key"/, text);
});

test('task bodies may finish out of order; synchronous bodies never do and never block the window', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  await ready(driver);

  const orders = await driver.executeScript(`
    const invoke = window.__TESSELLON__.invoke;
    const order = async (calls) => {
      const seen = [];
      await Promise.all(calls.map(([cmd, args, tag]) => invoke(cmd, args).then(() => seen.push(tag))));
      return seen;
    };
    return {
      tasks: await order([['__test_echo_async', { value: 1, delayMs: 600 }, 'slow'], ['__test_echo_async', { value: 2, delayMs: 0 }, 'fast']]),
      sync: await order([['__test_sleep_sync', { ms: 400 }, 'slow'], ['__test_sleep_sync', { ms: 0 }, 'fast']]),
    };
  `);
  assert.deepEqual(orders, { tasks: ['fast', 'slow'], sync: ['slow', 'fast'] });

  // While a synchronous body runs, the page keeps painting and pool events keep arriving:
  // frames are counted while the slow call is pending, the first one excepted (it may have
  // been drawn before the body began).
  const during = await driver.executeScript(`
    const api = window.__TESSELLON__;
    const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
    await nextFrame();
    let frames = 0;
    let counting = true;
    const tick = () => { if (counting) { frames++; requestAnimationFrame(tick); } };
    let eventAt = null;
    let payload = null;
    const off = api.on('pool-event', (e) => { eventAt = performance.now(); payload = e.payload; });
    const start = performance.now();
    const slow = api.invoke('__test_sleep_sync', { ms: 2000 });
    requestAnimationFrame(tick);
    await api.invoke('__test_emit_from_pool', { event: 'pool-event', payload: { from: 'pool' } });
    await slow;
    const end = performance.now();
    counting = false;
    off();
    return { framesWhileBusy: frames - 1, busyMs: Math.round(end - start), eventDuring: eventAt !== null && eventAt < end, payload };
  `);
  assert.ok(during.framesWhileBusy >= 3, `animation frames kept coming ${JSON.stringify(during)}`);
  assert.equal(during.eventDuring, true, `the pool event arrived while the synchronous body ran ${JSON.stringify(during)}`);
  assert.deepEqual(during.payload, { from: 'pool' });
});

test('a long command in a lane of its own holds up no other command; its lane keeps call order', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  await ready(driver);

  const seen = await driver.executeScript(`
    const invoke = window.__TESSELLON__.invoke;
    const seen = [];
    const note = (tag) => (value) => seen.push([tag, value]);
    await invoke('__test_mark', {});
    const calls = [
      invoke('__test_sleep_lane', { ms: 3000 }).then(note('long')),
      invoke('__test_sleep_lane', { ms: 0 }).then(note('long after')),
      invoke('__test_mark', {}).then(note('mark')),
      invoke('__test_sleep_sync', { ms: 0 }).then(note('small')),
    ];
    await Promise.all(calls);
    return seen;
  `);
  const tags = seen.map(([tag]) => tag);
  // The command thread's calls answer while the long one sleeps; the lane answers in order.
  assert.deepEqual(tags.slice(2), ['long', 'long after'], JSON.stringify(seen));
  assert.deepEqual(new Set(tags.slice(0, 2)), new Set(['mark', 'small']), JSON.stringify(seen));
  // A lane call starts after the calls made before it: it saw the first mark.
  assert.ok(seen.find(([tag]) => tag === 'long')[1] >= 1, JSON.stringify(seen));
});

test('a body that throws holding its lock poisons it; an ordinary error does not', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  await ready(driver);
  assert.deepEqual(await call(driver, '__test_fail_with_lock'), { ok: false, error: 'An ordinary failure.' });
  assert.deepEqual(await call(driver, '__test_lock_probe'), { ok: true, value: 'free' });
  const thrown = await call(driver, '__test_poison');
  assert.equal(thrown.ok, false);
  assert.deepEqual(await call(driver, '__test_lock_probe'), { ok: false, error: 'poisoned lock: another task failed inside' });
  // The program keeps answering other commands.
  assert.deepEqual(await call(driver, 'cancel_generation', { jobId: null }), { ok: true, value: null });
});

test('no call is answered before set-up has returned, task commands included', async (t) => {
  // The page makes its calls as its document starts (a test hook), while set-up still runs.
  // Set-up is held for 6 s; the page starts loading somewhat later than set-up, so the
  // answers must come at least 2 s after the calls, however slow the machine.
  const app = await startApp({ env: { TESSELLON_TEST_SETUP_DELAY_MS: '6000' } });
  t.after(() => app.stop());
  const { driver } = app;
  const times = await waitFor(
    () => driver.executeScript('const c = window.__earlyCalls; return c && c.task && c.sync ? c : null'),
    20000,
    'the early calls to be answered',
  );
  assert.ok(times.task > times.sent + 2000, `the task waited for set-up (${JSON.stringify(times)})`);
  assert.ok(times.sync > times.sent + 2000, `the synchronous call waited for set-up (${JSON.stringify(times)})`);
});

test('long texts go beside their call: they arrive whole, calls keep their order, a save\'s text holds up only the calls that use the database, and a text without the key is refused', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  await ready(driver);

  const outcome = await driver.executeScript(`
    const invoke = window.__TESSELLON__.invoke;
    // Long enough to go beside its call; characters of one to four bytes, and quotes.
    const long = ('é中😀"\\\\ a').repeat(60000);
    const echoed = await invoke('__test_echo_async', { value: long, delayMs: 0 });
    // Small calls made right after a long one run after it, in the order they were made.
    const marks = await Promise.all([
      invoke('__test_mark', {}),
      invoke('__test_mark', { text: long }),
      invoke('__test_mark', {}),
      invoke('__test_mark', { text: long }),
      invoke('__test_mark', {}),
    ]);
    const refused = (headers) => fetch('/.call-body', { method: 'POST', body: 'x', headers }).then(() => 'answered', () => 'refused');
    return {
      whole: echoed === long,
      marks,
      noKey: await refused({}),
      wrongKey: await refused({ 'X-Tessellon-Key': '0'.repeat(64) }),
      otherPath: await fetch('/index.html', { method: 'POST', body: 'x' }).then(() => 'answered', () => 'refused'),
    };
  `);
  assert.equal(outcome.whole, true, 'the long text came back whole');
  assert.deepEqual(outcome.marks, [1, 2, 3, 4, 5]);
  assert.deepEqual([outcome.noKey, outcome.wrongKey, outcome.otherPath], ['refused', 'refused', 'refused']);

  // A save's text on its way holds up only the calls that use the database.
  const held = await driver.executeScript(`
    const invoke = window.__TESSELLON__.invoke;
    const record = JSON.stringify({ version: 6, courses: [{ id: 'held', topic: 'Held back', modules: [
      { number: 1, title: 'One', messages: [{ role: 'assistant', content: 'x'.repeat(300000) }] }] }] });
    // The save's text is kept from its call until released, as a slow hand-over would.
    await invoke('__test_hold_call_bodies', { on: true });
    const order = [];
    const saved = invoke('save_workspace', { json: record }).then(() => order.push('save'));
    const loaded = invoke('load_workspace', {}).then((text) => { order.push('load'); return text; });
    await invoke('cancel_generation', { jobId: 'another' });
    await invoke('__test_mark', {});
    order.push('small calls');
    await invoke('__test_hold_call_bodies', { on: false });
    const text = await loaded;
    await saved;
    return { order, loadedTheSave: text === record };
  `);
  assert.deepEqual(held, { order: ['small calls', 'save', 'load'], loadedTheSave: true });
});

test('16 MiB of text and of bytes cross each way whole; a reply part is fetched once, by its own page only', async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-channel-'));
  const saved = [path.join(work, 'typed.bin'), path.join(work, 'listed.bin')];
  const answers = path.join(work, 'answers.txt');
  fs.writeFileSync(answers, saved.map((file) => `save ${file}\n`).join(''));
  const app = await startApp({ env: { TESSELLON_TEST_DIALOG_ANSWERS: answers } });
  t.after(async () => {
    await app.stop();
    fs.rmSync(work, { recursive: true, force: true });
  });
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 120000 });
  await ready(driver);

  const size = 16 * 1024 * 1024;
  const outcome = await driver.executeScript(`
    const invoke = window.__TESSELLON__.invoke;
    const size = arguments[0];
    // Characters of one to four bytes, and quotes: 8 UTF-16 units a repeat, shifted so that
    // the pieces the text is sent in would end between the two halves of 😀.
    const text = 'abcde' + 'é中😀"\\\\ a'.repeat(size / 8 - 1) + 'fgh';
    const echoedText = await invoke('__test_echo_async', { value: text, delayMs: 0 });
    const typed = new Uint8Array(size);
    for (let i = 0; i < size; i++) typed[i] = (i * 31) & 255;
    const listed = Array.from(typed);
    // A list of byte values goes out as bytes and comes back as the same list.
    const echoedList = await invoke('__test_echo_async', { value: listed, delayMs: 0 });
    const sameList = Array.isArray(echoedList) && echoedList.length === size && echoedList.every((b, i) => b === listed[i]);
    const fromNative = await invoke('__test_bytes', { size });
    const sameBytes = Array.isArray(fromNative) && fromNative.length === size && fromNative.every((b, i) => b === typed[i]);
    const savedTyped = await invoke('save_exported_bytes', { defaultName: 'typed.bin', contents: typed });
    const savedListed = await invoke('save_exported_bytes', { defaultName: 'listed.bin', contents: listed });
    return { sameText: echoedText === text, textLength: typeof echoedText === 'string' ? echoedText.length : -1, sameList, sameBytes, savedTyped, savedListed };
  `, size);
  assert.deepEqual(outcome, { sameText: true, textLength: size, sameList: true, sameBytes: true, savedTyped: saved[0], savedListed: saved[1] });
  const expected = Buffer.alloc(size);
  for (let i = 0; i < size; i++) expected[i] = (i * 31) & 255;
  for (const file of saved) assert.ok(fs.readFileSync(file).equals(expected), `${file} holds the bytes the page sent`);

  // A kept part (its ticket handed to the test by a test hook) is fetched once.
  const fetchPart = `return fetch('/.reply-part', { headers: { 'X-Tessellon-Ticket': arguments[0] }, cache: 'no-store' })
    .then((r) => (r.ok ? r.text() : 'refused'), () => 'refused');`;
  const keep = (text) => driver.executeScript(`return window.__TESSELLON__.invoke('__test_keep_reply_part', { text: arguments[0] })`, text);
  const once = await keep('kept for main');
  assert.equal(await driver.executeScript(fetchPart, once), 'kept for main');
  assert.equal(await driver.executeScript(fetchPart, once), 'refused', 'a second fetch is refused');

  // Another window cannot fetch a part of this one, which can still fetch it after.
  const mine = await keep('not for others');
  const main = await driver.getWindowHandle();
  await driver.executeScript(`return window.__TESSELLON__.invoke('plugin:webview|create_webview_window', { options: { label: 'other', url: 'index.html?window=other' } })`);
  await waitFor(async () => (await driver.getAllWindowHandles()).length === 2, 20000, 'the other window');
  const other = (await driver.getAllWindowHandles()).find((handle) => handle !== main);
  await driver.switchTo().window(other);
  await ready(driver);
  assert.equal(await driver.executeScript(fetchPart, mine), 'refused', 'another window is refused');
  await driver.switchTo().window(main);
  assert.equal(await driver.executeScript(fetchPart, mine), 'not for others');

  // A part left when the page reloads goes with it.
  const left = await keep('left behind');
  await driver.navigate().refresh();
  await ready(driver);
  assert.equal(await driver.executeScript(fetchPart, left), 'refused', 'a part of the page before is refused');
});
