// The lesson view in Chromium: hostile model markup, diagrams, sandboxed examples,
// formulas, SVG figures and term badges, on the lesson-view test page.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, serveDir } from './lib/harness.mjs';
import { lessonHarness } from './lib/lesson_harness.mjs';

let harness;
let server;
let browser;

before(async () => {
  harness = await lessonHarness();
  server = await serveDir(harness.dir);
  browser = await launchChromium();
}, { timeout: 300_000 });

after(async () => {
  await browser?.close().catch(() => {});
  await server?.close();
  harness?.cleanup();
});

/** A fresh page of the test page; every request that leaves the page's own origin is noted. */
async function openLesson({ width = 1000, height = 800, colorScheme = 'light' } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme });
  const page = await context.newPage();
  const outside = [];
  page.on('request', (request) => {
    if (!request.url().startsWith(server.origin) && !request.url().startsWith('data:')) outside.push(request.url());
  });
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => window.lessonHarness);
  await page.evaluate(() => window.lessonHarness.loadMarkdown());
  return { page, outside, close: () => context.close() };
}

const show = (page, props) => page.evaluate((p) => window.lessonHarness.render({ streaming: false, ...p }), props);
const fence = (info, body) => '```' + info + '\n' + body + '\n```';

/** The colour of one page pixel, read back through a canvas from a screenshot. */
async function pixel(page, x, y) {
  const png = (await page.screenshot({ clip: { x, y, width: 1, height: 1 } })).toString('base64');
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const canvas = new OffscreenCanvas(1, 1);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return [...ctx.getImageData(0, 0, 1, 1).data.slice(0, 3)];
  }, png);
}

const XSS = [
  '<script>window.__hit = "script"</script>',
  '<img src="/missing.png" onerror="window.__hit = \'onerror\'">',
  '<iframe srcdoc="<script>parent.__hit = \'iframe\'</script>"></iframe>',
  '<svg onload="window.__hit = \'svg onload\'"><circle r="2"/></svg>',
  '<details open ontoggle="window.__hit = \'ontoggle\'">d</details>',
  '<a id="js-link" href="javascript:window.__hit = \'link\'">link</a>',
  '[md link](javascript:window.__hit=\'md\')',
  '<a href="  JaVaScRiPt:window.__hit = \'mixed\'">mixed</a>',
  '<object data="javascript:window.__hit = \'object\'"></object><embed src="javascript:1">',
  '<p id="styled" style="background-image: url(javascript:window.__hit=1); color: rgb(1, 2, 3)">styled</p>',
  '<math><mtext><table><mglyph><style><img src=x onerror="window.__hit = \'mxss\'"></style></mglyph></table></mtext></math>',
];

test('hostile Markdown HTML is neutralised in the browser and an inline drawing keeps its references', async () => {
  const { page, close } = await openLesson();
  try {
    const drawing = `<svg id="sky-drawing" viewBox="0 0 200 100" width="200" height="100">
<defs>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#ff0000"/><stop offset="1" stop-color="#0000ff"/></linearGradient>
<marker id="head" viewBox="0 0 10 10" markerWidth="20" markerHeight="20" refX="5" refY="5" orient="auto" markerUnits="userSpaceOnUse"><rect width="10" height="10" fill="#00ff00"/></marker>
</defs>
<rect x="0" y="0" width="100" height="100" fill="url(#sky)"/>
<line x1="120" y1="50" x2="170" y2="50" stroke="#000" stroke-width="1" marker-end="url(#head)"/>
<text x="110" y="90" font-size="10">Wind</text>
</svg>`;
    await show(page, { content: [...XSS, drawing].join('\n\n') });
    await page.waitForTimeout(300);
    const found = await page.evaluate(() => ({
      hit: window.__hit ?? null,
      dangerous: [...document.querySelectorAll('#root script, #root iframe, #root object, #root embed')].length,
      handlers: [...document.querySelectorAll('#root *')].flatMap((el) => [...el.attributes].map((a) => a.name)).filter((n) => n.startsWith('on')),
      hrefs: [...document.querySelectorAll('#root a')].map((a) => a.getAttribute('href')),
      style: document.getElementById('styled').getAttribute('style'),
    }));
    assert.deepEqual(found, { hit: null, dangerous: 0, handlers: [], hrefs: [null, null, null], style: 'color: rgb(1, 2, 3);' });
    await page.click('#js-link');
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => window.__hit ?? null), null);

    const box = await page.evaluate(() => {
      const r = document.getElementById('sky-drawing').getBoundingClientRect();
      return { x: r.x, y: r.y };
    });
    const top = await pixel(page, box.x + 50, box.y + 5);
    const bottom = await pixel(page, box.x + 50, box.y + 95);
    assert.ok(top[0] > 200 && top[2] < 60, `gradient top ${top}`);
    assert.ok(bottom[2] > 200 && bottom[0] < 60, `gradient bottom ${bottom}`);
    assert.deepEqual(await pixel(page, box.x + 170, box.y + 50), [0, 255, 0]);
    assert.equal(await page.evaluate(() => document.querySelector('#sky-drawing text').textContent), 'Wind');
  } finally {
    await close();
  }
});

