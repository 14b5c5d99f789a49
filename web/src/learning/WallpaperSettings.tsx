/**
 * The wallpaper row of the settings: the current wallpaper, choosing, replacing or removing it,
 * the dim, and the button that opens the surface editor. Every change is saved at once.
 */
import { useRef, useState } from 'react';
import { apply_surface_preset, change_surfaces, every_region_solid, OPEN_SURFACE_EDITOR_EVENT, SURFACE_PRESETS, use_surfaces } from './surfaces';
import { choose_wallpaper, remove_wallpaper, WALLPAPER_TEXTS } from './wallpaper';

/** `showEditor` off (the workspace and study windows, which have no editor) offers the ready arrangements instead. */
export function WallpaperSettings({ showEditor = true }: { showEditor?: boolean }) {
  const config = use_surfaces();
  const [busy, set_busy] = useState(false);
  const [message, set_message] = useState('');
  const input = useRef<HTMLInputElement | null>(null);

  const chosen = async (file: File | undefined): Promise<void> => {
    if (!file) return;
    set_busy(true);
    try {
      const result = await choose_wallpaper(file);
      if (!result.ok) set_message(result.message || WALLPAPER_TEXTS.unusable);
      else {
        const { width, height, bytes } = result.wallpaper;
        set_message(`Saved at ${width}×${height}, ${Math.round(bytes / 1024)} KB.${result.frosted ? ' Applied the Frosted look so you can see it.' : ''}`);
      }
    } catch {
      set_message(WALLPAPER_TEXTS.unusable);
    } finally {
      set_busy(false);
      if (input.current) input.current.value = '';
    }
  };

  const save = (change: Parameters<typeof change_surfaces>[0]): void => void change_surfaces(change).catch(() => {});

  return (
    <div className="wallpaper-settings">
      {config.wallpaper && <img className="wallpaper-preview" src={config.wallpaper} alt="Current wallpaper" />}
      {config.wallpaper && every_region_solid(config) && (
        <p className="wallpaper-warning" role="status">
          Every region is solid, so this wallpaper is hidden.{' '}
          <button type="button" className="app-btn" onClick={() => save((c) => apply_surface_preset(c, 'frosted'))}>
            Show it
          </button>
        </p>
      )}
      <input ref={input} type="file" accept="image/*" hidden onChange={(e) => void chosen(e.currentTarget.files?.[0])} />
      <div className="wallpaper-actions">
        <button type="button" className="app-btn" disabled={busy} onClick={() => input.current?.click()}>
          {busy ? 'Processing…' : config.wallpaper ? 'Replace image' : 'Choose image'}
        </button>
        {config.wallpaper && (
          <button type="button" className="app-btn" onClick={() => void remove_wallpaper().catch(() => {})}>
            Remove
          </button>
        )}
        {showEditor && (
          <button type="button" className="app-btn-primary" onClick={() => window.dispatchEvent(new Event(OPEN_SURFACE_EDITOR_EVENT))}>
            Edit surfaces
          </button>
        )}
      </div>
      {message && <p className="wallpaper-message">{message}</p>}
      {!showEditor && (
        <div className="wallpaper-actions" role="group" aria-label="Arrangements">
          {SURFACE_PRESETS.map((p) => (
            <button key={p.id} type="button" className="app-btn" title={p.hint} onClick={() => save((c) => apply_surface_preset(c, p.id))}>
              {p.label}
            </button>
          ))}
        </div>
      )}
      <label className="wallpaper-dim">
        Dim the wallpaper {Math.round(config.wallpaperDim * 100)}%
        <input
          type="range"
          aria-label="Dim the wallpaper"
          min={0}
          max={100}
          value={Math.round(config.wallpaperDim * 100)}
          onChange={(e) => {
            const dim = Number(e.currentTarget.value) / 100;
            save((c) => ({ ...c, wallpaperDim: dim }));
          }}
        />
      </label>
    </div>
  );
}
