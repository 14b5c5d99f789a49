import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { clean_sandbox_html, sandbox_document, SvgFigure } from './figures';
import { is_empty_diagram, remove_mermaid_error_output } from './mermaid_render';
import { fit_view_box_to_text, svg_layout_issues, svg_text_boxes, svg_text_labels, svg_view_box } from './svg_layout';

afterEach(() => {
  cleanup();
  document.documentElement.removeAttribute('style');
});

const svg = (body: string, box = '0 0 200 100') =>
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${box}"><rect x="0" y="0" width="200" height="100" fill="#fff"/>${body}</svg>`;

describe('SVG layout', () => {
  it('reads the view box and the label boxes', () => {
    expect(svg_view_box(svg(''))).toEqual({ width: 200, height: 100 });
    expect(svg_view_box(svg('', '0,0,200,100'))).toBeNull();
    expect(svg_view_box(svg('', '0 0 0 100'))).toBeNull();
    const rounded = (boxes: ReturnType<typeof svg_text_boxes>) =>
      boxes.map((b) => Object.fromEntries(Object.entries(b).map(([k, v]) => [k, Math.round(v * 100) / 100])));
    expect(
      rounded(svg_text_boxes(
        '<text x="100" y="50" text-anchor="middle" font-size="10">ab&amp;c</text><text dx="3" y="2">no x</text>' +
          '<text x="10" y="20" style="font-size: 20px; text-anchor: end">xy</text><text x="1" y="1">  </text>',
      )),
    ).toEqual([
      { left: 89.6, right: 110.4, y: 50, height: 10 },
      { left: -10.8, right: 10, y: 20, height: 20 },
    ]);
  });

  it.each([
    ['labels inside', '<text x="10" y="20">Alpha</text><text x="10" y="60">Beta</text>', []],
    ['no text', '<circle r="5"/>', ['no-text']],
    ['same baseline, 11 units of overlap', '<text x="10" y="50">abcdefghij</text><text x="61.4" y="50">k</text>', ['overlapping-text']],
    ['same baseline, 9 units of overlap', '<text x="10" y="50">abcdefghij</text><text x="63.4" y="50">k</text>', []],
    ['labels apart from each other', '<text x="10" y="50">abcdefghij</text><text x="10" y="62">k</text>', []],
    ['a label starting 5 left of the edge', '<text x="-5" y="50">Left</text>', ['text-outside']],
  ])('%s', (_, body, issues) => {
    expect(svg_layout_issues(svg(body))).toEqual(issues);
  });

  it('refuses a drawing without a view box', () => {
    expect(svg_layout_issues('<svg><text x="1" y="5">A</text></svg>')).toEqual(['no-viewbox']);
    expect(svg_layout_issues('<svg><g/></svg>')).toEqual(['no-viewbox', 'no-text']);
  });

  it('grows the view box and the backdrop for a label that runs 30 units past the right edge', () => {
    // 10 characters × 12 × 0.52 = 62.4 units from x = 167.6: the right end is 230.
    const fitted = fit_view_box_to_text(svg('<text x="167.6" y="50">abcdefghij</text><rect x="0" y="0" width="10" height="10"/>'));
    expect(svg_view_box(fitted)).toEqual({ width: 238, height: 100 });
    expect(fitted).toContain('<rect x="0" y="0" width="238" height="100" fill="#fff"/>');
    expect(fitted).toContain('<rect x="0" y="0" width="10" height="10"/>');
    expect(svg_layout_issues(fitted)).toEqual([]);
    const inside = svg('<text x="10" y="96">low</text>');
    expect(fit_view_box_to_text(inside)).toBe(inside);
  });

  it('lists the labels with their entities read', () => {
    expect(svg_text_labels('<text>A <tspan>&lt;b&gt;</tspan></text><text> </text><TEXT x="1">C&#38;D</TEXT>')).toEqual(['A <b>', 'C&D']);
  });
});

