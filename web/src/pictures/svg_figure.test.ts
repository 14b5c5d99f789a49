import { describe, expect, it } from 'vitest';
import {
  cleanSvgFigure,
  contrastRatio,
  isPictureDescriptionBlock,
  isSandboxBlock,
  isSvgBlock,
  parseCssColour,
  recolourSvgForDarkPaper,
} from './svg_figure';

const parse = (svg: string) => new DOMParser().parseFromString(svg, 'image/svg+xml').documentElement;
const DARK_PAPER = '#111827';

describe('fence tests', () => {
  it('sorts tags and bodies', () => {
    expect([isSvgBlock('svg', ''), isSvgBlock('xml', '  <svg/>'), isSvgBlock('xml', 'text <svg/>')]).toEqual([true, true, false]);
    expect(['IMAGE', 'sd-prompt', 'flux', 'picture'].map(isPictureDescriptionBlock)).toEqual([true, true, true, false]);
    expect(['html', 'sandbox', 'htm'].map(isSandboxBlock)).toEqual([true, true, false]);
  });
});

describe('parseCssColour', () => {
  it.each([
    ['#FFF', { r: 255, g: 255, b: 255, alpha: '' }],
    ['#0f08', { r: 0, g: 255, b: 0, alpha: '88' }],
    ['#1f4e79', { r: 31, g: 78, b: 121, alpha: '' }],
    ['#1f4e7980', { r: 31, g: 78, b: 121, alpha: '80' }],
    [' Navy ', { r: 0, g: 0, b: 128, alpha: '' }],
    ['grey', { r: 128, g: 128, b: 128, alpha: '' }],
    ['rgb(300, -4, 12.6)', { r: 255, g: 0, b: 13, alpha: '' }],
    ['rgba(10 20 30 / 50%)', { r: 10, g: 20, b: 30, alpha: '80' }],
    ['rgba(10,20,30,2)', { r: 10, g: 20, b: 30, alpha: 'ff' }],
    ['rgba(10,20,30,abc)', { r: 10, g: 20, b: 30, alpha: 'ff' }],
  ])('%s', (text, colour) => {
    expect(parseCssColour(text)).toEqual(colour);
  });

  it.each(['', 'none', 'transparent', 'currentColor', 'inherit', 'url(#g)', 'hsl(0, 0%, 0%)', '#12345', 'magenta'])(
    '%s is unreadable',
    (text) => {
      expect(parseCssColour(text)).toBeNull();
    },
  );

  it('gives the WCAG contrast of black and white', () => {
    expect(contrastRatio({ r: 0, g: 0, b: 0 }, { r: 255, g: 255, b: 255 })).toBeCloseTo(21, 5);
  });
});