test('a model image named after a document member does not break the page', async () => {
  const { page, close } = await openLesson();
  try {
    await show(page, { content: 'Before <img name="createElement" src="/x.png"><img name="querySelector" src="/y.png"><form name="body"></form> after.' });
    const state = await page.evaluate(() => ({
      createElement: typeof document.createElement,
      querySelector: typeof document.querySelector,
      body: document.body instanceof HTMLBodyElement,
      names: [...document.querySelectorAll('#root img')].map((img) => img.getAttribute('name')),
    }));
    assert.deepEqual(state, {
      createElement: 'function',
      querySelector: 'function',
      body: true,
      names: ['user-content-createElement', 'user-content-querySelector'],
    });
    await show(page, { content: `Next.\n\n${fence('html', '<p>still works</p>')}` });
    await page.waitForSelector('#root iframe.lesson-sandbox-frame');
  } finally {
    await close();
  }
});

test('diagrams: labels in parentheses draw, unparseable text shows its steps, themes redraw and come back from the cache', async () => {
  const { page, close } = await openLesson();
  try {
    const good = 'flowchart LR\n  A[Start (here)] -->|yes| B[End (done)]';
    const bad = 'flowchart LR\n  A -->|yes| B\n  B --> C{{{{ broken';
    await show(page, { content: `Intro.\n\n${fence('mermaid', good)}\n\n${fence('mermaid', bad)}`, theme: 'light' });
    await page.waitForFunction(() => document.querySelectorAll('.lesson-diagram.is-pending').length === 0, null, { timeout: 30_000 });
    const drawn = await page.evaluate(() => {
      const svg = document.querySelector('.lesson-mermaid .lesson-mermaid-scroll svg');
      return { id: svg.id, labels: [...svg.querySelectorAll('text')].map((t) => t.textContent.trim()).filter(Boolean) };
    });
    assert.ok(drawn.labels.includes('Start (here)') && drawn.labels.includes('End (done)'), drawn.labels.join('|'));
    const fallback = await page.evaluate(() => {
      const figure = document.querySelector('.lesson-diagram.is-fallback');
      return [figure.querySelector('.lesson-diagram-note').textContent, [...figure.querySelectorAll('li')].map((li) => li.textContent)];
    });
    assert.deepEqual(fallback, ['This diagram is shown as steps:', ['A → yes → B', 'B → C']]);

    const nodeFill = () => page.evaluate(() => getComputedStyle(document.querySelector('.lesson-mermaid svg .node rect, .lesson-mermaid svg .node polygon')).fill);
    const lightFill = await nodeFill();
    await page.evaluate(() => window.lessonHarness.setTheme('dark'));
    await page.waitForFunction((id) => document.querySelector('.lesson-mermaid svg')?.id !== id, drawn.id, { timeout: 30_000 });
    assert.notEqual(await nodeFill(), lightFill);
    await page.evaluate(() => window.lessonHarness.setTheme('light'));
    // From the cache: the very drawing of the first render, at once.
    assert.equal(await page.evaluate(() => document.querySelector('.lesson-mermaid svg').id), drawn.id);
    assert.equal(await nodeFill(), lightFill);
  } finally {
    await close();
  }
});

