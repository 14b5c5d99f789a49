/**
 * How the learning window's reading preferences and surfaces reach the style sheet: attributes
 * and custom properties on the document element, rewritten whenever either record changes.
 */
import { useLayoutEffect } from 'react';

/** What the reading preferences put on the document. */
export interface ReadingStyle {
  focusMode: boolean;
  face: string;
  /** A colour of its own, or empty text to follow the theme's accent. */
  accent: string;
  /** The reading custom properties (face, scale, measure, line height, zoom), name to value. */
  properties: Record<string, string>;
}

/** What the surfaces put on the document. */
export interface SurfaceStyle {
  wallpaper: boolean;
  /** Region id to its treatment. */
  regions: Record<string, string>;
  /** The surfaces' custom properties (dim, per-region opacity, `--wallpaper-image`), name to value. */
  properties: Record<string, string>;
}

export function apply_reading_style(style: ReadingStyle, root: HTMLElement = document.documentElement): void {
  for (const [name, value] of Object.entries(style.properties)) root.style.setProperty(name, value);
  root.setAttribute('data-focus-mode', style.focusMode ? 'on' : 'off');
  root.setAttribute('data-reading-face', style.face);
  if (style.accent) root.style.setProperty('--app-accent', style.accent);
  else root.style.removeProperty('--app-accent');
}

/** The surface properties last written on each root. */
const written = new WeakMap<HTMLElement, Map<string, string>>();

export function apply_surface_style(style: SurfaceStyle, root: HTMLElement = document.documentElement): void {
  root.setAttribute('data-wallpaper', style.wallpaper ? 'on' : 'off');
  for (const [region, treatment] of Object.entries(style.regions)) root.setAttribute(`data-surface-${region}`, treatment);
  let last = written.get(root);
  if (!last) written.set(root, (last = new Map()));
  for (const [name, value] of Object.entries(style.properties)) {
    // The wallpaper's data URL runs to a megabyte; an unchanged one is not written again on
    // every slider movement.
    if (last.get(name) === value && root.style.getPropertyValue(name) !== '') continue;
    root.style.setProperty(name, value);
    last.set(name, value);
  }
}

/**
 * Applies the records on every change; `on_focus_mode` runs when focus mode turns on (the
 * sidebar folds). A record that is not there yet applies nothing.
 */
export function use_document_styling(
  reading: ReadingStyle | null,
  surfaces: SurfaceStyle | null,
  on_focus_mode?: () => void,
): void {
  const focus = reading?.focusMode ?? false;
  useLayoutEffect(() => {
    if (reading) apply_reading_style(reading);
  }, [reading]);
  useLayoutEffect(() => {
    // Only the change to "on" folds the sidebar, not a new callback.
    if (focus) on_focus_mode?.();
  }, [focus]);
  useLayoutEffect(() => {
    if (surfaces) apply_surface_style(surfaces);
  }, [surfaces]);
}
