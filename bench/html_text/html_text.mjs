// Reading a web page as text: page_title_and_body and then html_to_text of the body, on 1 MB
// and 12 MB article pages, in headless Chromium, against the floor measured in the same run:
// the browser's own DOMParser of the same text and the body's textContent.
// Then a 1 MB page written the older way, its paragraphs and list items never closed.
// Usage: node html_text.mjs [runs, default 5]
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../tests/browser/lib/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '../../web');
const runs = Math.max(1, Number(process.argv[2] ?? 5));
const MB = 1024 * 1024;

// The page code is TypeScript; esbuild (already a page build tool) bundles the two functions
// into one script that sets a global.
const esbuild = createRequire(join(web, 'package.json'))('esbuild');
const out = mkdtempSync(join(tmpdir(), 'html-text-bench-'));
let script;
try {
  await esbuild.build({
    stdin: {
      contents: `import { html_to_text } from './src/text/html_text';
        import { page_title_and_body } from './src/learning/linked_pages';
        globalThis.pageText = { html_to_text, page_title_and_body };`,
      resolveDir: web,
      loader: 'ts',
    },
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: 'es2022',
    outfile: join(out, 'page_text.js'),
    logLevel: 'error',
  });
  script = readFileSync(join(out, 'page_text.js'), 'utf8');
} finally {
  rmSync(out, { recursive: true, force: true });
}

// An article page as sites serve them: scripts, styles and navigation around a main element
// holding sections of headings, paragraphs with links and emphasis, lists, tables, quotes,
// code and pictures, nested in layout divs, with comments and entities.
function articlePage(bytes) {
  const head = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Tides &amp; the Moon — Notes</title>
<style>body{font:16px/1.5 serif}.nav a{color:#333}</style>
<script>window.dataLayer=[];function track(a){if(a<2&&a>0)dataLayer.push(a)}</script></head>
<body><header class="site"><nav class="nav"><a href="/">Home</a> <a href="/topics">Topics</a> <a href="/about">About</a></nav></header>
<div class="layout"><aside class="toc"><ul><li><a href="#s1">Start</a></li><li><a href="#s2">More</a></li></ul></aside>
<main id="content"><article>`;
  const tail = `</article></main></div><footer><p>&copy; 2026 Notes. <a href="/privacy">Privacy</a></p></footer>
<script>track(1)</script></body></html>`;
  const section = (n) => `
<section id="s${n}"><div class="block"><div class="inner">
<h2>Part ${n}: Why the sea rises twice a day</h2>
<!-- section ${n} -->
<p>The <a href="https://example.org/moon?part=${n}&amp;ref=notes">Moon&rsquo;s gravity</a> pulls the ocean on the near side a little more than the Earth&rsquo;s centre, and the centre a little more than the far side. The result is <strong>two bulges</strong> of water, and as the Earth turns beneath them a coast meets <em>two high tides</em> each day&nbsp;&mdash; about 12 hours and 25 minutes apart.</p>
<p>Spring tides come when the Sun and Moon line up (new and full moon); neap tides when they pull at right angles. The ratio of their pulls is about 0.46, so <code>range = M &times; (1 &plusmn; 0.46)</code> for a rough guide.</p>
<ul><li>High tide: water at its highest, <b>slack</b> for a while.</li><li>Ebb: water flowing out<ul><li>fastest half-way between</li><li>slowest near the turn</li></ul></li><li>Low tide &amp; flood.</li></ul>
<table class="data"><thead><tr><th>Place</th><th>Range (m)</th><th>Type</th></tr></thead><tbody>
<tr><td>Bay of Fundy</td><td>16.3</td><td>semi-diurnal</td></tr><tr><td>Southampton</td><td>4.5</td><td>double high water</td></tr><tr><td>Gulf of Mexico</td><td>0.6</td><td>diurnal</td></tr></tbody></table>
<blockquote><p>&ldquo;Time and tide wait for no man.&rdquo;</p></blockquote>
<figure><img src="/img/tide-${n}.png" alt="Tide chart for part ${n}" width="640" height="320"><figcaption>Heights over one lunar day.</figcaption></figure>
<pre><code>def tide(t):
    return a * cos(2 * pi * t / 12.42 + phase)  # hours
</code></pre>
<ol start="${n}"><li>Find the nearest port.</li><li>Read its tide table &hellip;</li></ol>
<form action="/ask"><input name="q" placeholder="Ask"><button>Ask</button></form>
</div></div></section>`;
  let body = '';
  for (let n = 1; head.length + body.length + tail.length < bytes; n++) body += section(n);
  return head + body + tail;
}

function openParagraphsPage(bytes) {
  const head = '<html><head><title>Old notes</title></head><body>';
  const part = (n) => `<h3>Note ${n}</h3><p>The tide turns about every six hours; <b>slack water</b> comes between.
<p>Watch the <a href="/moon">Moon</a>: spring tides follow new and full moon.<ul><li>high<li>ebb<li>low<li>flood</ul>\n`;
  let body = '';
  for (let n = 1; head.length + body.length < bytes; n++) body += part(n);
  return `${head}${body}</body></html>`;
}

function timeInPage({ html, runs }) {
  const { page_title_and_body, html_to_text } = window.pageText;
  const ours = [];
  const floor = [];
  const bodyOnly = [];
  let length = 0;
  let floorLength = 0;
  for (let i = 0; i < runs + 1; i++) {
    let t = performance.now();
    const doc = new DOMParser().parseFromString(html, 'text/html');
    floorLength = doc.body.textContent.length;
    const floorMs = performance.now() - t;
    t = performance.now();
    const { body } = page_title_and_body(html);
    const split = performance.now();
    length = html_to_text(body).length;
    const end = performance.now();
    // The first round warms the code up.
    if (i === 0) continue;
    floor.push(floorMs);
    ours.push(end - t);
    bodyOnly.push(split - t);
  }
  return { ours, floor, bodyOnly, length, floorLength };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.setContent('<!doctype html><title>bench</title>');
  await page.addScriptTag({ content: script });
  for (const [size, kind, make] of [[1, 'article page', articlePage], [12, 'article page', articlePage], [1, 'page of open paragraphs', openParagraphsPage]]) {
    const html = make(size * MB);
    const r = await page.evaluate(timeInPage, { html, runs });
    const ours = median(r.ours);
    const floor = median(r.floor);
    const ratio = ours / floor;
    console.log(`page text of a ${size} MB ${kind} (${r.length} characters out, textContent ${r.floorLength}), median of ${runs}:`);
    console.log(`  page_title_and_body + html_to_text ${ours.toFixed(1)} ms (page_title_and_body alone ${median(r.bodyOnly).toFixed(1)} ms); floor DOMParser + textContent ${floor.toFixed(1)} ms`);
    console.log(`  ratio ${ratio.toFixed(2)}x (target: at most 3x)${ratio > 3 ? ' MISSED' : ''}`);
  }
} finally {
  await browser.close();
}
