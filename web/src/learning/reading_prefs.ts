/**
 * The reading preferences: how lesson text reads, the interface zoom, focus mode, the accent,
 * continuing where the learner left off, the shortcut overrides and the voice-input choices.
 * One record per window, kept in the settings file (per-window key) and its local mirror.
 */
import { useCallback } from 'react';
import { is_plain_object, MirroredSetting, read_mirror, use_cell } from '../model/settings_store';
import { current_window_mode, read_window_scoped, window_scoped_key } from '../model/window_mode';
import { normalise_chord } from './shortcuts';

export type ReadingFace = 'sans' | 'serif' | 'dyslexic';

export interface ReadingPrefs {
  face: ReadingFace;
  scale: number;
  measure: number;
  lineHeight: number;
  zoom: number;
  focusMode: boolean;
  accent: string;
  continueOnLaunch: boolean;
  bindings: Record<string, string>;
  whisperModel: string;
  microphoneId: string;
}

export const READING_KEY = 'readingPrefs';
export const READING_MIRROR = 'quillmoor-reading';
const FACES: readonly ReadingFace[] = ['sans', 'serif', 'dyslexic'];
const WHISPER_MODELS = ['base.en', 'small.en', 'medium.en'];

export const READING_FACE_STACKS: Record<ReadingFace, string> = {
  sans: 'Inter, "Segoe UI", sans-serif',
  serif: 'Georgia, "Iowan Old Style", "Palatino Linotype", serif',
  dyslexic: '"Comic Sans MS", "Trebuchet MS", Verdana, sans-serif',
};

/** Ranges and slider steps of the numeric fields. */
export const READING_RANGES = {
  scale: { min: 0.85, max: 1.5, step: 0.05, fallback: 1 },
  measure: { min: 55, max: 120, step: 5, fallback: 90 },
  lineHeight: { min: 1.4, max: 2.1, step: 0.05, fallback: 1.65 },
  zoom: { min: 0.7, max: 1.6, step: 0.1, fallback: 1 },
} as const;
type NumericField = keyof typeof READING_RANGES;

function clamped(raw: unknown, field: NumericField): number {
  const { min, max, fallback } = READING_RANGES[field];
  return typeof raw === 'number' && Number.isFinite(raw) ? Math.min(max, Math.max(min, raw)) : fallback;
}

/** `#` and six hexadecimal digits, trimmed and lower-cased; anything else is empty text. */
export function normalise_accent(raw: unknown): string {
  if (typeof raw !== 'string') return '';
  const text = raw.trim().toLowerCase();
  return /^#[0-9a-f]{6}$/.test(text) ? text : '';
}

function normalise_bindings(raw: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!is_plain_object(raw)) return out;
  for (const [id, value] of Object.entries(raw)) {
    if (typeof value !== 'string') continue;
    if (value === '') {
      out[id] = '';
      continue;
    }
    const chord = normalise_chord(value);
    if (chord !== null) out[id] = chord;
  }
  return out;
}

export function normalise_reading_prefs(raw: unknown): ReadingPrefs {
  const r = is_plain_object(raw) ? raw : {};
  return {
    face: FACES.includes(r.face as ReadingFace) ? (r.face as ReadingFace) : 'sans',
    scale: clamped(r.scale, 'scale'),
    measure: Math.round(clamped(r.measure, 'measure')),
    lineHeight: clamped(r.lineHeight, 'lineHeight'),
    zoom: clamped(r.zoom, 'zoom'),
    focusMode: r.focusMode === true,
    accent: normalise_accent(r.accent),
    continueOnLaunch: r.continueOnLaunch !== false,
    bindings: normalise_bindings(r.bindings),
    whisperModel: typeof r.whisperModel === 'string' && WHISPER_MODELS.includes(r.whisperModel) ? r.whisperModel : 'small.en',
    microphoneId: typeof r.microphoneId === 'string' ? r.microphoneId : '',
  };
}

/** The five root custom properties the style sheet reads. */
export function reading_css_properties(prefs: ReadingPrefs): Record<string, string> {
  return {
    '--reading-face': READING_FACE_STACKS[prefs.face],
    '--reading-scale': String(prefs.scale),
    '--reading-measure': `${prefs.measure}ch`,
    '--reading-line-height': String(prefs.lineHeight),
    '--app-zoom': String(prefs.zoom),
  };
}

// ---- step changes of the commands ----

const round2 = (value: number): number => Math.round(value * 100) / 100;

/** Adds a step, rounds to two decimals and clamps, so repeated steps never drift. */
function stepped(value: number, step: number, field: 'zoom' | 'measure'): number {
  const { min, max } = READING_RANGES[field];
  return Math.min(max, Math.max(min, round2(value + step)));
}

export function zoom_step(zoom: number, step: 0.1 | -0.1): number {
  return stepped(zoom, step, 'zoom');
}

export function measure_step(measure: number, step: 5 | -5): number {
  return stepped(measure, step, 'measure');
}

/** "dyslexic", or back to "sans" when it already is (never to "serif"). */
export function dyslexic_toggle(face: string): ReadingFace {
  return face === 'dyslexic' ? 'sans' : 'dyslexic';
}

// ---- the store ----

const mode = current_window_mode();
const prefs = new MirroredSetting<ReadingPrefs>({
  key: window_scoped_key(READING_KEY, mode),
  mirror: window_scoped_key(READING_MIRROR, mode),
  normalise: normalise_reading_prefs,
  write_missing: false,
  ...(mode === 'main' ? {} : { shared: { key: READING_KEY, mirror: READING_MIRROR } }),
});

export function current_reading_prefs(): ReadingPrefs {
  return prefs.cell.get();
}

export async function load_reading_prefs(): Promise<ReadingPrefs> {
  return (await prefs.load()).value;
}

export function save_reading_prefs(value: ReadingPrefs): Promise<ReadingPrefs> {
  return prefs.save(value);
}

/** Sets one field of the record in memory (loading it first) and saves the whole record. */
export async function set_reading_pref<K extends keyof ReadingPrefs>(field: K, value: ReadingPrefs[K]): Promise<ReadingPrefs> {
  if (!prefs.loaded()) await prefs.load();
  return prefs.save({ ...prefs.cell.get(), [field]: value });
}

export function on_reading_prefs_change(listener: (value: ReadingPrefs) => void): () => void {
  return prefs.cell.subscribe(listener);
}

export function use_reading_prefs(): ReadingPrefs {
  return use_cell(prefs.cell, load_reading_prefs);
}

/** A setter for views; the store ignores write failures. */
export function use_set_reading_pref(): <K extends keyof ReadingPrefs>(field: K, value: ReadingPrefs[K]) => void {
  return useCallback((field, value) => void set_reading_pref(field, value).catch(() => {}), []);
}

/** Start-up's synchronous question: the loaded value, else the mirror's, else true. */
export function continue_on_launch(): boolean {
  if (prefs.loaded()) return prefs.cell.get().continueOnLaunch;
  const raw = read_window_scoped<unknown>(READING_MIRROR, read_mirror, mode);
  return raw === null ? true : normalise_reading_prefs(raw).continueOnLaunch;
}
