import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { load_markdown_renderer, MarkdownBlock } from './markdown_block';
import { parse_style_attribute } from './style_attribute';

beforeAll(async () => {
  await load_markdown_renderer();
});
afterEach(cleanup);

const draw = (text: string) => render(<MarkdownBlock text={text} />).container;

describe('MarkdownBlock', () => {
  it('shows nothing for blank text', () => {
    expect(draw('  \n ').innerHTML).toBe('');
  });

  it('writes inline and display mathematics as formulas, never as code blocks', () => {
    const root = draw('Energy is $E = mc^2$ here.\n\n$$\na^2 + b^2 = c^2\n$$');
    const inline = root.querySelector('p .lesson-math.is-inline')!;
    expect(inline.textContent).toBe('E = mc^2');
    expect(inline.closest('p')!.textContent).toBe('Energy is E = mc^2 here.');
    expect(root.querySelector('.lesson-math.is-display')!.textContent).toBe('a^2 + b^2 = c^2');
    expect(root.querySelector('.lesson-code-wrap, pre')).toBeNull();
  });

  it('shows indented and tilde-fenced code as code blocks and GFM tables and task lists as such', () => {
    const root = draw('Text\n\n    indented()\n    more()\n\n~~~python\nprint(1)\n~~~\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done');
    expect([...root.querySelectorAll('.lesson-code-wrap code')].map((c) => [c.className, c.textContent])).toEqual([
      ['', 'indented()\nmore()'],
      ['language-python', 'print(1)'],
    ]);
    expect(root.querySelectorAll('table td')).toHaveLength(2);
    expect(root.querySelector('li.task-list-item input[type=checkbox]')).not.toBeNull();
  });
});

// Each row: model markup, then what must not survive, then what must.
const XSS: [string, string, (root: HTMLElement) => void][] = [
  ['<script>window.hit = 1</script><p>after</p>', 'script', (r) => expect(r.querySelector('script')).toBeNull()],
  ['<iframe src="https://example.com"></iframe><p>after</p>', 'iframe', (r) => expect(r.querySelector('iframe')).toBeNull()],
  ['<object data="x.swf"></object><embed src="x"><link rel="stylesheet" href="x.css"><meta http-equiv="refresh" content="0">', 'object, embed, link, meta', (r) =>
    expect(r.querySelector('object, embed, link, meta')).toBeNull()],
  ['<img src="x.png" onerror="window.hit = 1"><p onclick="window.hit = 1">p</p>', 'event attributes', (r) =>
    expect([...r.querySelectorAll('*')].flatMap((el) => [...el.attributes].map((a) => a.name)).filter((n) => n.startsWith('on'))).toEqual([])],
  ['<a href="javascript:alert(1)">x</a> [y](javascript:alert(2)) <a href="JAVASCRIPT:alert(3)">z</a>', 'javascript links', (r) =>
    expect([...r.querySelectorAll('a')].map((a) => a.getAttribute('href') ?? '')).not.toContainEqual(expect.stringMatching(/script/i))],
  ['<a href="data:text/html,<script>1</script>">d</a> <a href="vbscript:x">v</a>', 'other protocols', (r) =>
    expect([...r.querySelectorAll('a')].map((a) => a.getAttribute('href') ?? '')).toEqual(['', ''])],
  ['<p style="color: red; background: url(javascript:alert(1)); width: expression(alert(2)); -moz-binding: url(x)">s</p>', 'style URLs', (r) =>
    expect(r.querySelector('p')!.getAttribute('style')).toBe('color: red;')],
  ['<span style="background:url( \'javascript:1\'); font-weight: bold">s</span>', 'style URLs on a span', (r) =>
    expect(r.querySelector('span')!.getAttribute('style')).toBe('font-weight: bold;')],
  ['<ul><li style="background-image: url(&quot;javascript:1&quot;); color: blue">i</li></ul>', 'style URLs on an element the renderer styles', (r) =>
    expect(r.querySelector('li')!.getAttribute('style')).toBe('color: blue;')],
  ['<img name="createElement" src="https://example.com/a.png"><form name="body"><input name="cookie"></form>', 'names that shadow document members', (r) => {
    expect(r.querySelector('img')!.getAttribute('name')).toBe('user-content-createElement');
    expect(typeof document.createElement).toBe('function');
    expect(r.querySelector('form')).toBeNull();
  }],
];

