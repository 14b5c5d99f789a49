// Under --automation only: browser tests process and sample wallpapers on real canvases and
// mount the surface editor over stand-in regions, through window.__TESSELLON_SURFACES__. A
// normal start never loads this.

import { useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { SurfaceEditor } from '../SurfaceEditor';
import { current_surfaces, normalise_surfaces, save_surfaces, type SurfaceConfig } from '../surfaces';
import { choose_wallpaper, process_wallpaper_image, sample_wallpaper_under, type ScreenRect } from '../wallpaper';

/** The regions as boxes of the window: the class names the editor looks for, and where they sit. */
export type RegionBoxes = Array<{ className: string; style: Partial<CSSStyleDeclaration> }>;

function Stage({ boxes, initial, onClose }: { boxes: RegionBoxes; initial: SurfaceConfig; onClose(): void }) {
  const [config, set_config] = useState(initial);
  const [open, set_open] = useState(true);
  return (
    <>
      {boxes.map((b, i) => (
        <div key={i} className={b.className} style={{ position: 'fixed', ...(b.style as object) }} />
      ))}
      {open && (
        <SurfaceEditor
          config={config}
          onChange={(next) => {
            set_config(next);
            void save_surfaces(next);
          }}
          onClose={() => {
            set_open(false);
            onClose();
          }}
        />
      )}
    </>
  );
}

let root: Root | null = null;
let closed = false;

export function install_surfaces_fixture(): void {
  const api = Object.freeze({
    process: async (file: Blob) => {
      const result = await process_wallpaper_image(file);
      return result.ok ? { ok: true, width: result.wallpaper.width, height: result.wallpaper.height, bytes: result.wallpaper.bytes, head: result.wallpaper.dataUrl.slice(0, 23) } : result;
    },
    sample: (wallpaper: string, rect: ScreenRect, viewport: { width: number; height: number }, dim: number) =>
      sample_wallpaper_under(wallpaper, rect, viewport, dim),
    /** The editor over the given boxes with a stored configuration; a new call replaces it. */
    mount: (boxes: RegionBoxes, config: unknown): void => {
      closed = false;
      if (!root) {
        const el = document.createElement('div');
        el.id = 'surfaces-fixture';
        document.body.append(el);
        root = createRoot(el);
      }
      root.render(<Stage key={Math.random()} boxes={boxes} initial={normalise_surfaces(config)} onClose={() => (closed = true)} />);
    },
    closed: (): boolean => closed,
    /** Chooses a wallpaper as the settings pickers do; the refusal's message, or none. */
    choose: async (file: Blob): Promise<string | null> => {
      const result = await choose_wallpaper(file);
      return result.ok ? null : result.message;
    },
    save: (config: unknown): Promise<SurfaceConfig> => save_surfaces(normalise_surfaces(config)),
    current: (): SurfaceConfig => current_surfaces(),
  });
  Object.defineProperty(window, '__TESSELLON_SURFACES__', { value: api, configurable: false, writable: false });
}
