/**
 * The surface editor: a full-window overlay that outlines each region on screen, lets the
 * learner pick its treatment and opacity, warns where text over the wallpaper would be
 * unreadable and offers the opacity that fixes it. Every change goes out at once.
 */
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { apply_surface_preset, SURFACE_PRESETS, SURFACE_REGIONS, SURFACE_TREATMENTS, type SurfaceConfig, type SurfaceRegion } from './surfaces';
import { check_region_contrast, measure_regions, read_root_property, READABLE_RATIO, sample_wallpaper_under, type ContrastReading, type PlacedRegion, type Rgb } from './wallpaper';
import { trap_focus } from './trap_focus';

export interface SurfaceEditorProps {
  config: SurfaceConfig;
  onChange(config: SurfaceConfig): void;
  onClose(): void;
}

const percent = (n: number): number => Math.round(n * 100);

/** "Not on screen right now: …" for the regions without a place, or empty text. */
export function missing_regions_note(placed: readonly PlacedRegion[]): string {
  const missing = SURFACE_REGIONS.filter((r) => !placed.some((p) => p.id === r.id)).map((r) => r.label);
  if (missing.length === 0) return '';
  return `Not on screen right now: ${missing.join(', ')}. Open a lesson to place ${missing.length === 1 ? 'it' : 'them'}.`;
}

export function unreadable_note(count: number): string {
  if (count === 0) return '';
  return `${count === 1 ? 'One region is' : `${count} regions are`} currently unreadable. They are outlined in red.`;
}

const same_places = (a: readonly PlacedRegion[], b: readonly PlacedRegion[]): boolean =>
  a.length === b.length &&
  a.every((p, i) => {
    const q = b[i]!;
    return p.id === q.id && p.rect.left === q.rect.left && p.rect.top === q.rect.top && p.rect.width === q.rect.width && p.rect.height === q.rect.height;
  });