describe('the sanitising schema', () => {
  it.each(XSS)('neutralises %s (%s)', (markup, _, check) => {
    const root = draw(markup);
    check(root);
    expect((window as { hit?: number }).hit).toBeUndefined();
  });

  it('keeps an inline drawing with gradients, markers, text and ids that refer to each other', () => {
    const root = draw(
      `<svg viewBox="0 0 120 60" width="120" xmlns="http://www.w3.org/2000/svg" role="img" aria-hidden="true">
<defs>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#8ecae6" stop-opacity="0.9"/></linearGradient>
<marker id="arrow" markerWidth="6" markerHeight="6" refX="3" refY="3" orient="auto"><path d="M0 0L6 3L0 6z" fill="#333"/></marker>
</defs>
<rect x="0" y="0" width="120" height="60" fill="url(#sky)" class="sky" style="stroke-width: 2"/>
<line x1="10" y1="30" x2="100" y2="30" stroke="#333" stroke-width="2" marker-end="url(#arrow)"/>
<text x="60" y="20" text-anchor="middle" font-size="10">Wind <tspan dy="4">flow</tspan></text>
<use href="#arrow" xlink:href="#arrow"/>
</svg>`,
    );
    const svg = root.querySelector('svg')!;
    expect(svg.getAttribute('viewBox')).toBe('0 0 120 60');
    expect(root.querySelector('linearGradient#sky stop')!.getAttribute('stop-color')).toBe('#8ecae6');
    expect(root.querySelector('marker#arrow')!.getAttribute('refX')).toBe('3');
    expect(root.querySelector('rect')!.getAttribute('fill')).toBe('url(#sky)');
    expect(root.querySelector('rect')!.getAttribute('class')).toBe('sky');
    expect(root.querySelector('line')!.getAttribute('marker-end')).toBe('url(#arrow)');
    expect(root.querySelector('text')!.getAttribute('text-anchor')).toBe('middle');
    expect(root.querySelector('tspan')!.textContent).toBe('flow');
    const use = root.querySelector('use')!;
    expect([use.getAttribute('href'), use.getAttributeNS('http://www.w3.org/1999/xlink', 'href')]).toEqual(['#arrow', '#arrow']);
  });

  it('keeps an id as written and a class on the elements that allow it', () => {
    const root = draw('<div id="box" class="note" style="padding: 4px">Boxed</div>\n\n<section class="footnotes other">s</section>');
    const div = root.querySelector('div#box')!;
    expect([div.className, div.getAttribute('style')]).toEqual(['note', 'padding: 4px;']);
    expect(root.querySelector('section')!.className).toBe('footnotes');
  });

  it('drops a link address with a protocol outside the list and keeps http and mailto', () => {
    const root = draw('<a href="ftp://example.com/f">f</a> <a href="https://example.com/">h</a> <a href="mailto:a@b.c">m</a>');
    expect([...root.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual([null, 'https://example.com/', 'mailto:a@b.c']);
  });
});

describe('parse_style_attribute', () => {
  it.each([
    ['color: red; font-size : 12px', { color: 'red', fontSize: '12px' }],
    ['-webkit-line-clamp: 2; --custom: 1; 9bad: 1', { WebkitLineClamp: '2' }],
    ['color: red; color: blue', { color: 'blue' }],
    ['nothing; : x; y: ; width: 5px', { width: '5px' }],
    ['background: URL ( " javascript:x"); margin: 0', { margin: '0' }],
    ['width: EXPRESSION (1); height: 2px', { height: '2px' }],
    // placement that would lift the text over the window; staying in the flow is kept
    ['position: fixed; inset: 0; POSITION: Absolute; position: sticky', { inset: '0' }],
    ['position: relative; top: 2px', { position: 'relative', top: '2px' }],
  ])('%s', (text, style) => {
    expect(parse_style_attribute(text)).toEqual(style);
  });

  it('returns an object unchanged and gives none for anything else', () => {
    const style = { color: 'red' };
    expect(parse_style_attribute(style)).toBe(style);
    expect([parse_style_attribute(''), parse_style_attribute(5), parse_style_attribute(undefined)]).toEqual([null, null, null]);
  });
});