describe('cleanSvgFigure', () => {
  it('cuts a figure out of prose, and gives null for prose without one or for broken XML', () => {
    const cleaned = cleanSvgFigure('Here it is:\n<svg viewBox="0 0 10 10"><circle r="2"/></svg>\nDone.');
    expect(cleaned).toMatch(/^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 10 10">/);
    expect(cleaned).toContain('<circle r="2"/>');
    expect(cleanSvgFigure('No drawing here.')).toBeNull();
    expect(cleanSvgFigure('<svg><g></svg>')).toBeNull();
    expect(cleanSvgFigure('<svgx><g/></svgx>')).toBeNull();
  });

  it('escapes a bare ampersand in a label so the figure parses', () => {
    const root = parse(cleanSvgFigure('<svg viewBox="0 0 9 9"><text x="1" y="5">Salt &amp; pepper & oil &#38; &#x26;</text></svg>')!);
    expect(root.querySelector('text')!.textContent).toBe('Salt & pepper & oil & &');
  });

  it('keeps the drawing and drops what could run', () => {
    const root = parse(
      cleanSvgFigure(
        `<svg viewBox="0 0 50 50" onload="alert(1)">
          <script>alert(2)</script><SCRIPT>alert(3)</SCRIPT>
          <foreignObject><iframe src="https://example.com"/></foreignObject>
          <style>@import url(https://example.com/x.css);</style>
          <handler>x</handler>
          <a href="javascript:alert(4)"><rect width="5" height="5" onclick="alert(5)" fill="red"/></a>
          <a href="java&#9;script:alert(6)"><text x="1" y="9">Label</text></a>
          <a href="https://example.com/page"><text x="1" y="20">Link</text></a>
        </svg>`,
      )!,
    );
    const all = [root, ...root.querySelectorAll('*')];
    expect(all.map((el) => el.localName).filter((n) => /script|foreignobject|iframe|style|handler/i.test(n))).toEqual([]);
    for (const el of all) for (const a of el.attributes) expect(a.name.startsWith('on') || /script:/.test(a.value), `${el.localName} ${a.name}`).toBe(false);
    expect(root.querySelectorAll('rect[fill="red"]')).toHaveLength(1);
    expect(root.querySelectorAll('text')).toHaveLength(2);
    expect(root.querySelector('a[href^="https:"]')).not.toBeNull();
  });

  it('keeps references into the figure and drops everything that would load from outside', () => {
    const root = parse(
      cleanSvgFigure(
        `<svg viewBox="0 0 50 50" xmlns:xlink="http://www.w3.org/1999/xlink">
          <defs><linearGradient id="g"><stop offset="0" stop-color="red"/></linearGradient>
          <marker id="m"><path d="M0 0L5 5"/></marker></defs>
          <rect x="1" width="9" height="9" fill="url(#g)" marker-end="url('#m')"/>
          <use href="#m"/><use xlink:href="#m"/>
          <image href="https://example.com/a.png"/><image xlink:href="//example.com/b.png"/>
          <image href="data:image/png;base64,AAAA"/>
          <rect width="3" height="3" fill="url(https://example.com/p.svg#x)" style="fill: blue; background: url(https://example.com/c.png)"/>
          <image><set attributeName="href" to="https://example.com/d.png"/></image>
        </svg>`,
      )!,
    );
    const text = new XMLSerializer().serializeToString(root);
    expect(text).not.toContain('example.com');
    expect(root.querySelector('rect[fill="url(#g)"]')!.getAttribute('marker-end')).toBe("url('#m')");
    expect(root.querySelectorAll('use[href="#m"]')).toHaveLength(1);
    expect(text).toContain('xlink:href="#m"');
    expect(root.querySelector('image[href^="data:image/png"]')).not.toBeNull();
    expect(root.querySelector('rect[style]')!.getAttribute('style')).toBe('fill: blue');
  });

  it('marks a full-size first rectangle as the backdrop, or inserts a white one', () => {
    const kept = parse(cleanSvgFigure('<svg viewBox="0 0 9 9"><rect x="-1" width="100%" height="100%" fill="#fff"/><g/></svg>')!);
    expect(kept.firstElementChild!.hasAttribute('data-figure-backdrop')).toBe(true);
    expect(kept.querySelectorAll('rect')).toHaveLength(1);
    for (const first of ['<rect x="2" y="0" width="5" height="5" fill="#fff"/>', '<rect width="5" height="5" fill="none"/>', '<circle r="3"/>']) {
      const root = parse(cleanSvgFigure(`<svg viewBox="0 0 9 9">${first}</svg>`)!);
      const backdrop = root.firstElementChild!;
      expect([backdrop.localName, backdrop.getAttribute('width'), backdrop.getAttribute('fill'), backdrop.hasAttribute('data-figure-backdrop')]).toEqual([
        'rect',
        '100%',
        '#ffffff',
        true,
      ]);
    }
  });
});

describe('recolourSvgForDarkPaper', () => {
  const figure = (body: string, backdrop = '#ffffff') =>
    cleanSvgFigure(`<svg viewBox="0 0 200 100"><rect width="100%" height="100%" fill="${backdrop}"/>${body}</svg>`)!;
  const lum = (hex: string) => {
    const c = parseCssColour(hex)!;
    return contrastRatio(c, { r: 0, g: 0, b: 0 });
  };

  it('relights dark lines, puts the backdrop on the paper and gives an unreadable label the light colour', () => {
    const out = parse(
      recolourSvgForDarkPaper(
        figure('<line x1="0" y1="0" x2="9" y2="9" stroke="#000000"/><path d="M0 0" style="stroke: black; fill:#FFFFFF80"/><text x="10" y="20">Label</text>'),
        DARK_PAPER,
      ),
    );
    expect(out.querySelector('[data-figure-backdrop]')!.getAttribute('fill')).toBe(DARK_PAPER);
    expect(lum(out.querySelector('line')!.getAttribute('stroke')!)).toBeGreaterThan(15);
    const style = out.querySelector('path')!.getAttribute('style')!;
    expect(style).toMatch(/stroke: #[0-9a-f]{6};/);
    expect(style).toMatch(/fill:#[0-9a-f]{6}80$/);
    expect(out.querySelector('text')!.getAttribute('fill')).toBe('#f2f4f7');
  });

  it('leaves an already dark figure its colours; labels are judged against the box they sit in', () => {
    const out = parse(
      recolourSvgForDarkPaper(
        figure(
          '<g transform="translate(100, 10)"><rect x="0" y="0" width="80" height="40" fill="#fff9c4"/><text x="5" y="20">Inside</text></g>' +
            '<text x="5" y="80" fill="black">Outside</text><line stroke="#334455"/>',
          '#1a1a2e',
        ),
        DARK_PAPER,
      ),
    );
    expect(out.querySelector('rect[fill="#fff9c4"]')).not.toBeNull();
    expect(out.querySelector('line')!.getAttribute('stroke')).toBe('#334455');
    expect(out.querySelector('[data-figure-backdrop]')!.getAttribute('fill')).toBe(DARK_PAPER);
    const [inside, outside] = [...out.querySelectorAll('text')];
    expect(inside.hasAttribute('fill')).toBe(false);
    expect(outside.getAttribute('fill')).toBe('#f2f4f7');
  });

  it('gives a light label on a light box the dark label colour', () => {
    const out = parse(
      recolourSvgForDarkPaper(
        figure('<rect x="0" y="0" width="50" height="50" fill="#eeeeee"/><text x="5" y="20" style="fill:#fafafa">Pale</text>', '#000'),
        DARK_PAPER,
      ),
    );
    expect(out.querySelector('text')!.getAttribute('style')).toBe('fill:#0d1117');
  });
});
