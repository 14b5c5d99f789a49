// Model-written SVG figures: sorting fences into figures, picture descriptions and
// sandboxes, and remapping a cleaned figure's colours for a theme that draws figures on
// dark paper. The cleaning itself is in svg_clean.ts.

import { cleanSvgFigure, parse_svg, style_declarations, SVG_NS } from './svg_clean';

export const isSvgBlock = (tag: string, body: string): boolean =>
  tag === 'svg' || body.trim().startsWith('<svg');

const PICTURE_TAGS = new Set(['image-prompt', 'sd-prompt', 'sd', 'flux', 'prompt', 'image']);

export const isPictureDescriptionBlock = (tag: string): boolean => PICTURE_TAGS.has(tag.toLowerCase());

export const isSandboxBlock = (tag: string): boolean => tag === 'html' || tag === 'sandbox';

// ---- colours ----

export interface CssColour {
  r: number;
  g: number;
  b: number;
  /** Two hexadecimal digits, or empty when the colour has no alpha. */
  alpha: string;
}

type Rgb = Pick<CssColour, 'r' | 'g' | 'b'>;

const NAMED: Record<string, string> = {
  white: '#ffffff',
  black: '#000000',
  red: '#ff0000',
  green: '#008000',
  blue: '#0000ff',
  gray: '#808080',
  grey: '#808080',
  silver: '#c0c0c0',
  navy: '#000080',
  teal: '#008080',
  orange: '#ffa500',
  purple: '#800080',
  yellow: '#ffff00',
};

const HEX_SHORT = /^#([0-9a-f]{3,4})$/;
const HEX_LONG = /^#([0-9a-f]{6}|[0-9a-f]{8})$/;
const NUMBER = '(-?(?:\\d+\\.?\\d*|\\.\\d+))';
const RGB = new RegExp(
  `^rgba?\\(\\s*${NUMBER}\\s*[,\\s]\\s*${NUMBER}\\s*[,\\s]\\s*${NUMBER}\\s*(?:[,/]\\s*([^)\\s]*)\\s*)?\\)$`,
);

const channel = (n: number) => Math.min(255, Math.max(0, Math.round(n)));
const hex2 = (n: number) => n.toString(16).padStart(2, '0');

export function parseCssColour(text: string | null | undefined): CssColour | null {
  let t = (text ?? '').trim().toLowerCase();
  if (!t || t === 'none' || t === 'transparent' || t === 'currentcolor' || t === 'inherit' || t.startsWith('url(')) return null;
  t = NAMED[t] ?? t;
  const short = HEX_SHORT.exec(t);
  if (short) {
    const d = [...short[1]].map((c) => parseInt(c + c, 16));
    return { r: d[0], g: d[1], b: d[2], alpha: d.length === 4 ? hex2(d[3]) : '' };
  }
  const long = HEX_LONG.exec(t);
  if (long) {
    const h = long[1];
    return {
      r: parseInt(h.slice(0, 2), 16),
      g: parseInt(h.slice(2, 4), 16),
      b: parseInt(h.slice(4, 6), 16),
      alpha: h.length === 8 ? h.slice(6, 8) : '',
    };
  }
  const rgb = RGB.exec(t);
  if (rgb) {
    let alpha = '';
    if (rgb[4] !== undefined && rgb[4] !== '') {
      const raw = rgb[4];
      let a = raw.endsWith('%') ? Number(raw.slice(0, -1)) / 100 : Number(raw);
      if (Number.isNaN(a)) a = 1;
      alpha = hex2(Math.round(Math.min(1, Math.max(0, a)) * 255));
    }
    return { r: channel(Number(rgb[1])), g: channel(Number(rgb[2])), b: channel(Number(rgb[3])), alpha };
  }
  return null;
}

const linear = (value: number) => {
  const c = value / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};

export const relativeLuminance = ({ r, g, b }: Rgb): number => 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);

