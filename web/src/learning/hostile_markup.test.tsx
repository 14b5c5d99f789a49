// Model-written markup that tries to run, load or reach out of its box, drawn through the
// real block views: every figure, diagram, formula and code sample stays inert.
import { cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { clean_diagram_svg } from '../pictures/svg_clean';
import { cleanSvgFigure, recolourSvgForDarkPaper } from '../pictures/svg_figure';
import { CodeBlock, render_math_html } from './code_blocks';
import { SvgFigure } from './figures';
import { highlight_code, is_token_markup } from './highlight';

afterEach(() => {
  cleanup();
  document.documentElement.removeAttribute('style');
});

const SVG_NS = 'http://www.w3.org/2000/svg';
const OUTSIDE = 'http://127.0.0.1:9/x';

// What may be drawn, and where an address may point: into the drawing, a link that needs a
// click, or a picture carried inline.
const DRAWING = /^(svg|g|defs|symbol|use|switch|a|title|desc|path|rect|circle|ellipse|line|polyline|polygon|image|text|tspan|textPath|linearGradient|radialGradient|stop|pattern|clipPath|mask|marker|filter|fe[A-Z][A-Za-z]+|animate|animateMotion|animateTransform|set|mpath)$/;

/** Everything about a shown drawing that could run, load or leave its box; empty when inert. */
function hazards(box: Element, { library = false } = {}): string[] {
  const found: string[] = [];
  for (const el of box.querySelectorAll('*')) {
    const where = `<${el.localName}>`;
    if (el.namespaceURI !== SVG_NS) found.push(`${where} outside the SVG namespace`);
    if (!DRAWING.test(el.localName) && !(library && el.localName === 'style')) found.push(`${where} is not drawing`);
    for (const a of el.attributes) {
      const value = a.value;
      if (/^on/i.test(a.localName)) found.push(`${where} handler ${a.name}`);
      if (a.localName === 'src' || a.localName === 'base' || a.localName === 'attributeName' && /href|^on|style/i.test(value)) found.push(`${where} ${a.name}="${value}"`);
      if (a.localName === 'href') {
        const ok = value.startsWith('#') || (el.localName === 'a' && /^https?:\/\//.test(value)) || /^data:image\/(png|jpeg|gif|webp)/.test(value);
        if (!ok) found.push(`${where} href="${value}"`);
      }
      if (/url\s*\(\s*['"]?\s*[^#'"\s]/i.test(value) || /@import|image-set|\\/i.test(value)) found.push(`${where} ${a.name} loads "${value}"`);
      if (/position|transform/i.test(value) && a.localName === 'style') found.push(`${where} style moves "${value}"`);
      if (/javascript:/i.test(value.replace(/\s/g, ''))) found.push(`${where} ${a.name} runs "${value}"`);
    }
    if (el.localName === 'style' && /@import|url\(\s*['"]?[^#'"]/i.test(el.textContent ?? '')) found.push('style sheet loads');
  }
  return found;
}

const figure = (body: string, open = '<svg viewBox="0 0 200 100">') => `${open}<text x="10" y="50">Label</text>${body}</svg>`;

// One row per trick; each figure also holds an ordinary label so that it is drawn, not refused.
const HOSTILE_FIGURES: [string, string][] = [
  ['event attributes in every spelling', figure(
    `<rect width="5" height="5" onclick="alert(1)" ONMOUSEOVER="alert(2)" onClick="alert(3)" OnFocus="alert(4)"/>
     <g xmlns:h="http://www.w3.org/1999/xhtml" h:onclick="alert(5)"><circle r="2" xmlns:ev="http://www.w3.org/2001/xml-events" ev:onload="alert(6)"/></g>`,
    '<svg viewBox="0 0 200 100" onload="alert(0)" ONLOAD="alert(0)">')],
  ['an attribute hidden in another attribute\'s value', figure(
    `<text x="5" y="20" data-note="a fill='x onmouseover=alert(1) y'" fill="#000">hidden</text>
     <text x="5" y="80" fill="red' onmouseover='alert(2)" stroke="x&quot; onclick=&quot;alert(3)">quoted</text>`)],
  ['a foreignObject with page-covering HTML', figure(
    `<foreignObject width="10" height="10"><div xmlns="http://www.w3.org/1999/xhtml" style="position:fixed;inset:0">Session expired — enter your key</div></foreignObject>`)],
  ['HTML elements inside the drawing', figure(
    `<img src="${OUTSIDE}/img.png"/><div style="position:fixed;inset:0;z-index:9999">Session expired — enter your key</div>
     <meta http-equiv="refresh" content="0;url=${OUTSIDE}"/><form action="${OUTSIDE}"><input name="key"/></form>
     <iframe src="${OUTSIDE}/frame"/><p>para</p><font color="red">font</font><img xmlns="http://www.w3.org/1999/xhtml" src="${OUTSIDE}/ns.png"/>`)],
  ['use, image and feImage pointing outside', figure(
    `<use href="${OUTSIDE}/sprite.svg#a"/><image href="//127.0.0.1:9/b.png" width="5" height="5"/>
     <image xmlns:xlink="http://www.w3.org/1999/xlink" xlink:href="${OUTSIDE}/c.png"/>
     <image href="data:image/svg+xml;base64,PHN2Zy8+"/><filter id="f"><feImage href="${OUTSIDE}/d.png"/></filter>
     <textPath href="${OUTSIDE}/p#q">path</textPath><a href="${OUTSIDE}/ok"><mpath href="${OUTSIDE}/m"/></a>`)],
  ['CSS addresses and imports in styles and presentation attributes', figure(
    `<rect width="5" height="5" style="fill:url(${OUTSIDE}/a);stroke:red"/>
     <rect width="5" height="5" style="background:url(//127.0.0.1:9/b)" fill="url( '${OUTSIDE}/#c')"/>
     <rect width="5" height="5" style="fill: u\\72l(${OUTSIDE}/d); stroke: image-set('${OUTSIDE}/e.png' 1x)"/>
     <rect width="5" height="5" style="@import url(${OUTSIDE}/f.css); fill: blue" cursor="url(${OUTSIDE}/g.png), auto" mask="url(${OUTSIDE}/h#m)"/>
     <style>@import url(${OUTSIDE}/i.css); rect { fill: url(${OUTSIDE}/j) }</style>`)],
  ['entity and case tricks in links and element names', figure(
    `<a href="&#106;avascript:alert(1)"><circle r="1"/></a><a href="JaVaScRiPt:alert(2)"><circle r="1"/></a>
     <a href="java&#x09;script:alert(3)"><circle r="1"/></a><a href="  javascript:alert(4)"><circle r="1"/></a>
     <a xmlns:xlink="http://www.w3.org/1999/xlink" xlink:href="javascript:alert(5)"><circle r="1"/></a>
     <a href="vbscript:x"><circle r="1"/></a><a href="data:text/html,&lt;script&gt;alert(6)&lt;/script&gt;"><circle r="1"/></a>
     <SCRIPT>alert(7)</SCRIPT><Script>alert(8)</Script><svg:script xmlns:svg="http://www.w3.org/2000/svg">alert(9)</svg:script>
     <handler>alert(10)</handler><![CDATA[<img src=x onerror=alert(11)>]]><?xml-stylesheet href="${OUTSIDE}/k.css"?><!-- <img src=x> -->`)],
  ['animations of links, handlers and styles', figure(
    `<a href="https://example.com/"><set attributeName="href" to="javascript:alert(1)"/><circle r="1"/></a>
     <a href="#x"><animate attributeName="xlink:href" values="javascript:alert(2)"/><circle r="1"/></a>
     <rect width="1" height="1"><set attributeName="onclick" to="alert(3)"/><set attributeName="style" to="position:fixed"/>
     <animate attributeName="fill" values="url(${OUTSIDE}/l);red" dur="1s"/><set attributeName="ONCLICK" to="alert(4)"/></rect>`)],
  ['a root that tries to cover the window', figure(
    '',
    `<svg viewBox="0 0 200 100" style="position:fixed;top:0;left:0;width:100vw;height:100vh;z-index:99999;fill:red" overflow="visible" transform="scale(40)" class="modal-backdrop" xml:base="${OUTSIDE}/">`)],
  ['a title or description holding HTML', figure(
    `<title><img src="${OUTSIDE}/t.png"/>Title</title><desc>&lt;img src=x onerror=alert(1)&gt;</desc>`)],
];

describe('hostile figures', () => {
  it.each(HOSTILE_FIGURES)('%s: drawn inert on light and dark paper', async (_name, source) => {
    for (const ink of ['light', 'dark']) {
      document.documentElement.style.setProperty('--figure-ink', ink);
      document.documentElement.style.setProperty('--figure-paper', ink === 'dark' ? '#161b22' : '#ffffff');
      const before = document.body.children.length;
      const { container, unmount } = render(<SvgFigure source={source} theme={ink} />);
      const box = container.querySelector('.lesson-svg-wrap');
      expect(box, `${ink}: drawn`).not.toBeNull();
      // What the page's own HTML parser made of the drawing is what is judged.
      expect(hazards(box!), ink).toEqual([]);
      expect(box!.querySelectorAll('text').length, `${ink}: labels kept`).toBeGreaterThan(0);
      // Nothing was placed anywhere but inside the figure.
      expect(document.body.children.length).toBe(before + 1);
      unmount();
    }
  });

  it('keeps what draws: links to web pages, inline pictures and references into the figure', () => {
    const cleaned = cleanSvgFigure(
      figure(`<defs><linearGradient id="g"><stop offset="0" stop-color="red"/></linearGradient></defs>
        <a href="https://example.com/page"><rect width="9" height="9" fill="url(#g)" style="stroke: url('#g'); stroke-width: 2"/></a>
        <image href="data:image/png;base64,AAAA" width="2" height="2"/><use href="#g"/>`),
    )!;
    const root = new DOMParser().parseFromString(cleaned, 'image/svg+xml').documentElement;
    expect(root.querySelector('a')!.getAttribute('href')).toBe('https://example.com/page');
    expect(root.querySelector('a rect')!.getAttribute('fill')).toBe('url(#g)');
    expect(root.querySelector('a rect')!.getAttribute('style')).toBe("stroke: url('#g'); stroke-width: 2");
    expect(root.querySelector('image')!.getAttribute('href')).toMatch(/^data:image\/png/);
    expect(root.querySelector('use')!.getAttribute('href')).toBe('#g');
  });

  it('recolours attribute by attribute: a colour written inside another value stays text', () => {
    const cleaned = cleanSvgFigure(
      '<svg viewBox="0 0 200 100"><text x="5" y="20" aria-label="a fill=\'x onmouseover=alert(1) y\'" fill="#000">hidden</text></svg>',
    )!;
    const dark = recolourSvgForDarkPaper(cleaned, '#161b22');
    const host = document.createElement('div');
    host.innerHTML = dark;
    const text = host.querySelector('text')!;
    expect([...text.attributes].map((a) => a.name).sort()).toEqual(['aria-label', 'fill', 'x', 'y']);
    expect(text.getAttribute('aria-label')).toBe("a fill='x onmouseover=alert(1) y'");
    expect(text.getAttribute('fill')).toBe('#ffffff');
  });
});

describe('hostile diagrams', () => {
  // What a diagram library could be made to write: the page cleans its drawing like a figure's.
  it.each([
    ['HTML labels with handlers', `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 9 9"><g class="node"><foreignObject><div xmlns="http://www.w3.org/1999/xhtml"><img src="${OUTSIDE}" onerror="alert(1)"/></div></foreignObject><text>A</text></g></svg>`],
    ['an HTML element breaking out of the drawing', `<svg viewBox="0 0 9 9"><g><text>A</text><img src="${OUTSIDE}"><div style="position:fixed;inset:0">cover</div></g></svg>`],
    ['a click link with a script address', '<svg viewBox="0 0 9 9"><a xlink:href="javascript:alert(1)"><g class="node"><text>A</text></g></a><a href="about:blank"><text>B</text></a></svg>'],
    ['a style sheet that loads or escapes', `<svg viewBox="0 0 9 9"><style>@import url(${OUTSIDE}/a.css); #d{position:fixed} .n{fill:url(${OUTSIDE}/b)}</style><text>A</text></svg>`],
    ['a node style with an outside address', `<svg viewBox="0 0 9 9"><g class="node" style="fill:url(${OUTSIDE}/c);stroke:#333"><rect width="5" height="5" onclick="alert(1)" data-id="A"/><text>A</text></g></svg>`],
  ])('%s', (_name, svg) => {
    const cleaned = clean_diagram_svg(svg);
    expect(cleaned).not.toBeNull();
    const host = document.createElement('div');
    host.innerHTML = cleaned!;
    expect(host.children.length).toBe(1);
    expect(hazards(host, { library: true })).toEqual([]);
    expect(host.querySelector('text')!.textContent).toBe('A');
  });

  it('keeps a diagram library\'s own styling, classes and markers', () => {
    const svg =
      '<svg id="d1" width="100%" xmlns="http://www.w3.org/2000/svg" class="flowchart" style="max-width: 120px;" viewBox="0 0 120 40" role="graphics-document document" aria-roledescription="flowchart-v2">' +
      '<style>#d1{font-family:sans-serif;fill:#333;}#d1 .node rect{fill:#e0e7ff;stroke:rgb(31, 78, 121);}@keyframes dash{to{stroke-dashoffset:0;}}</style>' +
      '<defs><marker id="d1_arrow" viewBox="0 0 10 10"><path d="M0,0L10,5L0,10z"/></marker></defs>' +
      '<g class="node default" id="flowchart-A-0" data-look="classic" transform="translate(20, 20)"><rect class="basic label-container" width="30" height="20"/><text>A</text></g>' +
      '<path d="M1,1L9,9" marker-end="url(#d1_arrow)" class="flowchart-link"/></svg>';
    const host = document.createElement('div');
    host.innerHTML = clean_diagram_svg(svg)!;
    const root = host.querySelector('svg')!;
    expect(root.getAttribute('style')).toBe('max-width: 120px');
    expect(root.querySelector('style')!.textContent).toContain('#d1 .node rect{fill:#e0e7ff;stroke:rgb(31, 78, 121);}');
    expect(root.querySelector('g.node')!.getAttribute('data-look')).toBe('classic');
    expect(root.querySelector('path.flowchart-link')!.getAttribute('marker-end')).toBe('url(#d1_arrow)');
    expect(root.getAttribute('aria-roledescription')).toBe('flowchart-v2');
  });
});

describe('hostile formulas', () => {
  it.each([
    ['a link with a script address', String.raw`\href{javascript:alert(1)}{click}`],
    ['a web link', String.raw`\href{https://example.com}{x} \url{https://example.com}`],
    ['classes, ids, styles and data', String.raw`\htmlClass{modal-backdrop}{x}\htmlId{root}{y}\htmlStyle{position:fixed;inset:0}{z}\htmlData{a=b}{w}`],
    ['a picture', String.raw`\includegraphics{https://example.com/x.png}`],
  ])('%s stays unrendered text', async (_name, tex) => {
    const html = await render_math_html(tex, false);
    expect(html).toContain('katex');
    const host = document.createElement('div');
    host.innerHTML = html!;
    expect(host.querySelector('a, img, [id], [data-a]')).toBeNull();
    expect(host.innerHTML).not.toMatch(/modal-backdrop|position:\s*fixed|javascript/);
  });

  it('bounds sizes and macro expansion', async () => {
    const huge = await render_math_html(String.raw`\rule{5000em}{5000em}`, true);
    expect(huge).not.toMatch(/5000em/);
    const loop = await render_math_html(String.raw`\def\a{\a\a}\a`, true);
    expect(loop).toMatch(/katex-error|Too many expansions/);
  });
});

describe('hostile code', () => {
  const MARKUP = `<img src="${OUTSIDE}/x.png" onerror="alert(1)"><script>alert(2)</script><style>*{display:none}</style>`;

  it.each(['html', 'js', 'py', 'markdown', 'bash', 'json'])('code written in %s is highlighted as text', async (language) => {
    const { container } = render(<CodeBlock source={MARKUP} className={`language-${language}`} />);
    await waitFor(() => expect(container.querySelector('code span.token')).not.toBeNull());
    expect(container.querySelector('code')!.textContent).toBe(MARKUP);
    expect(container.querySelector('img, script, style')).toBeNull();
  });

  it('accepts only token spans from the highlighter', async () => {
    expect(is_token_markup(await highlight_code('a &amp; <b>', 'html') ?? '')).toBe(true);
    // What the check is for: markup that was not escaped is refused.
    expect(is_token_markup('<span class="token">x</span><img src="x">')).toBe(false);
    expect(is_token_markup('<span class="token" style="position:fixed">x</span>')).toBe(false);
  });
});
