/**
 * The wallpaper image and what lies under each region: turning a chosen file into a stored
 * JPEG data URL of bounded size, the average colour the wallpaper shows under a rectangle, the
 * text contrast a region's treatment gives over it, and where the regions are on screen.
 */
import { load_image } from '../pictures/load_image';
import { contrast_ratio, parse_css_colour } from '../pictures/svg_figure';
import { change_surfaces, SURFACE_REGIONS, with_wallpaper, type SurfaceConfig, type SurfaceRegion, type SurfaceTreatment } from './surfaces';

export const WALLPAPER_MAX_SIDE = 2560;
export const WALLPAPER_MAX_CHARS = 1_400_000;
const QUALITY_LADDER = [0.85, 0.72, 0.6, 0.48, 0.36];

export const WALLPAPER_TEXTS = {
  unreadable: 'That file could not be read.',
  notImage: 'That file could not be read as an image.',
  noCanvas: 'This system could not process the image.',
  tooDetailed: 'That image is too detailed to store. Try a smaller one.',
  unusable: 'That image could not be used.',
} as const;

export interface ProcessedWallpaper {
  dataUrl: string;
  width: number;
  height: number;
  bytes: number;
}

export type WallpaperResult = { ok: true; wallpaper: ProcessedWallpaper } | { ok: false; message: string };

function read_as_data_url(file: Blob): Promise<string | null> {
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : null);
    reader.onerror = () => resolve(null);
    reader.readAsDataURL(file);
  });
}

/** The picture, or null when it cannot be loaded. */
function load_image_or_null(src: string): Promise<HTMLImageElement | null> {
  return load_image(src).catch(() => null);
}

/** The longer side at most 2560 pixels (never enlarged), as a JPEG of at most 1,400,000 characters. */
export async function process_wallpaper_image(file: Blob): Promise<WallpaperResult> {
  const source = await read_as_data_url(file);
  if (source === null) return { ok: false, message: WALLPAPER_TEXTS.unreadable };
  const image = await load_image_or_null(source);
  if (!image || !image.naturalWidth || !image.naturalHeight) return { ok: false, message: WALLPAPER_TEXTS.notImage };
  const factor = Math.min(1, WALLPAPER_MAX_SIDE / Math.max(image.naturalWidth, image.naturalHeight));
  const width = Math.max(1, Math.round(image.naturalWidth * factor));
  const height = Math.max(1, Math.round(image.naturalHeight * factor));
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context) return { ok: false, message: WALLPAPER_TEXTS.noCanvas };
  context.drawImage(image, 0, 0, width, height);
  for (const quality of QUALITY_LADDER) {
    const dataUrl = canvas.toDataURL('image/jpeg', quality);
    if (dataUrl.length <= WALLPAPER_MAX_CHARS) return { ok: true, wallpaper: { dataUrl, width, height, bytes: dataUrl.length } };
  }
  return { ok: false, message: WALLPAPER_TEXTS.tooDetailed };
}

export type WallpaperChoice =
  | { ok: true; config: SurfaceConfig; wallpaper: ProcessedWallpaper; /** The Frosted arrangement came with it. */ frosted: boolean }
  | { ok: false; message: string };

/**
 * The one way to choose a wallpaper (the settings pickers, the automation entry): the file is
 * processed, set, and when every region is solid the Frosted arrangement comes with it. A
 * refused file leaves the configuration as it was; the result carries the message to show.
 */
export async function choose_wallpaper(file: Blob): Promise<WallpaperChoice> {
  let processed: WallpaperResult;
  try {
    processed = await process_wallpaper_image(file);
  } catch {
    return { ok: false, message: WALLPAPER_TEXTS.unusable };
  }
  if (!processed.ok) return processed;
  const { wallpaper } = processed;
  let frosted = false;
  const config = await change_surfaces((current) => {
    const next = with_wallpaper(current, wallpaper.dataUrl);
    frosted = next.regions !== current.regions;
    return next;
  });
  return { ok: true, config, wallpaper, frosted };
}

/** Removes the wallpaper; the regions and the dim stay. */
export function remove_wallpaper(): Promise<SurfaceConfig> {
  return change_surfaces((config) => with_wallpaper(config, null));
}

// ---- what lies under a region ----

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export interface ScreenRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

