// Streaming into a chat that holds a large attachment: 20 KB of answer streamed at 60 pieces a
// second into a general chat whose question carries an 8 MiB picture (and, in a second run, an
// 8 MiB document), in headless Chromium through the page's own conversation view, against the
// same chat without the attachment (the floor), measured in the same run: frames drawn while
// streaming and the longest task.
// Floor and attachment runs alternate, and each figure is the median of the rounds, since one
// run is at the mercy of whatever else the machine does.
// Usage: node chat_stream.mjs [characters per piece, default 32] [rounds, default 3]
import { launchChromium, serveDir } from '../../tests/browser/lib/harness.mjs';

const pieceSize = Math.max(1, Number(process.argv[2] ?? 32));
const rounds = Math.max(1, Number(process.argv[3] ?? 3));
const PIECES_PER_SECOND = 60;
const ANSWER_BYTES = 20 * 1024;
const ATTACHMENT_BYTES = 8 * 1024 * 1024;

const paragraph = (n) =>
  `**Step ${n}.** The tide turns roughly every six hours and twelve minutes, because the Moon moves on while the Earth turns; ` +
  'spring tides follow new and full moon, neap tides the quarters. Compare `range = M × (1 ± 0.46)` with your port’s table.\n\n';
let answer = '';
for (let n = 1; answer.length < ANSWER_BYTES; n++) answer += paragraph(n);
answer = answer.slice(0, ANSWER_BYTES);
const pieces = [];
for (let i = 0; i < answer.length; i += pieceSize) pieces.push(answer.slice(i, i + pieceSize));

/** In the page: an attachment of about `bytes` bytes, as a chat keeps it (base64). */
async function makeAttachment({ kind, bytes }) {
  if (kind === 'none') return null;
  if (kind === 'picture') {
    // A picture of noise, which PNG cannot shrink: its encoded size is close to its pixel bytes.
    const side = Math.ceil(Math.sqrt(bytes / 3));
    const canvas = document.createElement('canvas');
    canvas.width = side;
    canvas.height = side;
    const context = canvas.getContext('2d');
    const image = context.createImageData(side, side);
    let seed = 7;
    for (let i = 0; i < image.data.length; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      image.data[i] = i % 4 === 3 ? 255 : seed >>> 24;
    }
    context.putImageData(image, 0, 0);
    const url = canvas.toDataURL('image/png');
    return { id: 'file-1', filename: 'worksheet.png', mime: 'image/png', data: url.slice(url.indexOf(',') + 1) };
  }
  const raw = new Uint8Array(bytes);
  for (let i = 0; i < raw.length; i++) raw[i] = (i * 2654435761) >>> 24;
  let binary = '';
  for (let i = 0; i < raw.length; i += 0x8000) binary += String.fromCharCode(...raw.subarray(i, i + 0x8000));
  return {
    id: 'file-1',
    filename: 'essay.docx',
    mime: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
    data: btoa(binary),
  };
}