describe('SvgFigure', () => {
  const figureOf = (source: string) => render(<SvgFigure source={source} theme="light" />).container.firstElementChild!;

  it('draws a clean, well laid out figure', () => {
    const figure = figureOf(svg('<text x="10" y="20">Alpha</text>'));
    expect(figure.className).toBe('lesson-diagram lesson-figure');
    expect(figure.querySelector('.lesson-svg-wrap svg [data-figure-backdrop]')).not.toBeNull();
  });

  it.each([
    ['one that does not parse', '<svg viewBox="0 0 9 9"><text x="1" y="5">Broken</text><g></svg>', 'This picture could not be drawn. What it shows:', ['Broken']],
    ['a refused layout', svg('<text x="-20" y="50">Stage one</text><text x="10" y="80">Stage two</text>'), 'This picture did not lay out correctly. What it shows:', ['Stage one', 'Stage two']],
  ])('lists the labels of %s', (_, source, note, labels) => {
    const figure = figureOf(source);
    expect(figure.className).toBe('lesson-diagram is-fallback');
    expect(figure.querySelector('.lesson-diagram-note')!.textContent).toBe(note);
    expect([...figure.querySelectorAll('.lesson-diagram-steps .lesson-diagram-node')].map((n) => n.textContent)).toEqual(labels);
  });

  it('shows the source of a refused figure without labels in a code frame', () => {
    const source = svg('<circle cx="5" cy="5" r="4"/>');
    expect(figureOf(source).querySelector('pre.lesson-code')!.textContent).toBe(source);
  });

  it('recolours for dark figure paper and shows the drawing unrecoloured on light paper', async () => {
    const root = document.documentElement;
    root.style.setProperty('--figure-ink', 'dark');
    root.style.setProperty('--figure-paper', '#111827');
    const view = render(<SvgFigure source={svg('<line stroke="#000000"/><text x="10" y="20">A</text>')} theme="dark" />);
    const backdrop = () => view.container.querySelector('[data-figure-backdrop]')!.getAttribute('fill');
    expect(backdrop()).toBe('#111827');
    root.style.setProperty('--figure-ink', 'light');
    root.style.setProperty('--figure-paper', '#fff');
    view.rerender(<SvgFigure source={svg('<line stroke="#000000"/><text x="10" y="20">A</text>')} theme="light" />);
    await act(() => new Promise((done) => requestAnimationFrame(() => done(undefined))));
    expect(backdrop()).toBe('#fff');
    expect(view.container.querySelector('line')!.getAttribute('stroke')).toBe('#000000');
  });
});

describe('sandbox documents', () => {
  it('keeps the markup but no script, frame, handler or javascript link', () => {
    const html = clean_sandbox_html(
      '<meta http-equiv="refresh" content="0;url=https://example.com"><style>p{color:red}</style><h1 onclick="x()">Title</h1>' +
        '<script>x()</script><iframe src="https://example.com"></iframe><a href=" JavaScript:x()">link</a><a href="https://example.com">ok</a>' +
        '<object data="x"></object><embed src="x"><img src="a.png" OnError="x()"><button onmouseover="x()">b</button>',
    );
    expect(html).toBe('<h1>Title</h1><a>link</a><a href="https://example.com">ok</a><img src="a.png"><button>b</button>');
  });

  it('wraps the markup in a complete document in the theme text colour', () => {
    const doc = sandbox_document('<p>Hi</p>', '#e2e8f0');
    expect(doc.startsWith('<!doctype html><html><head><meta charset="utf-8"><style>')).toBe(true);
    expect(doc).toContain('color:#e2e8f0');
    expect(doc.endsWith('<body><p>Hi</p></body></html>')).toBe(true);
  });
});

describe('Mermaid output checks', () => {
  const padded = (svg: string) => svg + ' '.repeat(250);

  it.each([
    ['nothing', '', true],
    ['a short drawing', '<svg viewBox="0 0 100 100"></svg>', true],
    ['a zero-width label box', padded('<svg viewBox="0 0 100 100"><foreignObject width="0.00" height="20"></foreignObject></svg>'), true],
    ['a one-unit view box', padded('<svg viewBox="0 0 1 300"></svg>'), true],
    ['a drawing', padded('<svg viewBox="-8 -8 300 120"><g><rect width="10"/></g></svg>'), false],
  ])('%s is empty: %s', (_, svg, empty) => {
    expect(is_empty_diagram(svg)).toBe(empty);
  });

  it('removes error drawings left under the body and leaves those inside lessons', () => {
    document.body.innerHTML =
      '<div id="dmermaid"><svg><g class="error-icon"></g></svg></div>' +
      '<svg id="loose"><text class="error-text">Syntax error</text></svg>' +
      '<main><div class="lesson"><svg id="kept"><text class="error-text">x</text></svg></div></main>' +
      '<div id="fine"><svg><g></g></svg></div>';
    remove_mermaid_error_output();
    expect([...document.body.querySelectorAll('[id]')].map((el) => el.id)).toEqual(['kept', 'fine']);
    document.body.innerHTML = '';
  });
});
