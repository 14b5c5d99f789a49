// Model-written SVG figures: sorting fences into figures, picture descriptions and
// sandboxes, cleaning a figure so that nothing in it can run or load anything, and
// remapping its colours for a theme that draws figures on dark paper.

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

// ---- tag-level text surgery (the figure is serialised text) ----

const ATTR_VALUE = (name: string) => new RegExp(`(\\s${name}\\s*=\\s*)("([^"]*)"|'([^']*)')`, 'i');

function attr(tag: string, name: string): string | null {
  const m = ATTR_VALUE(name).exec(tag);
  return m ? (m[3] ?? m[4] ?? '') : null;
}

function setAttr(tag: string, name: string, value: string): string {
  const pattern = ATTR_VALUE(name);
  if (pattern.test(tag)) return tag.replace(pattern, (_, lead: string) => `${lead}"${value}"`);
  return tag.replace(/^<([^\s/>]+)/, `<$1 ${name}="${value}"`);
}

const tagName = (tag: string) => /^<\/?\s*([^\s/>]+)/.exec(tag)?.[1].toLowerCase() ?? '';

const COLOUR_ATTRS = ['fill', 'stroke', 'stop-color', 'flood-color', 'lighting-color', 'color'];
const COLOUR_PROPS = /(^|[;{\s])(fill|stroke|stop-color|flood-color|lighting-color|color|background|background-color)(\s*:\s*)([^;}"']+)/gi;

function relightCss(css: string, floor: number): string {
  return css.replace(COLOUR_PROPS, (_, lead: string, name: string, colon: string, value: string) => {
    const trimmed = value.trim();
    const tail = value.slice(value.indexOf(trimmed) + trimmed.length);
    return `${lead}${name}${colon}${relight(trimmed, floor)}${tail}`;
  });
}

function relightTag(tag: string, floor: number): string {
  let out = tag;
  for (const name of COLOUR_ATTRS) {
    const value = attr(out, name);
    if (value !== null) out = setAttr(out, name, relight(value, floor));
  }
  const style = attr(out, 'style');
  if (style !== null) out = setAttr(out, 'style', relightCss(style, floor));
  return out;
}

function styleFill(tag: string): string | null {
  const style = attr(tag, 'style');
  const m = style === null ? null : /(?:^|;)\s*fill\s*:\s*([^;]+)/i.exec(style);
  return m ? m[1].trim() : null;
}

/** Replaces the fill attribute, else the fill inside the style attribute, else adds a fill attribute. */
function setFill(tag: string, colour: string): string {
  if (attr(tag, 'fill') !== null) return setAttr(tag, 'fill', colour);
  const style = attr(tag, 'style');
  if (style !== null && /(?:^|;)\s*fill\s*:/i.test(style)) {
    return setAttr(tag, 'style', style.replace(/((?:^|;)\s*fill\s*:\s*)[^;]+/i, `$1${colour}`));
  }
  return tag.replace(/^<([^\s/>]+)/, `<$1 fill="${colour}"`);
}

const firstNumber = (value: string | null) => {
  const m = value === null ? null : /-?(?:\d+\.?\d*|\.\d+)/.exec(value);
  return m ? Number(m[0]) : 0;
};

function translateOf(tag: string): [number, number] {
  const transform = attr(tag, 'transform');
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
function fixLabelContrast(svg: string, paper: string): string {
  const offsets: [number, number][] = [[0, 0]];
  const fills: (string | null)[] = [null];
  const boxes: Box[] = [];
  return svg.replace(/<[^>]+>/g, (tag) => {
    if (tag.startsWith('<!') || tag.startsWith('<?')) return tag;
    if (tag.startsWith('</')) {
      if (offsets.length > 1) {
        offsets.pop();
        fills.pop();
      }
      return tag;
    }
    const name = tagName(tag);
    const [px, py] = offsets[offsets.length - 1];
    const [tx, ty] = translateOf(tag);
    const [ox, oy] = [px + tx, py + ty];
    const ownFill = attr(tag, 'fill') ?? styleFill(tag);
    const fill = ownFill ?? fills[fills.length - 1];
    let out = tag;
    if (name === 'rect' && ownFill && !/^(none|transparent)$/i.test(ownFill.trim()) && !/^url\(/i.test(ownFill.trim())) {
      // A percentage leaves that side of the box unbounded.
      const at = (n: string, offset: number) => {
        const v = attr(tag, n);
        return v !== null && v.includes('%') ? -Infinity : firstNumber(v) + offset;
      };
      const extent = (n: string) => {
        const v = attr(tag, n);
        return v !== null && v.includes('%') ? Infinity : firstNumber(v);
      };
      boxes.push({ x: at('x', ox), y: at('y', oy), width: extent('width'), height: extent('height'), fill: ownFill });
    } else if (name === 'text') {
      const ax = firstNumber(attr(tag, 'x')) + ox;
      const ay = firstNumber(attr(tag, 'y')) + oy;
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
        out = setFill(tag, dark > light ? DARK_LABEL : LIGHT_LABEL);
      }
    }
    if (!tag.endsWith('/>')) {
      offsets.push([ox, oy]);
      fills.push(attr(out, 'fill') ?? styleFill(out) ?? fill);
    }
    return out;
  });
}

export function recolourSvgForDarkPaper(svg: string, paper: string): string {
  const paperColour = parseCssColour(paper);
  const floor = (paperColour ? toHsl(paperColour)[2] : 0) + 0.1;
  const backdrop = /<rect\b[^>]*\sdata-figure-backdrop\b[^>]*>/i.exec(svg);
  const backdropFill = backdrop ? attr(backdrop[0], 'fill') ?? styleFill(backdrop[0]) : null;
  const backdropColour = parseCssColour(backdropFill);
  const alreadyDark = !!backdropColour && relativeLuminance(backdropColour) < 0.22;

  let out = svg;
  if (!alreadyDark) {
    let styleDepth = 0;
    out = out.replace(/<[^>]+>|[^<]+/g, (piece, at: number) => {
      if (piece.startsWith('<')) {
        const name = tagName(piece);
        if (name === 'style') styleDepth += piece.startsWith('</') ? -1 : piece.endsWith('/>') ? 0 : 1;
        if (piece.startsWith('</') || piece.startsWith('<!') || piece.startsWith('<?')) return piece;
        if (backdrop && at === backdrop.index) return piece;
        return relightTag(piece, floor);
      }
      return styleDepth > 0 ? relightCss(piece, floor) : piece;
    });
  }
  if (backdrop) {
    const start = out.search(/<rect\b[^>]*\sdata-figure-backdrop\b[^>]*>/i);
    const tag = /<rect\b[^>]*\sdata-figure-backdrop\b[^>]*>/i.exec(out)![0];
    out = out.slice(0, start) + setFill(tag, paper) + out.slice(start + tag.length);
  }
  return fixLabelContrast(out, paper);
}

// ---- cleaning ----

const SVG_NS = 'http://www.w3.org/2000/svg';
const REMOVED = new Set(['script', 'foreignobject', 'iframe', 'object', 'embed', 'link', 'style', 'handler']);
const ENTITY_OR_AMP = /&(?![a-zA-Z][a-zA-Z0-9]*;|#\d+;|#[xX][0-9a-fA-F]+;)/g;

// URL parsers drop ASCII white space and control characters, so "java&#9;script:" still runs.
const squeezed = (value: string) => value.replace(/[\u0000-\u0020]/g, '').toLowerCase();
const runsScript = (value: string) => squeezed(value).includes('javascript:');

// Nothing in a figure may load anything: only references into the figure itself (and
// inline pictures) survive; links keep their address, since following one is a click.
const LOCAL_REFERENCE = /^(?:#|data:image\/(?:png|jpe?g|gif|webp);)/;
const URL_REFERENCE = /url\(\s*(['"]?)\s*([^)'"]*)/gi;
const loadsFromOutside = (value: string) =>
  [...value.matchAll(URL_REFERENCE)].some((m) => !squeezed(m[2]).startsWith('#'));

function dropOutsideLoads(el: Element): void {
  const name = el.localName.toLowerCase();
  if ((name === 'animate' || name === 'set') && /href$/i.test(el.getAttribute('attributeName') ?? '')) {
    el.remove();
    return;
  }
  for (const a of [...el.attributes]) {
    const local = a.localName.toLowerCase();
    if (local === 'href' && name !== 'a' && !LOCAL_REFERENCE.test(squeezed(a.value))) el.removeAttributeNode(a);
    else if (local === 'style') {
      const kept = a.value
        .split(';')
        .filter((declaration) => !loadsFromOutside(declaration))
        .join(';');
      if (kept.trim()) el.setAttribute(a.name, kept);
      else el.removeAttributeNode(a);
    } else if (loadsFromOutside(a.value)) el.removeAttributeNode(a);
  }
}

const realFill = (value: string | null) => !!value && !/^(none|transparent)$/i.test(value.trim());
const atOrBeforeOrigin = (value: string | null) => value === null || value.trim() === '' || parseFloat(value) <= 0;

export function cleanSvgFigure(text: string | null | undefined): string | null {
  const trimmed = (text ?? '').trim();
  let markup: string;
  if (/^<svg/i.test(trimmed)) markup = trimmed;
  else {
    const start = trimmed.search(/<svg/i);
    const end = trimmed.toLowerCase().lastIndexOf('</svg>');
    if (start < 0 || end < start) return null;
    markup = trimmed.slice(start, end + '</svg>'.length);
  }
  markup = markup.replace(ENTITY_OR_AMP, '&amp;');
  // The namespace goes on before parsing, so that every element of the drawing is SVG.
  markup = markup.replace(/^<svg\b([^>]*)>/i, (open: string, attrs: string) =>
    /\sxmlns\s*=/.test(attrs) ? open : `<svg xmlns="${SVG_NS}"${open.slice(4)}`,
  );

  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(markup, 'image/svg+xml');
  } catch {
    return null;
  }
  if (doc.getElementsByTagName('parsererror').length > 0) return null;
  const root = doc.documentElement;
  if (!root || root.localName !== 'svg') return null;

  for (const el of [...root.getElementsByTagName('*')]) {
    if (REMOVED.has(el.localName.toLowerCase())) el.remove();
  }
  for (const el of [root, ...root.getElementsByTagName('*')]) {
    for (const a of [...el.attributes]) {
      if (a.localName.toLowerCase().startsWith('on') || runsScript(a.value)) el.removeAttributeNode(a);
    }
    if (el.isConnected || el === root) dropOutsideLoads(el);
  }
  if (!root.getAttribute('xmlns') && root.namespaceURI !== SVG_NS) root.setAttribute('xmlns', SVG_NS);

  const first = root.firstElementChild;
  const firstFill = first ? (first.getAttribute('fill') ?? /(?:^|;)\s*fill\s*:\s*([^;]+)/i.exec(first.getAttribute('style') ?? '')?.[1] ?? null) : null;
  if (
    first &&
    first.localName === 'rect' &&
    realFill(firstFill) &&
    atOrBeforeOrigin(first.getAttribute('x')) &&
    atOrBeforeOrigin(first.getAttribute('y'))
  ) {
    first.setAttribute('data-figure-backdrop', '');
  } else {
    const rect = doc.createElementNS(root.namespaceURI ?? SVG_NS, 'rect');
    rect.setAttribute('x', '0');
    rect.setAttribute('y', '0');
    rect.setAttribute('width', '100%');
    rect.setAttribute('height', '100%');
    rect.setAttribute('fill', '#ffffff');
    rect.setAttribute('data-figure-backdrop', '');
    root.insertBefore(rect, root.firstChild);
  }
  return new XMLSerializer().serializeToString(root);
}

// The names the lesson renderer and the surfaces code use for the same operations.
export const is_svg_fence = isSvgBlock;
export const is_image_prompt_tag = isPictureDescriptionBlock;
export const is_sandbox_tag = isSandboxBlock;
export const clean_model_svg = cleanSvgFigure;
export const recolour_svg_for_dark_paper = recolourSvgForDarkPaper;
export const parse_css_colour = parseCssColour;
export const contrast_ratio = contrastRatio;