async function streamInPage({ pieces, perSecond, kind, bytes, makeAttachment }) {
  const attachment = await new Function(`return (${makeAttachment})`)()({ kind, bytes });
  const views = window.__TESSELLON_VIEWS__;
  const question = {
    id: 'q1',
    role: 'user',
    content: 'Here is my worksheet on tides. What did I get wrong?',
    ...(attachment ? { attachments: [attachment] } : {}),
  };
  const chatWith = (content) => ({ id: 'chat-1', title: 'Tides', updatedAt: 0, messages: [question, { id: 'a1', role: 'assistant', content }] });
  const shown = (chat) => ({ view: 'general', chat, course: null, activeTabId: 'tab-a' });
  const first = chatWith('');
  views.mount_conversation({
    shown: shown(first),
    composerText: '',
    model: 'openai/gpt-4o',
    models: ['openai/gpt-4o'],
    jobs: [{ kind: 'chat', tabId: 'tab-a', chatId: 'chat-1' }],
    localJobRunning: false,
    background: [],
    courses: [],
    chats: [first],
    tabs: [],
    cloudOffer: null,
    stats: null,
    teacher: { name: '', photoDataUrl: '' },
    theme: 'light',
    webResearch: 'auto',
  });
  // The picture is decoded and drawn before the stream starts.
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  for (const img of document.querySelectorAll('img')) await img.decode().catch(() => {});
  window.gc?.();

  const longTasks = [];
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longTasks.push(entry.duration);
  });
  observer.observe({ type: 'longtask' });
  let streaming = true;
  let frames = 0;
  const countFrames = () => {
    if (!streaming) return;
    frames++;
    requestAnimationFrame(countFrames);
  };
  requestAnimationFrame(countFrames);
  const start = performance.now();
  let text = '';
  await new Promise((done) => {
    let i = 0;
    const next = () => {
      text += pieces[i++];
      const chat = chatWith(text);
      views.update({ shown: shown(chat), chats: [chat] });
      if (i >= pieces.length) return done();
      // Pieces keep to their schedule however long a render took.
      setTimeout(next, Math.max(0, start + (i * 1000) / perSecond - performance.now()));
    };
    next();
  });
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  streaming = false;
  const seconds = (performance.now() - start) / 1000;
  observer.disconnect();
  const shownText = document.querySelector('[data-chat-role="assistant"]')?.textContent.length ?? 0;
  return { fps: frames / seconds, seconds, longest: Math.max(0, ...longTasks), longCount: longTasks.filter((d) => d > 100).length, shownText };
}

const server = await serveDir();
// gc() lets every run start from a collected heap, so no run pays for the garbage of building its attachment.
const browser = await launchChromium({ extraArgs: ['--js-flags=--expose-gc'] });
try {
  const run = async (kind) => {
    const context = await browser.newContext({ baseURL: server.origin, viewport: { width: 1200, height: 800 } });
    const page = await context.newPage();
    await page.addInitScript(() => {
      window.__TESSELLON_AUTOMATION__ = true;
    });
    await page.goto('/');
    await page.waitForFunction(() => !!window.__TESSELLON_VIEWS__, null, { timeout: 120_000 });
    const result = await page.evaluate(streamInPage, {
      pieces,
      perSecond: PIECES_PER_SECOND,
      kind,
      bytes: ATTACHMENT_BYTES,
      makeAttachment: makeAttachment.toString(),
    });
    await context.close();
    return result;
  };
  // Warm the browser's caches of the page once, then alternate floor and attachment runs.
  await run('none');
  const f = (r) => `${r.fps.toFixed(1)} frames/s over ${r.seconds.toFixed(1)} s, longest task ${r.longest.toFixed(0)} ms`;
  console.log(`streaming ${(ANSWER_BYTES / 1024).toFixed(0)} KB at ${PIECES_PER_SECOND} pieces/s (${pieces.length} pieces of ${pieceSize}) into a chat:`);
  const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
  const summary = (runs) => ({
    fps: median(runs.map((r) => r.fps)),
    seconds: median(runs.map((r) => r.seconds)),
    longest: median(runs.map((r) => r.longest)),
  });
  for (const kind of ['picture', 'document']) {
    const floors = [];
    const loadeds = [];
    for (let i = 0; i < rounds; i++) {
      floors.push(await run('none'));
      loadeds.push(await run(kind));
    }
    const floor = summary(floors);
    const loaded = summary(loadeds);
    const ratio = loaded.fps / floor.fps;
    const missed = ratio < 0.9 || loaded.longest > 100;
    console.log(`  without an attachment: ${f(floor)} (medians of ${rounds})`);
    console.log(`  with an 8 MiB ${kind}: ${f(loaded)}`);
    console.log(`  frame-rate ratio ${ratio.toFixed(2)}x (target: at least 0.9x, no task over 100 ms)${missed ? ' MISSED' : ''}`);
  }
} finally {
  await browser.close();
  await server.close();
}