let last_decoded: { src: string; image: Promise<HTMLImageElement | null> } | null = null;

/** The editor samples the same wallpaper again on every change; it is decoded once. */
function decoded_wallpaper(src: string): Promise<HTMLImageElement | null> {
  if (last_decoded?.src !== src) last_decoded = { src, image: load_image_or_null(src) };
  return last_decoded.image;
}

/**
 * The average colour the wallpaper shows under a rectangle of the window, veiled by the dim,
 * placed as the style sheet places it (centred, scaled to cover); null when it cannot be read.
 */
export async function sample_wallpaper_under(
  wallpaper: string | null,
  rect: ScreenRect,
  viewport: { width: number; height: number },
  dim: number,
): Promise<Rgb | null> {
  if (!wallpaper || !(rect.width > 0) || !(rect.height > 0)) return null;
  const image = await decoded_wallpaper(wallpaper);
  if (!image || !image.naturalWidth || !image.naturalHeight) return null;
  const iw = image.naturalWidth;
  const ih = image.naturalHeight;
  const s = Math.max(viewport.width / iw, viewport.height / ih);
  const ox = (viewport.width - iw * s) / 2;
  const oy = (viewport.height - ih * s) / 2;
  const left = Math.min(iw - 1, Math.max(0, (rect.left - ox) / s));
  const top = Math.min(ih - 1, Math.max(0, (rect.top - oy) / s));
  const width = Math.min(iw - left, Math.max(1, rect.width / s));
  const height = Math.min(ih - top, Math.max(1, rect.height / s));
  const canvas = document.createElement('canvas');
  canvas.width = 1;
  canvas.height = 1;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) return null;
  context.drawImage(image, left, top, width, height, 0, 0, 1, 1);
  const [r, g, b] = context.getImageData(0, 0, 1, 1).data;
  const q = Math.min(1, Math.max(0, dim));
  return { r: Math.round(r! * (1 - q)), g: Math.round(g! * (1 - q)), b: Math.round(b! * (1 - q)) };
}

export function blend_colours(top: Rgb, behind: Rgb, opacity: number): Rgb {
  const o = Math.min(1, Math.max(0, opacity));
  const mix = (a: number, b: number): number => Math.round(a * o + b * (1 - o));
  return { r: mix(top.r, behind.r), g: mix(top.g, behind.g), b: mix(top.b, behind.b) };
}

export const READABLE_RATIO = 4.5;

export interface ContrastReading {
  ratio: number;
  passes: boolean;
  /** The lowest panel opacity, in steps of 0.05, at which the text passes; null when none does. */
  fixOpacity: number | null;
}

export function check_region_contrast(
  text: string,
  panel: string,
  behind: Rgb,
  treatment: SurfaceTreatment,
  opacity: number,
): ContrastReading | null {
  const text_colour = parse_css_colour(text);
  const panel_colour = parse_css_colour(panel);
  if (!text_colour || !panel_colour) return null;
  const ratio_at = (o: number): number => contrast_ratio(text_colour, blend_colours(panel_colour, behind, o));
  const effective = treatment === 'solid' ? 1 : treatment === 'transparent' ? 0 : opacity;
  const ratio = ratio_at(effective);
  let fixOpacity: number | null = null;
  for (let k = 0; k <= 20; k += 1) {
    if (ratio_at(k / 20) >= READABLE_RATIO) {
      fixOpacity = k / 20;
      break;
    }
  }
  return { ratio, passes: ratio >= READABLE_RATIO, fixOpacity };
}

/** The trimmed computed value of a custom property on the document element. */
export function read_root_property(name: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

export interface PlacedRegion {
  id: SurfaceRegion;
  label: string;
  rect: ScreenRect;
}

/** The regions on screen now: the first element of each, at least 8 pixels each way. */
export function measure_regions(root: ParentNode = document): PlacedRegion[] {
  const placed: PlacedRegion[] = [];
  for (const region of SURFACE_REGIONS) {
    const element = root.querySelector(region.selector);
    if (!element) continue;
    const box = element.getBoundingClientRect();
    if (box.width < 8 || box.height < 8) continue;
    placed.push({ id: region.id, label: region.label, rect: { left: box.left, top: box.top, width: box.width, height: box.height } });
  }
  return placed;
}