export function contrastRatio(a: Rgb, b: Rgb): number {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

function toHsl({ r, g, b }: Rgb): [number, number, number] {
  const [R, G, B] = [r / 255, g / 255, b / 255];
  const max = Math.max(R, G, B);
  const min = Math.min(R, G, B);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h = max === R ? (G - B) / d + (G < B ? 6 : 0) : max === G ? (B - R) / d + 2 : (R - G) / d + 4;
  h *= 60;
  return [h, s, l];
}

function fromHsl(h: number, s: number, l: number): Rgb {
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const hp = (((h % 360) + 360) % 360) / 60;
  const x = c * (1 - Math.abs((hp % 2) - 1));
  const [r1, g1, b1] =
    hp < 1 ? [c, x, 0] : hp < 2 ? [x, c, 0] : hp < 3 ? [0, c, x] : hp < 4 ? [0, x, c] : hp < 5 ? [x, 0, c] : [c, 0, x];
  const m = l - c / 2;
  return { r: channel((r1 + m) * 255), g: channel((g1 + m) * 255), b: channel((b1 + m) * 255) };
}

/** Dark becomes light and light becomes dark, never below the floor; unreadable colours stay. */
function relight(value: string, floor: number): string {
  const colour = parseCssColour(value);
  if (!colour) return value;
  const [h, s, l] = toHsl(colour);
  const a = Math.min(0.6, Math.max(0, floor));
  const light = a + (1 - l) * (1 - a);
  const sat = Math.min(1, light < 0.4 ? s * (0.55 + light) : s);
  const { r, g, b } = fromHsl(h, sat, light);
  return `#${hex2(r)}${hex2(g)}${hex2(b)}${colour.alpha}`;
}

// ---- recolouring, on the parsed drawing ----

const COLOUR_ATTRS = ['fill', 'stroke', 'stop-color', 'flood-color', 'lighting-color', 'color'];
const COLOUR_PROPS = new Set([...COLOUR_ATTRS, 'background', 'background-color']);

/** A style text with the values of its colour declarations remapped, everything else as written. */
function relight_style(style: string, floor: number): string {
  return style_declarations(style)
    .map((d) => {
      if (!COLOUR_PROPS.has(d.name)) return d.text;
      const colon = d.text.indexOf(':');
      const value = d.text.slice(colon + 1);
      const trimmed = value.trim();
      const lead = value.slice(0, value.indexOf(trimmed));
      const tail = value.slice(lead.length + trimmed.length);
      return `${d.text.slice(0, colon + 1)}${lead}${relight(trimmed, floor)}${tail}`;
    })
    .join(';');
}

function relight_element(el: Element, floor: number): void {
  for (const name of COLOUR_ATTRS) {
    const value = el.getAttribute(name);
    if (value !== null) el.setAttribute(name, relight(value, floor));
  }
  const style = el.getAttribute('style');
  if (style !== null) el.setAttribute('style', relight_style(style, floor));
}

const style_fill = (el: Element): string | null =>
  style_declarations(el.getAttribute('style') ?? '').filter((d) => d.name === 'fill').pop()?.value ?? null;

/** Replaces the fill attribute, else the fill inside the style attribute, else adds a fill attribute. */
function set_fill(el: Element, colour: string): void {
  if (el.hasAttribute('fill')) return el.setAttribute('fill', colour);
  const style = el.getAttribute('style');
  if (style !== null && style_fill(el) !== null) {
    el.setAttribute(
      'style',
      style_declarations(style)
        .map((d) => (d.name === 'fill' ? `${d.text.slice(0, d.text.indexOf(':') + 1)}${colour}` : d.text))
        .join(';'),
    );
    return;
  }
  el.setAttribute('fill', colour);
}

const firstNumber = (value: string | null) => {
  const m = value === null ? null : /-?(?:\d+\.?\d*|\.\d+)/.exec(value);
  return m ? Number(m[0]) : 0;
};

function translateOf(el: Element): [number, number] {
  const transform = el.getAttribute('transform');
  const m = transform === null ? null : /translate\(\s*(-?[\d.]+)(?:\s*[,\s]\s*(-?[\d.]+))?\s*\)/i.exec(transform);
  return m ? [Number(m[1]) || 0, Number(m[2] ?? 0) || 0] : [0, 0];
}

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
  fill: string;
}

const LIGHT_LABEL = '#f2f4f7';
const DARK_LABEL = '#0d1117';

