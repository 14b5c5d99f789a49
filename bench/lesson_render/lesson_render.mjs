// Lesson rendering benchmark: streams a 57 KB lesson with code, formulas and a diagram
// into the lesson view at 60 pieces a second in headless Chromium, counting long tasks
// (over 50 ms) with a PerformanceObserver and the frame rate, beside the same page
// showing the same text as plain paragraphs (the floor); then the lesson view again under an
// open find bar whose query matches the lesson, which searches it again as it grows.
// Usage: node lesson_render.mjs [characters per piece, default 32]
import { lessonHarness } from '../../tests/browser/lib/lesson_harness.mjs';
import { launchChromium, serveDir } from '../../tests/browser/lib/harness.mjs';

const pieceSize = Math.max(1, Number(process.argv[2] ?? 32));
const PIECES_PER_SECOND = 60;
const TARGET_BYTES = 57 * 1024;
// A model's first piece comes this long after the request at the soonest.
const FIRST_PIECE_AFTER_MS = 500;

// ---- the lesson ----

const fence = (info, body) => '```' + info + '\n' + body + '\n```';
const diagram = fence('mermaid', 'flowchart LR\n  A[Flour and water (mixed)] -->|knead| B[Gluten network]\n  B -->|proof| C[Risen dough]\n  C -->|bake| D[Loaf]');

function section(n) {
  return [
    `## Part ${n}: How bread rises`,
    `Bread rises because yeast ferments sugar into carbon dioxide and ethanol. The gas is trapped by a stretchy gluten network, and the oven sets the structure. In this part we look at step ${n} of the process and at the numbers behind it, so that the reasoning stays concrete.`,
    'The overall reaction is $C_6H_{12}O_6 \\to 2\\,C_2H_5OH + 2\\,CO_2$, and the free energy released is about',
    '$$\n\\Delta G \\approx -235\\ \\text{kJ/mol}\n$$',
    '- **Mixing** hydrates the flour and wakes the yeast.\n- **Kneading** aligns the gluten proteins into sheets.\n- **Proofing** lets the gas build up slowly.\n- **Baking** sets the crumb and browns the crust.',
    fence('python', `# proof timer for part ${n}\nhydration = water / flour  # = 0.65\nfor minute in range(60):\n    volume = start * (1 + rate) ** minute\nprint(f"{hydration:.0%} after {minute} minutes")`),
    '| Stage | Time | Temperature |\n|---|---|---|\n| Mix | 10 min | 24 °C |\n| Proof | 90 min | 27 °C |\n| Bake | 35 min | 230 °C |',
    `> A warmer dough rises faster: the gas obeys $PV = nRT$, so at constant pressure the volume grows with temperature. Check yourself: which gas makes bread rise in part ${n}?`,
  ].join('\n\n');
}

let lesson = '# Module 2: How Bread Rises\n\n';
for (let n = 1; lesson.length < TARGET_BYTES; n++) {
  lesson += section(n) + '\n\n';
  if (n === 3) lesson += diagram + '\n\n';
}
const pieces = [];
for (let i = 0; i < lesson.length; i += pieceSize) pieces.push(lesson.slice(i, i + pieceSize));
const studyTerms = ['yeast', 'gluten', 'carbon dioxide', 'fermentation', 'crumb', 'hydration'].map((term) => ({ term, needsPhoto: false }));

// ---- one streamed run in the page ----

function streamInPage({ pieces, perSecond, mode, studyTerms }) {
  const h = window.lessonHarness;
  const longTasks = [];
  let streaming = true;
  let i = 0;
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longTasks.push({ duration: entry.duration, streaming, piece: i });
  });
  observer.observe({ type: 'longtask' });
  let frames = 0;
  const countFrames = () => {
    if (!streaming) return;
    frames++;
    requestAnimationFrame(countFrames);
  };
  // The lesson view follows the end of a streaming answer, so new blocks come on screen.
  const show = (content, live) => {
    if (mode === 'plain') h.plain(content);
    else h.render({ content, streaming: live, theme: 'light', studyTerms, topic: 'Baking' });
    window.scrollTo(0, document.documentElement.scrollHeight);
  };
  return new Promise((resolve) => {
    let text = '';
    const started = performance.now();
    requestAnimationFrame(countFrames);
    const timer = setInterval(() => {
      text += pieces[i++];
      show(text, true);
      if (i < pieces.length) return;
      clearInterval(timer);
      const seconds = (performance.now() - started) / 1000;
      streaming = false;
      const finishAt = performance.now();
      show(text, false);
      const finishMs = performance.now() - finishAt;
      // Let the waiting blocks (the diagram, formulas, highlighting) draw after the stream.
      setTimeout(() => {
        observer.disconnect();
        resolve({ seconds, fps: frames / seconds, longTasks, finishMs });
      }, 3000);
    }, 1000 / perSecond);
  });
}