function use_placed_regions(config: SurfaceConfig): PlacedRegion[] {
  const [placed, set_placed] = useState<PlacedRegion[]>(() => measure_regions());
  useLayoutEffect(() => {
    // Regions that did not move keep their places, so the wallpaper is not sampled again.
    const measure = (): void => {
      const next = measure_regions();
      set_placed((now) => (same_places(now, next) ? now : next));
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [config]);
  return placed;
}

function use_samples(config: SurfaceConfig, placed: readonly PlacedRegion[]): Partial<Record<SurfaceRegion, Rgb>> {
  const [samples, set_samples] = useState<Partial<Record<SurfaceRegion, Rgb>>>({});
  useEffect(() => {
    let live = true;
    const { wallpaper, wallpaperDim } = config;
    if (!wallpaper || placed.length === 0) {
      set_samples({});
      return;
    }
    const viewport = { width: window.innerWidth, height: window.innerHeight };
    void Promise.all(placed.map((p) => sample_wallpaper_under(wallpaper, p.rect, viewport, wallpaperDim).catch(() => null))).then((found) => {
      // A newer measurement, wallpaper or dim has taken over.
      if (!live) return;
      const next: Partial<Record<SurfaceRegion, Rgb>> = {};
      found.forEach((rgb, i) => {
        if (rgb) next[placed[i]!.id] = rgb;
      });
      set_samples(next);
    });
    return () => {
      live = false;
    };
  }, [config.wallpaper, config.wallpaperDim, placed]);
  return samples;
}

export function SurfaceEditor({ config, onChange, onClose }: SurfaceEditorProps) {
  const placed = use_placed_regions(config);
  const samples = use_samples(config, placed);
  const [selected, set_selected] = useState<SurfaceRegion | null>(null);
  const panel = useRef<HTMLDivElement | null>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const on_key = (event: KeyboardEvent): void => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopImmediatePropagation();
      close.current();
    };
    window.addEventListener('keydown', on_key, true);
    const off_trap = panel.current ? trap_focus(panel.current) : () => {};
    return () => {
      window.removeEventListener('keydown', on_key, true);
      off_trap();
    };
  }, []);

  const text_colour = read_root_property('--app-body') || '#e2e8f0';
  const readings: Partial<Record<SurfaceRegion, ContrastReading>> = {};
  for (const region of SURFACE_REGIONS) {
    const behind = samples[region.id];
    if (!behind) continue;
    const { treatment, opacity } = config.regions[region.id];
    const reading = check_region_contrast(text_colour, read_root_property(region.panel) || '#0b1220', behind, treatment, opacity);
    if (reading) readings[region.id] = reading;
  }
  const failing = SURFACE_REGIONS.filter((r) => readings[r.id] && !readings[r.id]!.passes).length;

  const set_region = (id: SurfaceRegion, change: Partial<SurfaceConfig['regions'][SurfaceRegion]>): void =>
    onChange({ ...config, regions: { ...config.regions, [id]: { ...config.regions[id], ...change } } });

  const region = selected ? SURFACE_REGIONS.find((r) => r.id === selected)! : null;
  const surface = selected ? config.regions[selected] : null;
  const reading = selected ? readings[selected] : undefined;
  const missing = missing_regions_note(placed);
  const unreadable = unreadable_note(failing);

  return createPortal(
    <div className="surface-editor" role="dialog" aria-modal="true" aria-label="Surface editor">
      {placed.map((p) => {
        const bad = readings[p.id] !== undefined && !readings[p.id]!.passes;
        const classes = ['surface-outline', selected === p.id ? 'is-selected' : '', bad ? 'is-unreadable' : ''].filter(Boolean).join(' ');
        return (
          <button
            key={p.id}
            type="button"
            className={classes}
            data-region={p.id}
            style={{ left: p.rect.left, top: p.rect.top, width: p.rect.width, height: p.rect.height }}
            onClick={() => set_selected(p.id)}
          >
            <span className="surface-outline-tag">
              {p.label} · {config.regions[p.id].treatment.toLowerCase()}
              {bad && ' · unreadable'}
            </span>
          </button>
        );
      })}
      <div ref={panel} className="surface-editor-panel">
        <p className="surface-editor-heading">Surface editor</p>
        <h2 className="surface-editor-title">{region ? region.label : 'Pick a region'}</h2>
        <button type="button" className="app-btn-primary" onClick={onClose}>
          Done
        </button>
        {!config.wallpaper && (
          <p className="surface-editor-note">
            No wallpaper yet. Regions still take their treatment, but there is nothing behind them to show — add an image under Wallpaper in Settings → General first.
          </p>
        )}
        {region && surface ? (
          <>
            <div role="radiogroup" aria-label="Treatment" className="surface-editor-treatments">
              {SURFACE_TREATMENTS.map((t) => (
                <label key={t.id} className="surface-editor-treatment">
                  <input type="radio" name="surface-treatment" checked={surface.treatment === t.id} onChange={() => set_region(region.id, { treatment: t.id })} />
                  <span>{t.label}</span> <span className="surface-editor-hint">{t.hint}</span>
                </label>
              ))}
            </div>
            {surface.treatment === 'translucent' && (
              <label className="surface-editor-opacity">
                Panel opacity {percent(surface.opacity)}%
                <input
                  type="range"
                  aria-label="Panel opacity"
                  min={0}
                  max={100}
                  value={percent(surface.opacity)}
                  onChange={(e) => set_region(region.id, { opacity: Number(e.currentTarget.value) / 100 })}
                />
              </label>
            )}
            {reading && (
              <p className={reading.passes ? 'surface-editor-contrast' : 'surface-editor-contrast is-danger'} role="status">
                {`Text contrast here is ${reading.ratio.toFixed(1)}:1`}
                {reading.passes ? ', measured against the wallpaper underneath.' : `, below the ${READABLE_RATIO}:1 needed to read comfortably.`}
              </p>
            )}
            {reading && !reading.passes && reading.fixOpacity !== null && (
              <button type="button" className="app-btn" onClick={() => set_region(region.id, { treatment: 'translucent', opacity: reading.fixOpacity! })}>
                {`Add a scrim (${percent(reading.fixOpacity)}% panel)`}
              </button>
            )}
            {reading && !reading.passes && reading.fixOpacity === null && (
              <p className="surface-editor-note">
                No opacity fixes this one — the theme's own text and panel colours are too close. Try a different theme for this arrangement.
              </p>
            )}
          </>
        ) : (
          <p className="surface-editor-note">Every region outlines as you move over it. Click one to choose how it sits on the wallpaper.</p>
        )}
        <p className="surface-editor-subheading">Start from an arrangement</p>
        <div className="surface-editor-presets">
          {SURFACE_PRESETS.map((p) => (
            <button key={p.id} type="button" className="app-btn" title={p.hint} onClick={() => onChange(apply_surface_preset(config, p.id))}>
              <strong>{p.label}</strong> <span className="surface-editor-hint">{p.hint}</span>
            </button>
          ))}
        </div>
        {missing && <p className="surface-editor-note surface-editor-missing">{missing}</p>}
        {unreadable && (
          <p className="surface-editor-note is-danger" role="status">
            {unreadable}
          </p>
        )}
      </div>
    </div>,
    document.body,
  );
}