/** Gives every label that reads badly on what lies under it the better of two label colours. */
function fixLabelContrast(root: Element, paper: string): void {
  const boxes: Box[] = [];
  const visit = (el: Element, [px, py]: [number, number], inherited: string | null) => {
    const [tx, ty] = translateOf(el);
    const [ox, oy] = [px + tx, py + ty];
    const ownFill = el.getAttribute('fill') ?? style_fill(el);
    const fill = ownFill ?? inherited;
    const name = el.localName;
    if (name === 'rect' && ownFill && !/^(none|transparent)$/i.test(ownFill.trim()) && !/^url\(/i.test(ownFill.trim())) {
      // A percentage leaves that side of the box unbounded.
      const at = (n: string, offset: number) => {
        const v = el.getAttribute(n);
        return v !== null && v.includes('%') ? -Infinity : firstNumber(v) + offset;
      };
      const extent = (n: string) => {
        const v = el.getAttribute(n);
        return v !== null && v.includes('%') ? Infinity : firstNumber(v);
      };
      boxes.push({ x: at('x', ox), y: at('y', oy), width: extent('width'), height: extent('height'), fill: ownFill });
    } else if (name === 'text') {
      const ax = firstNumber(el.getAttribute('x')) + ox;
      const ay = firstNumber(el.getAttribute('y')) + oy;
      let background = paper;
      for (let i = boxes.length - 1; i >= 0; i--) {
        const b = boxes[i];
        const inX = ax >= b.x && (b.width === Infinity || b.x === -Infinity || ax <= b.x + b.width);
        const inY = ay >= b.y - 4 && (b.height === Infinity || b.y === -Infinity || ay <= b.y + b.height + 2);
        if (inX && inY) {
          background = b.fill;
          break;
        }
      }
      const under = parseCssColour(background);
      const ink = parseCssColour(fill ?? '#000000');
      if (under && ink && contrastRatio(under, ink) < 4.5) {
        const light = contrastRatio(under, parseCssColour(LIGHT_LABEL)!);
        const dark = contrastRatio(under, parseCssColour(DARK_LABEL)!);
        set_fill(el, dark > light ? DARK_LABEL : LIGHT_LABEL);
      }
    }
    const passed = el.getAttribute('fill') ?? style_fill(el) ?? fill;
    for (const child of el.children) visit(child, [ox, oy], passed);
  };
  visit(root, [0, 0], null);
}

/**
 * The cleaned drawing remapped for dark paper. It is parsed and every colour is changed on
 * the tree, attribute by attribute, so that nothing written inside a value can turn into
 * markup; text that does not parse as a drawing is returned as it came.
 */
export function recolourSvgForDarkPaper(svg: string, paper: string): string {
  const root = parse_svg(svg);
  if (!root) return svg;
  const paperColour = parseCssColour(paper);
  const floor = (paperColour ? toHsl(paperColour)[2] : 0) + 0.1;
  const backdrop = [...root.getElementsByTagNameNS(SVG_NS, 'rect')].find((el) => el.hasAttribute('data-figure-backdrop')) ?? null;
  const backdropColour = parseCssColour(backdrop ? (backdrop.getAttribute('fill') ?? style_fill(backdrop)) : null);
  const alreadyDark = !!backdropColour && relativeLuminance(backdropColour) < 0.22;

  if (!alreadyDark) {
    for (const el of [root, ...root.getElementsByTagName('*')]) if (el !== backdrop) relight_element(el, floor);
  }
  if (backdrop) set_fill(backdrop, paper);
  fixLabelContrast(root, paper);
  return new XMLSerializer().serializeToString(root);
}

export { cleanSvgFigure };

// The names the lesson renderer and the surfaces code use for the same operations.
export const is_svg_fence = isSvgBlock;
export const is_image_prompt_tag = isPictureDescriptionBlock;
export const is_sandbox_tag = isSandboxBlock;
export const clean_model_svg = cleanSvgFigure;
export const recolour_svg_for_dark_paper = recolourSvgForDarkPaper;
export const parse_css_colour = parseCssColour;
export const contrast_ratio = contrastRatio;
