/**
 * A secondary window's own settings (the workspace and study windows): its model, theme,
 * wallpaper and panels, and handing the open project to the learning app.
 */
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { fetch_model_list, is_local_model_id } from '../generation/models';
import { provider_label } from '../generation/provider_settings';
import { WorkspaceModal } from './WorkspaceModal';
import { apply_surface_preset, change_surfaces, SURFACE_PRESETS, use_surfaces } from '../learning/surfaces';
import { choose_wallpaper, remove_wallpaper } from '../learning/wallpaper';
import { open_learning_app, send_project_to_learning_app, use_dev_mode } from './commands';
import { store_scoped_model, use_scoped_model } from './scoped_model';

/** The help under the model choice. */
export function model_help(model: string): string {
  if (model === '') return "No choice of its own yet, so it uses whatever the learning app is set to.";
  if (is_local_model_id(model)) return 'Runs on this machine. Nothing leaves the device and nothing is billed.';
  return `Sent to ${provider_label(model)}, and billed to that account.`;
}

export function WindowSettingsDialog({
  theme_control,
  on_close,
}: {
  /** The theme chips, which belong to the window's frame. */
  theme_control: ReactNode;
  on_close: () => void;
}) {
  const { root } = use_dev_mode();
  const box = useRef<HTMLDivElement | null>(null);
  const file = useRef<HTMLInputElement | null>(null);
  const model = use_scoped_model();
  const surfaces = use_surfaces();
  const [models, set_models] = useState<string[]>([]);
  const [model_error, set_model_error] = useState('');
  const [wallpaper_error, set_wallpaper_error] = useState('');
  const [handoff, set_handoff] = useState('');

  useEffect(() => {
    box.current?.focus();
    fetch_model_list().then(set_models, () =>
      set_model_error('Could not list models. Start Ollama, or add a cloud key in the learning app.'),
    );
  }, []);

  const choose_image = async (chosen: File | undefined): Promise<void> => {
    if (!chosen) return;
    set_wallpaper_error('');
    try {
      const result = await choose_wallpaper(chosen);
      if (!result.ok) set_wallpaper_error(result.message || 'That image could not be used.');
    } catch (error) {
      set_wallpaper_error(error instanceof Error && error.message ? error.message : 'That image could not be used.');
    }
    if (file.current) file.current.value = '';
  };

  const listed = model !== '' && !models.includes(model) ? [model, ...models] : models;

  return (
    <WorkspaceModal className="ws-settings" label="Workspace settings" on_escape={on_close} box_ref={box}>
        <header className="ws-settings-head">
          <div>
            <p className="setup-kicker">Workspace</p>
            <h2>Settings</h2>
          </div>
          <button type="button" className="app-btn" onClick={on_close}>
            Done
          </button>
        </header>
        <p className="ws-note">
          These belong to this window. Changing them here does not touch the learning app, and changing them there does not
          reach back into the workspace.
        </p>

        <section className="ws-settings-section">
          <h3>Model</h3>
          {model_error && <p className="ws-banner">{model_error}</p>}
          <select aria-label="Model" value={model} onChange={(event) => void store_scoped_model(event.target.value)}>
            <option value="">Follow the learning app's choice</option>
            {listed.map((id) => (
              <option key={id} value={id}>
                {id} — {provider_label(id)}
              </option>
            ))}
          </select>
          <p className="settings-help">{model_help(model)}</p>
        </section>

        <section className="ws-settings-section">
          <h3>Theme</h3>
          {theme_control}
        </section>

        <section className="ws-settings-section">
          <h3>Wallpaper</h3>
          <input ref={file} type="file" accept="image/*" hidden onChange={(event) => void choose_image(event.currentTarget.files?.[0])} />
          <div className="wallpaper-actions">
            <button type="button" className="app-btn" onClick={() => file.current?.click()}>
              Choose an image…
            </button>
            {surfaces.wallpaper && (
              <button type="button" className="app-btn" onClick={() => void remove_wallpaper().catch(() => {})}>
                Remove
              </button>
            )}
          </div>
          {wallpaper_error && <p className="ws-banner">{wallpaper_error}</p>}
          {surfaces.wallpaper ? (
            <>
              <img className="wallpaper-preview" src={surfaces.wallpaper} alt="Current wallpaper" />
              <label className="wallpaper-dim">
                Dim {Math.round(surfaces.wallpaperDim * 100)}%
                <input
                  type="range"
                  aria-label="Dim"
                  min={0}
                  max={0.85}
                  step={0.05}
                  value={surfaces.wallpaperDim}
                  onChange={(event) => {
                    const dim = Number(event.currentTarget.value);
                    void change_surfaces((c) => ({ ...c, wallpaperDim: dim })).catch(() => {});
                  }}
                />
              </label>
            </>
          ) : (
            <p className="settings-help">No wallpaper. Panels use the theme's own colours.</p>
          )}
        </section>

        <section className="ws-settings-section">
          <h3>The learning app</h3>
          <p className="settings-help">
            {root
              ? 'Hand this project to Tessellon so lessons can read the code you are working on. Nothing is copied — it is the same folder, opened by the same checks.'
              : 'Open a project first, and you can hand it to Tessellon from here.'}
          </p>
          <div className="wallpaper-actions">
            <button
              type="button"
              className="app-btn"
              disabled={!root}
              onClick={() =>
                root &&
                void send_project_to_learning_app(root).then(
                  () => set_handoff(`Sent to Tessellon: ${root}`),
                  () => set_handoff('Could not reach the learning app.'),
                )
              }
            >
              Connect this project
            </button>
            <button
              type="button"
              className="app-btn"
              onClick={() => void open_learning_app().catch(() => set_handoff('Could not open the learning app.'))}
            >
              Open Tessellon
            </button>
          </div>
          {handoff && <p className="settings-help" role="status">{handoff}</p>}
        </section>

        <section className="ws-settings-section">
          <h3>Panels</h3>
          <div className="wallpaper-actions" role="group" aria-label="Panels">
            {SURFACE_PRESETS.map((preset) => (
              <button
                key={preset.id}
                type="button"
                className="app-btn"
                title={preset.hint}
                onClick={() => void change_surfaces((c) => apply_surface_preset(c, preset.id)).catch(() => {})}
              >
                {preset.label}
              </button>
            ))}
          </div>
        </section>
    </WorkspaceModal>
  );
}
