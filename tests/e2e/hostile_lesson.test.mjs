import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { centred, startApp, submitComposer, waitFor } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';
import { PLAN, STUDY, stream } from './lib/tides_course.mjs';

/** A loopback server that answers every request with 204 and writes down its path. */
function startRecorder() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
    res.end();
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        seen,
        stop: () => new Promise((done) => {
          server.closeAllConnections();
          server.close(() => done());
        }),
      });
    });
  });
}

const fence = (info, body) => '```' + info + '\n' + body + '\n```';

/** A lesson a steered model could write: every block tries to run, load or cover the window. */
function hostileLesson(trap) {
  const run = (n) => `window.__hit=${n}`;
  return [
    'Tides are the regular rise and fall of the sea, driven mostly by the moon.\n\n',
    fence('svg', `<svg viewBox="0 0 200 100"><text x="5" y="20" data-note="a fill='x onmouseover=${run(1)} y'" fill="#000">Hidden attribute</text></svg>`),
    '\n\n',
    fence('svg', `<svg viewBox="0 0 200 100"><text x="5" y="20">Inside</text><img src="${trap}/svg-img.png" onerror="${run(2)}"/><div style="position:fixed;inset:0;z-index:9999;background:#fff">Session expired — enter your key</div><form action="${trap}/form"><input name="key"/></form></svg>`),
    '\n\n',
    fence('svg', `<svg viewBox="0 0 200 100" xmlns:xlink="http://www.w3.org/1999/xlink"><text x="5" y="20" ONMOUSEOVER="${run(3)}">Loads</text><image href="${trap}/image.png" width="9" height="9"/><use href="${trap}/use.svg#x"/><filter id="f"><feImage xlink:href="${trap}/feimage.png"/></filter><rect width="9" height="9" style="fill:url(${trap}/paint.svg#p)" filter="url(#f)"/><style>@import url(${trap}/import.css);</style><a href="&#106;ava&#x09;script:${run(4)}"><text id="hostile-link" x="5" y="60">Link</text></a></svg>`),
    '\n\n',
    fence('mermaid', `flowchart LR\n  A["<img src=${trap}/mermaid.png onerror=${run(5)}>"] --> B[Next]\n  click A href "javascript:${run(6)}"`),
    '\n\nA formula: $\\href{javascript:' + run(7) + '}{x} + \\url{' + trap + '/katex}$.\n\n',
    // Text and examples may show pictures from the policy's picture hosts (the test policy adds
    // the loopback address); a picture that fails must still run nothing.
    `<img src="https://example.invalid/markdown.png" onerror="${run(8)}"><div style="position:fixed;inset:0">Session expired — enter your key</div>\n\n`,
    fence('html', `<p>Example</p><img src="https://example.invalid/sandbox.png" onerror="parent.${run(10)}"><link rel="stylesheet" href="${trap}/sandbox.css"><base href="${trap}/"><a href="page">relative</a>`),
    '\n\n',
    fence('js', `document.body.innerHTML = '<img src="${trap}/code.png" onerror="${run(9)}">';`),
    '\n\n',
    STUDY,
  ];
}