const harness = await lessonHarness();
const server = await serveDir(harness.dir);
const browser = await launchChromium();
try {
  let findCount = '';
  const run = async (mode) => {
    const finding = mode === 'find';
    const page = await browser.newPage({ viewport: { width: 1100, height: 850 } });
    await page.goto(`${server.origin}/`);
    await page.waitForFunction(() => window.lessonHarness);
    if (mode === 'find') {
      // The learner opens the find bar and types a word the lesson repeats.
      await page.evaluate(() => {
        window.lessonHarness.withFind();
        window.lessonHarness.render({ content: '', streaming: true, theme: 'light' });
      });
      await page.keyboard.press('Control+f');
      await page.locator('.find-bar-input').fill('gluten');
      mode = 'lesson';
    }
    // The view shows the awaited answer for as long as a model takes to send its first piece.
    await page.evaluate(
      ({ mode, studyTerms, waitMs }) => {
        const h = window.lessonHarness;
        if (mode === 'plain') h.plain('');
        else h.render({ content: '', streaming: true, theme: 'light', studyTerms, topic: 'Baking' });
        return new Promise((resolve) => setTimeout(resolve, waitMs));
      },
      { mode, studyTerms, waitMs: FIRST_PIECE_AFTER_MS },
    );
    const result = await page.evaluate(streamInPage, { pieces, perSecond: PIECES_PER_SECOND, mode, studyTerms });
    if (finding) findCount = await page.locator('.find-bar-count').textContent();
    await page.close();
    return result;
  };
  await run('plain'); // warms the browser's caches for both
  const floor = await run('plain');
  const view = await run('lesson');
  const find = await run('find');

  const f1 = (x) => x.toFixed(1);
  const during = (r) => r.longTasks.filter((t) => t.streaming);
  const after = (r) => r.longTasks.filter((t) => !t.streaming);
  const longest = (tasks) => (tasks.length ? Math.max(...tasks.map((t) => t.duration)) : 0);
  console.log(
    `lesson rendering: ${(lesson.length / 1024).toFixed(1)} KB in ${pieces.length} pieces of ${pieceSize} characters at ${PIECES_PER_SECOND} pieces/s`,
  );
  for (const [name, r] of [['plain paragraphs (floor)', floor], ['lesson view', view], ['lesson view, find bar open on "gluten"', find]]) {
    console.log(
      `  ${name}: ${f1(r.seconds)} s, ${f1(r.fps)} frames/s; long tasks while streaming: ${during(r).length} (longest ${f1(longest(during(r)))} ms); ` +
        `after the stream: ${after(r).length} (longest ${f1(longest(after(r)))} ms); final render ${f1(r.finishMs)} ms`,
    );
  }
  if (during(view).length) {
    console.log(`  lesson view long tasks while streaming (ms @ piece): ${during(view).map((t) => `${f1(t.duration)} @ ${t.piece}`).join(', ')}`);
  }
  console.log(`  frame rate ratio ${(view.fps / floor.fps).toFixed(2)}x of the floor`);
  const kept = find.fps / view.fps;
  console.log(`  with the find bar open: ${(kept * 100).toFixed(1)} % of the lesson view's frame rate (the bar counting "${findCount}" at the end); target within 5 % — ${kept >= 0.95 ? 'met' : 'missed'}`);
  console.log(`  target: no task over 50 ms while streaming — ${during(view).length === 0 ? 'met' : 'missed'}`);
} finally {
  await browser.close();
  await server.close();
  harness.cleanup();
}
