// Marking up a picture: the question put to a vision model about where things are, reading its
// regions back, the mark style a request asks for, and drawing the marks on the picture. The
// model only says where; the app draws, so a thing it cannot find is never guessed at.

import { load_image } from './load_image';

export interface Region {
  label: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface MarkStyle {
  colour: string;
  shape: 'circle' | 'box' | 'arrow';
  /** Line weight as a fraction of the picture's shorter side. */
  weight: number;
}

export const REGION_SYSTEM = 'You locate things in images and reply with JSON only.';

const EXAMPLE = '{"found": true, "regions": [{"label": "short name", "x": 0.0, "y": 0.0, "width": 0.0, "height": 0.0}]}';
const NOT_FOUND = '{"found": false, "regions": []}';

export function regionPrompt(request: string): string {
  return [
    `Find what this request refers to: "${request}"`,
    '',
    'Reply with JSON only, no prose and no code fence:',
    EXAMPLE,
    '',
    'x and y are the top-left corner as fractions of the image width and height, from 0 to 1.',
    'width and height are also fractions. Use one region per distinct thing asked for.',
    `If you cannot see what was asked for, reply ${NOT_FOUND} — do not guess.`,
  ].join('\n');
}

const fraction = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;

export function parseRegions(answer: string): Region[] {
  const start = answer.indexOf('{');
  const end = answer.lastIndexOf('}');
  if (start < 0 || end < start) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(answer.slice(start, end + 1));
  } catch {
    return [];
  }
  const body = typeof parsed === 'object' && parsed !== null ? (parsed as Record<string, unknown>) : {};
  if (body.found === false || !Array.isArray(body.regions)) return [];
  return body.regions
    .map((item): Region => {
      const r = typeof item === 'object' && item !== null ? (item as Record<string, unknown>) : {};
      return {
        label: typeof r.label === 'string' ? r.label.slice(0, 60) : '',
        x: fraction(r.x),
        y: fraction(r.y),
        width: fraction(r.width),
        height: fraction(r.height),
      };
    })
    .filter((r) => r.width > 0.01 && r.height > 0.01 && !(r.width > 0.97 && r.height > 0.97));
}

export const MARK_COLOURS: ReadonlyArray<readonly [string, string]> = [
  ['red', '#ef4444'],
  ['orange', '#f97316'],
  ['yellow', '#eab308'],
  ['green', '#22c55e'],
  ['blue', '#3b82f6'],
  ['purple', '#a855f7'],
  ['pink', '#ec4899'],
  ['white', '#ffffff'],
  ['black', '#111111'],
];

export function markStyleFromRequest(request: string): MarkStyle {
  const lower = request.toLowerCase();
  const colour = MARK_COLOURS.find(([word]) => lower.includes(word))?.[1] ?? '#ef4444';
  const shape = lower.includes('arrow') ? 'arrow' : /box|square|rectangle/.test(lower) ? 'box' : 'circle';
  return { colour, shape, weight: 0.006 };
}

function label_ink(colour: string): string {
  const m = /^#([0-9a-f]{6})$/i.exec(colour);
  if (!m) return '#ffffff';
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16));
  return (299 * r + 587 * g + 114 * b) / 1000 > 150 ? '#111111' : '#ffffff';
}

/** Draws the marks on a 2D context already holding the picture at its natural size. */
export function paintMarks(context: CanvasRenderingContext2D, width: number, height: number, regions: readonly Region[], style: MarkStyle): void {
  const s = Math.min(width, height);
  const w = Math.max(2, s * style.weight);
  const font = Math.max(12, s * 0.028);
  context.lineWidth = w;
  context.lineJoin = 'round';
  context.strokeStyle = style.colour;
  context.fillStyle = style.colour;
  context.font = `${font}px sans-serif`;
  for (const region of regions) {
    const left = region.x * width;
    const top = region.y * height;
    const rw = region.width * width;
    const rh = region.height * height;
    if (style.shape === 'box') {
      context.strokeRect(left, top, rw, rh);
    } else if (style.shape === 'arrow') {
      const cx = left + rw / 2;
      const cy = top + rh / 2;
      const r = 0.16 * s;
      context.beginPath();
      context.moveTo(cx - 0.7 * r, cy - 0.7 * r);
      context.lineTo(cx, cy);
      context.stroke();
      context.beginPath();
      context.moveTo(cx, cy);
      context.lineTo(cx - 4 * w, cy - 1.6 * w);
      context.lineTo(cx - 1.6 * w, cy - 4 * w);
      context.closePath();
      context.fill();
    } else {
      context.beginPath();
      context.ellipse(left + rw / 2, top + rh / 2, rw / 2, rh / 2, 0, 0, Math.PI * 2);
      context.stroke();
    }
    if (region.label) {
      const h = 1.4 * font;
      const box_top = Math.max(0, top - h - w);
      context.fillStyle = style.colour;
      context.fillRect(left, box_top, context.measureText(region.label).width + 3 * w, h);
      context.fillStyle = label_ink(style.colour);
      context.fillText(region.label, left + 1.5 * w, box_top + 0.72 * h);
      context.fillStyle = style.colour;
    }
  }
}

/** The picture loaded and drawn on a canvas of its natural size. */
async function picture_canvas(src: string): Promise<{ canvas: HTMLCanvasElement; context: CanvasRenderingContext2D }> {
  const image = await load_image(src, { cross_origin: !src.startsWith('data:') });
  const canvas = document.createElement('canvas');
  canvas.width = image.naturalWidth;
  canvas.height = image.naturalHeight;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('This system could not draw on the image.');
  context.drawImage(image, 0, 0);
  return { canvas, context };
}

/** The picture with its marks, as a PNG data URL; the error is one sentence for the editor. */
export async function drawMarks(src: string, regions: readonly Region[], style: MarkStyle): Promise<string> {
  const { canvas, context } = await picture_canvas(src);
  paintMarks(context, canvas.width, canvas.height, regions, style);
  return canvas.toDataURL('image/png');
}

/**
 * The picture as picture data for a vision model: a data URL as it is, a web photograph read
 * across origins into a canvas (a photograph whose site does not allow that cannot be marked up).
 */
export async function pictureAsData(src: string): Promise<string> {
  if (src.startsWith('data:')) return src;
  const { canvas } = await picture_canvas(src);
  try {
    return canvas.toDataURL('image/png');
  } catch {
    throw new Error('That image could not be opened.');
  }
}