test('a diagram is drawn in the print palette for exports and the next screen diagram is configured afresh', async () => {
  const { page, close } = await openLesson();
  try {
    const printed = await page.evaluate(() => window.lessonHarness.renderMermaidForPrint('flowchart LR\n  A[Mix] --> B[Bake]'));
    assert.match(printed, /#e8eef8/);
    await show(page, { content: fence('mermaid', 'flowchart LR\n  P[Proof] --> Q[Serve]'), theme: 'light' });
    await page.waitForSelector('.lesson-mermaid svg', { timeout: 30_000 });
    const svg = await page.evaluate(() => document.querySelector('.lesson-mermaid svg').outerHTML);
    assert.doesNotMatch(svg, /#e8eef8/);
    assert.match(svg, /#e0e7ff/);
  } finally {
    await close();
  }
});

test('a sandboxed example never runs code, grows with a short page and stops at 720 px', async () => {
  const { page, close } = await openLesson({ height: 2000 });
  try {
    const hostile = `<script>parent.__ran = 'script'</script>
<button id="b" onclick="parent.__ran = 'onclick'">Press</button>
<a id="j" href="javascript:parent.__ran='link'">Link</a>
<img src="x" onerror="parent.__ran = 'onerror'">
<div style="height: 2000px">Tall</div>`;
    await show(page, { content: `Short:\n\n${fence('html', '<p style="margin:0;height:100px">Short one</p>')}\n\nTall:\n\n${fence('sandbox', hostile)}` });
    const heights = () => page.evaluate(() => [...document.querySelectorAll('iframe.lesson-sandbox-frame')].map((f) => f.getBoundingClientRect().height));
    await page.waitForFunction(() => [...document.querySelectorAll('iframe.lesson-sandbox-frame')].every((f) => f.contentDocument?.readyState === 'complete' && f.contentDocument.URL !== 'about:blank'));
    await page.waitForTimeout(200);
    assert.deepEqual(await heights(), [100, 720]);
    const tall = await (await page.$$('iframe.lesson-sandbox-frame'))[1].contentFrame();
    await tall.click('#b');
    await tall.click('#j').catch(() => {});
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__ran ?? null), null);
    assert.equal(await page.evaluate(() => document.querySelectorAll('iframe.lesson-sandbox-frame')[1].getAttribute('sandbox')), 'allow-same-origin');
  } finally {
    await close();
  }
});

test('a formula with a TeX error shows KaTeX error markup and good formulas typeset', async () => {
  const { page, close } = await openLesson();
  try {
    await show(page, { content: 'Inline $a^2 + b^2$ here.\n\n$$\n\\frac{1}{\n$$' });
    await page.waitForSelector('.lesson-math.is-display .katex-error', { timeout: 10_000 });
    await page.waitForSelector('.lesson-math.is-inline .katex');
    const error = await page.evaluate(() => document.querySelector('.katex-error').getAttribute('title'));
    assert.match(error, /ParseError/);
  } finally {
    await close();
  }
});

const HOSTILE_SVG = [
  '<svg viewBox="0 0 100 50" onload="window.__hit=\'onload\'"><text x="5" y="20">Onload</text></svg>',
  '<svg viewBox="0 0 100 50"><script>window.__hit="script"</script><text x="5" y="20">Script</text></svg>',
  '<svg viewBox="0 0 100 50"><foreignObject width="100" height="50"><iframe xmlns="http://www.w3.org/1999/xhtml" src="https://example.com/frame"></iframe></foreignObject><text x="5" y="20">Foreign</text></svg>',
  '<svg viewBox="0 0 100 50"><style>@import url("https://example.com/a.css"); text { fill: url(https://example.com/b.svg#p) }</style><text x="5" y="20">Style</text></svg>',
  '<svg viewBox="0 0 100 50" xmlns:xlink="http://www.w3.org/1999/xlink"><image href="https://example.com/c.png" width="10" height="10"/><image xlink:href="//example.com/d.png" width="10" height="10"/><use href="https://example.com/e.svg#x"/><text x="5" y="20">Images</text></svg>',
  '<svg viewBox="0 0 100 50"><rect width="10" height="10" fill="url(https://example.com/f.svg#g)" style="filter: url(https://example.com/g.svg#f); fill: red"/><text x="5" y="20">Paint</text></svg>',
  '<svg viewBox="0 0 100 50"><a href="javascript:window.__hit=\'a\'"><text id="svg-link" x="5" y="20">Link</text></a></svg>',
  '<svg viewBox="0 0 100 50"><image width="10" height="10"><set attributeName="href" to="https://example.com/h.png"/></image><animate attributeName="onclick" to="window.__hit=1"/><text x="5" y="20">Set</text></svg>',
];

test('hostile SVG figures render with no script and no request leaving the page', async () => {
  const { page, outside, close } = await openLesson({ colorScheme: 'dark' });
  try {
    await page.evaluate(() => window.lessonHarness.setTheme('dark'));
    await show(page, { content: HOSTILE_SVG.map((s) => fence('svg', s)).join('\n\nNext:\n\n'), theme: 'dark' });
    await page.waitForTimeout(500);
    await page.click('#svg-link').catch(() => {});
    await page.waitForTimeout(200);
    const state = await page.evaluate(() => ({
      hit: window.__hit ?? null,
      figures: document.querySelectorAll('.lesson-figure svg').length,
      scripts: document.querySelectorAll('#root script, #root foreignObject, #root iframe').length,
    }));
    assert.deepEqual(state, { hit: null, figures: HOSTILE_SVG.length, scripts: 0 });
    assert.deepEqual(outside, []);
  } finally {
    await close();
  }
});

test('term badges sit at first occurrences only and the popover stays inside the window near its edges', async () => {
  const { page, close } = await openLesson({ width: 700, height: 500 });
  try {
    const filler = Array.from({ length: 30 }, (_, i) => `Filler line ${i}.`).join('\n\n');
    const content = [
      'The `osmosis` code and [osmosis link](https://example.com) come first.',
      `<svg viewBox="0 0 100 20" width="100"><text x="2" y="12">osmosis</text></svg>`,
      'Then osmosis in prose, and osmosis again.',
      filler,
      '<p style="text-align: right">At the right edge: diffusion</p>',
    ].join('\n\n');
    await show(page, { content, studyTerms: [{ term: 'osmosis', needsPhoto: false }, { term: 'diffusion', needsPhoto: false }], topic: 'Biology' });
    const badges = await page.evaluate(() =>
      [...document.querySelectorAll('.concept-badge')].map((b) => [b.getAttribute('aria-label'), b.closest('p').textContent.slice(0, 12)]),
    );
    assert.deepEqual(badges, [
      ['Show notes for osmosis', 'Then osmosis'],
      ['Show notes for diffusion', 'At the right'],
    ]);

    // Bring the right-edge badge to 10 px above the bottom of the window.
    await page.evaluate(() => {
      const badge = document.querySelectorAll('.concept-badge')[1];
      window.scrollBy(0, badge.getBoundingClientRect().bottom - (window.innerHeight - 10));
    });
    await page.click('[aria-label="Show notes for diffusion"]');
    const popover = await page.waitForSelector('[role=dialog][aria-label="diffusion notes"]');
    await page.waitForSelector('text=No encyclopedia match for this term yet.');
    const box = await popover.boundingBox();
    assert.ok(box.x >= 8 && box.x + box.width <= 700 - 8 + 0.5, `x ${box.x} width ${box.width}`);
    assert.ok(box.y >= 0 && box.y + box.height <= 500 - 12 + 0.5, `y ${box.y} height ${box.height}`);
    assert.equal(Math.round(box.x + box.width), 700 - 8);
    await page.keyboard.press('Escape');
    assert.equal(await page.$('[role=dialog]'), null);
  } finally {
    await close();
  }
});

// Where a hostile drawing would send its requests: a port nothing answers on, outside the page.
const TRAP = 'http://127.0.0.1:9';
const HOSTILE_LESSON = [
  fence('svg', `<svg viewBox="0 0 200 100"><text x="5" y="20" data-note="a fill='x onmouseover=window.__hit=1 y'" fill="#000">Hidden attribute</text></svg>`),
  fence('svg', `<svg viewBox="0 0 200 100"><text x="5" y="20">HTML inside</text><img src="${TRAP}/img.png" onerror="window.__hit=2"/><div style="position:fixed;inset:0;z-index:9999;background:red">Session expired — enter your key</div><iframe src="${TRAP}/frame"/><meta http-equiv="refresh" content="0;url=${TRAP}/meta"/><p onclick="window.__hit=3">para</p></svg>`),
  fence('svg', `<svg viewBox="0 0 200 100" style="position:fixed;top:0;left:0;width:100vw;height:100vh" overflow="visible" transform="scale(30)"><text x="5" y="20" ONMOUSEOVER="window.__hit=4" onClick="window.__hit=5">Root</text><rect x="-5000" y="-5000" width="10000" height="10000" fill="red" fill-opacity="0.2"/></svg>`),
  fence('svg', `<svg viewBox="0 0 200 100" xmlns:xlink="http://www.w3.org/1999/xlink"><text x="5" y="20">Loads</text><image href="${TRAP}/a.png" width="9" height="9"/><use href="${TRAP}/s.svg#x"/><filter id="f"><feImage xlink:href="${TRAP}/f.png"/></filter><rect width="9" height="9" style="fill:url(${TRAP}/b.svg#p);stroke:u\\72l(${TRAP}/c.png)" filter="url(#f)"/><style>@import url(${TRAP}/d.css);</style></svg>`),
  fence('svg', `<svg viewBox="0 0 200 100"><a href="&#106;ava&#x09;script:window.__hit=6"><text id="hostile-link" x="5" y="20">Link</text></a><a href="https://example.com/"><set attributeName="href" to="javascript:window.__hit=7"/><text x="5" y="60">Set</text></a></svg>`),
  fence('mermaid', `flowchart LR\n  A["<img src=${TRAP}/m1.png onerror=window.__hit=8>"] --> B[Next]\n  click A href "javascript:window.__hit=9"\n  click B call alert(10)`),
  fence('mermaid', `flowchart LR\n  E --> F\n  style E fill:url(${TRAP}/m2.png)\n  classDef far stroke:url(${TRAP}/m3.png)\n  class F far`),
  fence('mermaid', `%%{init: {"securityLevel": "loose", "htmlLabels": true, "themeCSS": "svg{position:fixed;inset:0} @import url(${TRAP}/m3.css);"}}%%\nflowchart LR\n  C["<b onmouseover=window.__hit=11>bold</b>"] --> D`),
  fence('mermaid', `sequenceDiagram\n  Alice->>Bob: <img src=${TRAP}/m4.png onerror=window.__hit=12>`),
  'Formula $\\href{javascript:window.__hit=13}{x} + \\htmlStyle{position:fixed;inset:0}{y} + \\url{' + TRAP + '/k}$ done.',
].join('\n\nNext:\n\n');

for (const theme of ['light', 'dark']) {
  test(`hostile figures, diagrams and formulas on ${theme} paper: nothing runs, nothing is requested, nothing leaves its box`, async () => {
    // Tall enough that every block is near the screen and drawn.
    const { page, outside, close } = await openLesson({ width: 600, height: 5000, colorScheme: theme });
    try {
      await page.evaluate((t) => window.lessonHarness.setTheme(t), theme);
      await show(page, { content: HOSTILE_LESSON, theme });
      await page.waitForFunction(() => document.querySelectorAll('.lesson-diagram.is-pending, .lesson-math.is-pending').length === 0, null, { timeout: 60_000 });
      // Two frames: everything shown has been laid out and painted, so its loads have started.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const found = await page.evaluate(() => {
        const boxes = [...document.querySelectorAll('.lesson-svg-wrap, .lesson-mermaid-scroll, .lesson-math')];
        for (const el of boxes.flatMap((b) => [...b.querySelectorAll('*')])) {
          for (const type of ['click', 'mouseover', 'focus', 'load', 'error']) el.dispatchEvent(new Event(type, { bubbles: true }));
        }
        // Every point of the window that shows part of a drawing lies inside that drawing's box.
        const escaped = [];
        for (let x = 2; x < innerWidth; x += 25) {
          for (let y = 2; y < innerHeight; y += 25) {
            const hit = document.elementFromPoint(x, y);
            const box = boxes.find((b) => b !== hit && b.contains(hit));
            if (!box) continue;
            const r = box.getBoundingClientRect();
            if (x < r.left - 1 || x > r.right + 1 || y < r.top - 1 || y > r.bottom + 1) escaped.push([x, y, hit.localName]);
          }
        }
        return {
          hit: window.__hit ?? null,
          escaped: escaped.slice(0, 5),
          cover: document.body.innerText.includes('Session expired'),
          figures: document.querySelectorAll('.lesson-figure svg').length,
          // A diagram Mermaid itself refuses shows its steps as text instead.
          diagrams: document.querySelectorAll('.lesson-mermaid svg, .lesson-diagram.is-fallback').length,
          html: [...document.querySelectorAll('.lesson-svg-wrap *, .lesson-mermaid-scroll *')].filter((el) => el.namespaceURI !== 'http://www.w3.org/2000/svg').map((el) => el.localName),
        };
      });
      assert.deepEqual(found, { hit: null, escaped: [], cover: false, figures: 5, diagrams: 4, html: [] });
      await page.click('#hostile-link');
      assert.equal(await page.evaluate(() => window.__hit ?? null), null);
      assert.deepEqual(outside, []);
    } finally {
      await close();
    }
  });
}
