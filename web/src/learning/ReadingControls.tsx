/** The general settings' accent colour and reading controls, saved at once on every change. */
import { READING_RANGES, normalise_accent, use_reading_prefs, use_set_reading_pref, type ReadingFace } from './reading_prefs';

const DEFAULT_ACCENT_SWATCH = '#5b5fe3';

export function AccentControl() {
  const prefs = use_reading_prefs();
  const set_pref = use_set_reading_pref();
  return (
    <div className="accent-control">
      <label className="setting-row">
        <span>Accent colour</span>
        <input type="color" value={prefs.accent || DEFAULT_ACCENT_SWATCH} onChange={(e) => set_pref('accent', normalise_accent(e.target.value))} />
      </label>
      {prefs.accent ? (
        <button type="button" className="app-btn" onClick={() => set_pref('accent', '')}>
          Use the theme's accent
        </button>
      ) : (
        <p className="settings-help">Following the theme.</p>
      )}
      <p className="settings-help">
        The accent colours buttons, links, and focus rings. A very pale accent can leave button labels hard to read — the themes ship with
        accents checked against their own text.
      </p>
    </div>
  );
}

export function SettingSlider(props: {
  name: string;
  value: number;
  shown: string;
  min: number;
  max: number;
  step: number;
  onChange(value: number): void;
}) {
  return (
    <label className="setting-slider">
      <span>
        {props.name} <strong>{props.shown}</strong>
      </span>
      <input type="range" min={props.min} max={props.max} step={props.step} value={props.value} onChange={(e) => props.onChange(Number(e.target.value))} />
    </label>
  );
}

const FACES: Array<{ id: ReadingFace; label: string; hint: string }> = [
  { id: 'sans', label: 'Sans', hint: 'Inter. The default.' },
  { id: 'serif', label: 'Serif', hint: 'Georgia. Easier for some readers over long stretches.' },
  { id: 'dyslexic', label: 'Dyslexia-friendly', hint: 'A wide, open face with extra letter and word spacing.' },
];

const percent = (value: number): string => `${Math.round(value * 100)}%`;

export function ReadingControls() {
  const prefs = use_reading_prefs();
  const set_pref = use_set_reading_pref();
  const range = (field: keyof typeof READING_RANGES) => {
    const { min, max, step } = READING_RANGES[field];
    return { min, max, step };
  };
  return (
    <div className="reading-controls">
      <div role="radiogroup" aria-label="Reading typeface" className="reading-faces">
        {FACES.map((face) => (
          <label key={face.id} className={prefs.face === face.id ? 'reading-face is-active' : 'reading-face'}>
            <input type="radio" name="reading-face" checked={prefs.face === face.id} onChange={() => set_pref('face', face.id)} />
            <span className="reading-face-label">{face.label}</span>
            <span className="reading-face-hint">{face.hint}</span>
          </label>
        ))}
      </div>
      <SettingSlider name="Text size" value={prefs.scale} shown={percent(prefs.scale)} {...range('scale')} onChange={(v) => set_pref('scale', v)} />
      <SettingSlider name="Line width" value={prefs.measure} shown={`${prefs.measure} characters`} {...range('measure')} onChange={(v) => set_pref('measure', v)} />
      <SettingSlider name="Line spacing" value={prefs.lineHeight} shown={prefs.lineHeight.toFixed(2)} {...range('lineHeight')} onChange={(v) => set_pref('lineHeight', v)} />
      <SettingSlider name="Interface zoom" value={prefs.zoom} shown={percent(prefs.zoom)} {...range('zoom')} onChange={(v) => set_pref('zoom', v)} />
      <p className="settings-help">Text size changes the lesson only. Zoom scales the whole interface, including buttons.</p>
    </div>
  );
}
