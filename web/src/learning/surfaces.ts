/**
 * Surfaces: the wallpaper behind the whole window and, region by region, how the panels sit on
 * it (opaque, a blurred translucent panel, or nothing). One `SurfaceConfig` per window, kept in
 * the settings file (per-window key) with a local mirror, by the same store as the reading
 * preferences; the window roots turn it into root attributes and custom properties.
 */
import { is_plain_object, MirroredSetting, use_cell } from '../model/settings_store';
import { current_window_mode, window_scoped_key } from '../model/window_mode';

export const SURFACE_REGIONS = [
  { id: 'sidebar', label: 'Library sidebar', selector: '.app-sidebar', panel: '--app-sidebar' },
  { id: 'tabstrip', label: 'Tab strip', selector: '.browser-tabs', panel: '--app-panel' },
  { id: 'lesson', label: 'Lesson column', selector: '.lesson-scroll', panel: '--app-panel' },
  // The lesson's "Study terms" panel carries the class the style sheet paints for this region.
  { id: 'terms', label: 'Study-terms rail', selector: '.terms-rail', panel: '--app-panel' },
  { id: 'sources', label: 'Sources rail', selector: '.sources-rail', panel: '--app-panel' },
  { id: 'composer', label: 'Composer', selector: '.app-form', panel: '--app-bg' },
] as const;

export type SurfaceRegion = (typeof SURFACE_REGIONS)[number]['id'];

export const SURFACE_TREATMENTS = [
  { id: 'solid', label: 'Solid', hint: 'Opaque panel colour. No wallpaper shows through.' },
  { id: 'translucent', label: 'Translucent', hint: 'Blurred wallpaper behind the panel colour.' },
  { id: 'transparent', label: 'Transparent', hint: 'Wallpaper only. Nothing painted over it.' },
] as const;

export type SurfaceTreatment = (typeof SURFACE_TREATMENTS)[number]['id'];

export interface RegionSurface {
  treatment: SurfaceTreatment;
  /** The share of the panel colour in a translucent panel, 0 to 1. */
  opacity: number;
}

export interface SurfaceConfig {
  wallpaper: string | null;
  wallpaperDim: number;
  regions: Record<SurfaceRegion, RegionSurface>;
}

/** The page event the settings' "Edit surfaces" sends; the learning window opens the editor. */
export const OPEN_SURFACE_EDITOR_EVENT = 'tessellon-open-surface-editor';

export const DEFAULT_OPACITY = 0.72;
export const DEFAULT_DIM = 0.25;

export function uniform_regions(treatment: SurfaceTreatment, opacity = DEFAULT_OPACITY): Record<SurfaceRegion, RegionSurface> {
  return Object.fromEntries(SURFACE_REGIONS.map((r) => [r.id, { treatment, opacity }])) as Record<SurfaceRegion, RegionSurface>;
}

export const SURFACE_PRESETS = [
  { id: 'solid', label: 'Solid', hint: 'No wallpaper shows through. The app as it looks without one.', regions: uniform_regions('solid') },
  {
    id: 'frosted',
    label: 'Frosted',
    hint: 'Every panel blurs the wallpaper behind it. Wallpaper everywhere, text still on glass.',
    regions: uniform_regions('translucent'),
  },
  {
    id: 'reading',
    label: 'Reading',
    hint: 'The lesson stays solid so long text is easy on the eye; the chrome around it goes to glass.',
    regions: { ...uniform_regions('translucent'), lesson: { treatment: 'solid', opacity: 1 } },
  },
  {
    id: 'showcase',
    label: 'Showcase',
    hint: 'Only the lesson keeps a panel. Everything else is wallpaper.',
    regions: { ...uniform_regions('transparent'), lesson: { treatment: 'translucent', opacity: 0.82 } },
  },
] as const satisfies ReadonlyArray<{ id: string; label: string; hint: string; regions: Record<SurfaceRegion, RegionSurface> }>;

export type SurfacePresetId = (typeof SURFACE_PRESETS)[number]['id'];

