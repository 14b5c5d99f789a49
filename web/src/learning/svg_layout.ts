// Checking the layout of a model-written SVG figure from its text: where its labels
// sit, whether they collide or run outside the view box, and growing the view box for
// labels that run past the right or bottom edge. The drawing has been through the
// cleaner, so its attributes are written with double quotes.

export interface TextBox {
  left: number;
  right: number;
  y: number;
  height: number;
}

const CHARACTER_WIDTH = 0.52;
const DEFAULT_FONT_SIZE = 12;

export function svg_view_box(svg: string): { width: number; height: number } | null {
  const m = /\sviewBox="([\d.\-\s]*)"/.exec(svg);
  if (!m) return null;
  const numbers = m[1].trim().split(/\s+/).map(Number);
  const [width, height] = [numbers[2], numbers[3]];
  return width > 0 && height > 0 ? { width, height } : null;
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

function label_of(content: string): string {
  return content
    .replace(/<[^>]*>/g, '')
    .replace(/&(?:#(\d+)|#x([0-9a-f]+)|([a-z]+));/gi, (whole, dec?: string, hex?: string, name?: string) => {
      if (dec) return String.fromCodePoint(Number(dec));
      if (hex) return String.fromCodePoint(parseInt(hex, 16));
      return ENTITIES[name!.toLowerCase()] ?? whole;
    })
    .replace(/\s+/g, ' ')
    .trim();
}

const TEXT_ELEMENT = /<text\b([^>]*)>([\s\S]*?)<\/text\s*>/gi;

export function svg_text_labels(svg: string): string[] {
  return [...svg.matchAll(TEXT_ELEMENT)].map((m) => label_of(m[2])).filter((label) => label !== '');
}

const position = (attrs: string, name: string) => {
  const m = new RegExp(`(?:^|\\s)${name}="([\\d.\\-]+)"`).exec(attrs);
  return m ? Number(m[1]) : null;
};

export function svg_text_boxes(svg: string): TextBox[] {
  const boxes: TextBox[] = [];
  for (const m of svg.matchAll(TEXT_ELEMENT)) {
    const label = label_of(m[2]);
    if (!label) continue;
    const x = position(m[1], 'x');
    const y = position(m[1], 'y');
    if (x === null || y === null || Number.isNaN(x) || Number.isNaN(y)) continue;
    const size = /font-size\s*[:=]\s*["']?\s*([\d.]+)/.exec(m[1]);
    const fontSize = size ? Number(size[1]) : DEFAULT_FONT_SIZE;
    const width = label.length * fontSize * CHARACTER_WIDTH;
    const anchor = /text-anchor\s*[:=]\s*["']?\s*(middle|end|start)/.exec(m[1])?.[1] ?? 'start';
    const left = anchor === 'middle' ? x - width / 2 : anchor === 'end' ? x - width : x;
    boxes.push({ left, right: left + width, y, height: fontSize });
  }
  return boxes;
}

export type LayoutIssue = 'no-viewbox' | 'no-text' | 'overlapping-text' | 'text-outside';

export function svg_layout_issues(svg: string): LayoutIssue[] {
  const issues: LayoutIssue[] = [];
  const box = svg_view_box(svg);
  if (!box) issues.push('no-viewbox');
  const texts = svg_text_boxes(svg);
  if (!texts.length) {
    issues.push('no-text');
    return issues;
  }
  const overlapping = texts.some((a, i) =>
    texts
      .slice(i + 1)
      .some(
        (b) => Math.abs(a.y - b.y) < 0.9 * Math.max(a.height, b.height) && a.left < b.right - 10 && b.left < a.right - 10,
      ),
  );
  if (overlapping) issues.push('overlapping-text');
  if (box && texts.some((t) => t.left < -4 || t.y < -4 || t.right > box.width + 4 || t.y > box.height + 4)) {
    issues.push('text-outside');
  }
  return issues;
}

export function fit_view_box_to_text(svg: string): string {
  const box = svg_view_box(svg);
  if (!box) return svg;
  const texts = svg_text_boxes(svg);
  const neededWidth = Math.max(box.width, ...texts.map((t) => t.right + 8));
  const neededHeight = Math.max(box.height, ...texts.map((t) => t.y + 6));
  if (neededWidth - box.width <= 4 && neededHeight - box.height <= 4) return svg;
  const W = Math.ceil(neededWidth);
  const H = Math.ceil(neededHeight);
  let fitted = svg.replace(
    /(\sviewBox=")\s*(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s*"/,
    (_, lead: string, x: string, y: string) => `${lead}${x} ${y} ${W} ${H}"`,
  );
  // The backdrop grows with the drawing.
  fitted = fitted.replace(/<rect\b[^>]*>/g, (tag) => {
    const at = (name: string) => new RegExp(`\\s${name}="([^"]*)"`).exec(tag)?.[1];
    const zeroOrAbsent = (v: string | undefined) => v === undefined || Number(v) === 0;
    if (!zeroOrAbsent(at('x')) || !zeroOrAbsent(at('y'))) return tag;
    if (Number(at('width')) !== box.width || Number(at('height')) !== box.height) return tag;
    return tag.replace(/(\swidth=")[^"]*"/, `$1${W}"`).replace(/(\sheight=")[^"]*"/, `$1${H}"`);
  });
  return fitted;
}