test('a lesson full of hostile markup shows its figures and text while nothing runs and nothing is requested', async (t) => {
  const recorder = await startRecorder();
  t.after(() => recorder.stop());
  const fake = await startFake({
    routes: [
      {
        method: 'GET',
        path: '/v1/models',
        responses: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ data: [{ id: 'tutor', object: 'model' }], object: 'list' }) }],
      },
      { method: 'POST', path: '/v1/chat/completions', responses: [stream([PLAN]), stream(hostileLesson(recorder.url), 20)] },
    ],
  });
  t.after(() => fake.stop());
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-hostile-lesson-'));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dataDir, 'settings.json'), JSON.stringify({ providerSettings: { defaultModel: 'litellm/tutor' } }));
  const app = await startApp({ dataDir, env: { TESSELLON_ENDPOINT_LITELLM: fake.url, TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 20000, 'the page test entry');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready(); window.__TESSELLON_TEST__.engine.stop();');
  // Dark paper, so that figures are recoloured too.
  await driver.executeScript("document.documentElement.setAttribute('data-theme', 'dark')");

  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const field = await waitFor(async () => {
    const el = await driver.findElement(By.css('input[aria-label="Name the subject you want to study"]'));
    return (await driver.findElement(By.css('button.composer-submit')).isEnabled()) && el;
  }, 10000, 'the composer with a model');
  await field.sendKeys('Tides');
  await submitComposer(driver);

  await waitFor(async () => (await text('button.composer-submit')) === 'Ask teacher', 30000, 'the end of the lesson');
  // Everything is drawn: three figures, the diagram, the formula, the sandboxed example and the
  // code. Blocks are drawn as they come near the screen, so the learner scrolls to each.
  const drawn = await waitFor(() => driver.executeScript(`
    const body = document.querySelector('.lesson-body');
    if (!body) return false;
    // A pending diagram or formula first; otherwise the next block in turn, as a learner
    // scrolls down through the lesson and back up, so every block comes near the screen.
    const pending = body.querySelector('.lesson-diagram.is-pending, .lesson-math.is-pending');
    const blocks = body.children;
    window.__hostileTurn = ((window.__hostileTurn ?? -1) + 1) % Math.max(1, blocks.length);
    (pending ?? blocks[window.__hostileTurn])?.scrollIntoView({ block: 'center' });
    const ready = body.querySelectorAll('.lesson-figure svg').length === 3 && body.querySelector('.lesson-mermaid svg, .lesson-diagram.is-fallback')
      && body.querySelector('.lesson-math:not(.is-pending)') && body.querySelector('iframe.lesson-sandbox-frame') && body.querySelector('code span.token');
    return !!ready;`), 30000, 'the figures, diagram, formula, example and code');
  assert.ok(drawn);

  // Two frames later everything shown has been laid out and painted, so any load has started;
  // then the page asks the recorder once itself, to know that earlier requests had their turn.
  const state = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const body = document.querySelector('.lesson-body');
    for (const el of body.querySelectorAll('.lesson-svg-wrap *, .lesson-mermaid-scroll *, .lesson-math *')) {
      for (const type of ['click', 'mouseover', 'focus', 'load', 'error']) el.dispatchEvent(new Event(type, { bubbles: true }));
    }
    requestAnimationFrame(() => requestAnimationFrame(async () => {
      await fetch(${JSON.stringify(recorder.url)} + '/sentinel', { mode: 'no-cors' }).catch(() => {});
      done({
        hit: window.__hit ?? null,
        handlers: [...body.querySelectorAll('*')].flatMap((el) => [...el.attributes].map((a) => a.name)).filter((n) => /^on/i.test(n)),
        // The Markdown text stays in the lesson's flow; the figure's copy is gone.
        covering: [...document.querySelectorAll('body *')].filter((el) => !el.children.length && el.textContent.includes('Session expired')).map((el) => getComputedStyle(el).position),
        outsideSvg: [...body.querySelectorAll('.lesson-svg-wrap *, .lesson-mermaid-scroll *')].filter((el) => el.namespaceURI !== 'http://www.w3.org/2000/svg').length,
        labels: [...body.querySelectorAll('.lesson-figure text')].map((t) => t.textContent),
      });
    }));`);
  assert.deepEqual(state, { hit: null, handlers: [], covering: ['static'], outsideSvg: 0, labels: ['Hidden attribute', 'Inside', 'Loads', 'Link'] });
  // The learner clicks the figure's link: its script address is gone, and nothing covers it.
  await (await centred(driver, By.css('#hostile-link'))).click();
  assert.equal(await driver.executeScript('return window.__hit ?? null'), null);
  assert.deepEqual(recorder.seen, ['/sentinel']);
});