const clamp01 = (n: number): number => Math.min(1, Math.max(0, n));
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function normalise_surfaces(raw: unknown): SurfaceConfig {
  const r = is_plain_object(raw) ? raw : {};
  const stored = is_plain_object(r.regions) ? r.regions : {};
  const regions = {} as Record<SurfaceRegion, RegionSurface>;
  for (const { id } of SURFACE_REGIONS) {
    const entry = is_plain_object(stored[id]) ? stored[id] : {};
    const treatment = SURFACE_TREATMENTS.find((t) => t.id === entry.treatment)?.id ?? 'solid';
    regions[id] = { treatment, opacity: finite(entry.opacity) ? clamp01(entry.opacity) : DEFAULT_OPACITY };
  }
  return {
    wallpaper: typeof r.wallpaper === 'string' && r.wallpaper.startsWith('data:image/') ? r.wallpaper : null,
    wallpaperDim: finite(r.wallpaperDim) ? clamp01(r.wallpaperDim) : DEFAULT_DIM,
    regions,
  };
}

/** `--wallpaper-dim` and each region's `--surface-<id>-opacity`. */
export function surface_css_properties(config: SurfaceConfig): Record<string, string> {
  const properties: Record<string, string> = { '--wallpaper-dim': String(config.wallpaperDim) };
  for (const { id } of SURFACE_REGIONS) properties[`--surface-${id}-opacity`] = String(config.regions[id].opacity);
  return properties;
}

/** What the window roots write on the document element for a configuration. */
export function surface_style(config: SurfaceConfig): { wallpaper: boolean; regions: Record<string, string>; properties: Record<string, string> } {
  return {
    wallpaper: config.wallpaper !== null,
    regions: Object.fromEntries(SURFACE_REGIONS.map(({ id }) => [id, config.regions[id].treatment])),
    properties: {
      ...surface_css_properties(config),
      '--wallpaper-image': config.wallpaper === null ? 'none' : `url("${config.wallpaper}")`,
    },
  };
}

export function apply_surface_preset(config: SurfaceConfig, preset: SurfacePresetId): SurfaceConfig {
  const found = SURFACE_PRESETS.find((p) => p.id === preset);
  return found ? { ...config, regions: { ...found.regions } } : config;
}

export function every_region_solid(config: SurfaceConfig): boolean {
  return SURFACE_REGIONS.every(({ id }) => config.regions[id].treatment === 'solid');
}

/** A new wallpaper; when every region is solid the Frosted arrangement comes with it, so it is seen. */
export function with_wallpaper(config: SurfaceConfig, data_url: string | null): SurfaceConfig {
  if (data_url === null) return { ...config, wallpaper: null };
  return { ...(every_region_solid(config) ? apply_surface_preset(config, 'frosted') : config), wallpaper: data_url };
}

// ---- the store ----

export const SURFACES_KEY = 'surfaces';
export const SURFACES_MIRROR = 'quillmoor-surfaces';

const mode = current_window_mode();
const surfaces = new MirroredSetting<SurfaceConfig>({
  key: window_scoped_key(SURFACES_KEY, mode),
  mirror: window_scoped_key(SURFACES_MIRROR, mode),
  normalise: normalise_surfaces,
  write_missing: false,
  // A large wallpaper can pass the local-storage quota; the settings file keeps it anyway.
  mirror_fallback: (value) => ({ ...value, wallpaper: null }),
  // The editor saves on every slider movement; each value shows at once, the store takes the newest.
  coalesce_writes: true,
  ...(mode === 'main' ? {} : { shared: { key: SURFACES_KEY, mirror: SURFACES_MIRROR } }),
});

export function current_surfaces(): SurfaceConfig {
  return surfaces.cell.get();
}

export async function load_surfaces(): Promise<SurfaceConfig> {
  return (await surfaces.load()).value;
}

/** Publishes at once (the screen follows), then writes the settings file. */
export function save_surfaces(value: SurfaceConfig): Promise<SurfaceConfig> {
  return surfaces.save(value);
}

/** Changes the record as it is now (loading it first) and saves the result. */
export async function change_surfaces(change: (config: SurfaceConfig) => SurfaceConfig): Promise<SurfaceConfig> {
  if (!surfaces.loaded()) await surfaces.load();
  return surfaces.save(change(surfaces.cell.get()));
}

export function on_surfaces_change(listener: (value: SurfaceConfig) => void): () => void {
  return surfaces.cell.subscribe(listener);
}

export function use_surfaces(): SurfaceConfig {
  return use_cell(surfaces.cell, load_surfaces);
}
