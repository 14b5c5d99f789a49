import { in_desktop_shell, invoke } from '../host';
import { Cell, MirroredSetting, is_plain_object, settings_store, use_cell, type Loaded } from '../model/settings_store';

export type ProviderMode = 'auto' | 'local' | 'cloud';
export type StructuralModel = 'llama3.2:1b' | 'qwen2.5:1.5b';
export type ModuleGenerationMode = 'sequential' | 'parallel';
export type WebResearch = 'auto' | 'always' | 'off';

export interface ProviderSettings {
  mode: ProviderMode;
  offlineOnly: boolean;
  openaiKey: string;
  anthropicKey: string;
  geminiKey: string;
  xaiKey: string;
  deepseekKey: string;
  qwenKey: string;
  runwayKey: string;
  profileOverride: string;
  modelPrompts: Record<string, string>;
  numCtx: number;
  useStructuralSlm: boolean;
  structuralModel: StructuralModel;
  moduleGenerationMode: ModuleGenerationMode;
  moduleGenerationConcurrency: number;
  webResearch: WebResearch;
  defaultModel: string;
}

export type KeyField = 'openaiKey' | 'anthropicKey' | 'geminiKey' | 'xaiKey' | 'deepseekKey' | 'qwenKey' | 'runwayKey';
export type ApiKeys = Record<KeyField, string>;

/** The key fields with the provider ids of their credential entries, in this order. */
export const KEY_FIELDS: ReadonlyArray<readonly [KeyField, string]> = [
  ['openaiKey', 'openai'],
  ['anthropicKey', 'anthropic'],
  ['geminiKey', 'gemini'],
  ['xaiKey', 'xai'],
  ['deepseekKey', 'deepseek'],
  ['qwenKey', 'qwen'],
  ['runwayKey', 'runway'],
];

export const PROVIDER_SETTINGS_KEY = 'providerSettings';
export const NUM_CTX_DEFAULT = 16384;
export const NUM_CTX_MIN = 12288;
export const NUM_CTX_MAX = 32768;
export const STRUCTURAL_MODELS: readonly StructuralModel[] = ['llama3.2:1b', 'qwen2.5:1.5b'];

/** What a settings view says when a save failed without a reason of its own. */
export const SETTINGS_NOT_SAVED = 'Your settings could not be saved.';

/** The text a save gives when this window could not read the stored settings. */
export const NOT_SAVED_AFTER_FAILED_LOAD =
  'Your settings could not be read, so they were not saved over. Changes last for this session only.';

export const LOCAL_SERVICES: ReadonlyArray<readonly [string, string]> = [
  ['Ollama', 'http://127.0.0.1:11434'],
  ['LiteLLM', 'http://127.0.0.1:4000'],
  ['SearXNG', 'http://127.0.0.1:8080'],
  ['ComfyUI', 'http://127.0.0.1:8188'],
];
export const EXTRAS_START_COMMAND = 'docker compose -f extras/docker-compose.yml up -d';
export const EXTRAS_FALLBACK_TEXT =
  'Attach extras yourself — Tessellon will not launch them. See extras/README.md beside the project. ' +
  'Unified stack: docker compose -f extras/docker-compose.yml up -d. ComfyUI: http://127.0.0.1:8188. ' +
  'Ollama: http://127.0.0.1:11434.';

function one_of<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function whole_within(value: unknown, fallback: number, min: number, max: number): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : fallback;
  return Math.min(max, Math.max(min, n));
}

function model_prompts(value: unknown): Record<string, string> {
  const prompts: Record<string, string> = {};
  if (!is_plain_object(value)) return prompts;
  for (const [model, prompt] of Object.entries(value)) {
    if (typeof prompt === 'string' && model.trim() !== '') prompts[model] = prompt;
  }
  return prompts;
}

/** Every key present and valid; anything unusable gives that key's default. */
export function normalise_provider_settings(raw: unknown): ProviderSettings {
  const v = is_plain_object(raw) ? raw : {};
  return {
    mode: one_of(v.mode, ['auto', 'local', 'cloud'], 'auto'),
    offlineOnly: v.offlineOnly === true,
    openaiKey: text(v.openaiKey),
    anthropicKey: text(v.anthropicKey),
    geminiKey: text(v.geminiKey),
    xaiKey: text(v.xaiKey),
    deepseekKey: text(v.deepseekKey),
    qwenKey: text(v.qwenKey),
    runwayKey: text(v.runwayKey),
    profileOverride: '',
    modelPrompts: model_prompts(v.modelPrompts),
    numCtx: whole_within(v.numCtx, NUM_CTX_DEFAULT, NUM_CTX_MIN, NUM_CTX_MAX),
    useStructuralSlm: v.useStructuralSlm === true,
    structuralModel: one_of(v.structuralModel, STRUCTURAL_MODELS, 'llama3.2:1b'),
    moduleGenerationMode: one_of(v.moduleGenerationMode, ['sequential', 'parallel'], 'sequential'),
    moduleGenerationConcurrency: whole_within(v.moduleGenerationConcurrency, 2, 1, 3),
    webResearch: one_of(v.webResearch, ['auto', 'always', 'off'], 'auto'),
    defaultModel: text(v.defaultModel),
  };
}

export function default_provider_settings(): ProviderSettings {
  return normalise_provider_settings(undefined);
}

function no_keys(): ApiKeys {
  return Object.fromEntries(KEY_FIELDS.map(([field]) => [field, ''])) as ApiKeys;
}

/** The object as it goes into the settings file: every key field is "". */
export function without_keys(settings: ProviderSettings): ProviderSettings {
  return { ...settings, ...no_keys() };
}

export function is_offline_only(settings: ProviderSettings): boolean {
  return settings.mode === 'local' && settings.offlineOnly;
}

const LABELS: ReadonlyArray<readonly [string, string]> = [
  ['openai/', 'OpenAI'],
  ['anthropic/', 'Anthropic'],
  ['gemini/', 'Gemini'],
  ['litellm/', 'LiteLLM'],
  ['tessellon/', 'Tessellon Cloud'],
  ['xai/', 'xAI'],
  ['deepseek/', 'DeepSeek'],
  ['qwen/', 'Qwen'],
];

export function provider_label(model_id: string): string {
  return LABELS.find(([prefix]) => model_id.startsWith(prefix))?.[1] ?? 'Ollama';
}

/** The seven keys from the credential store; a failing read or a missing entry gives "". */
export async function read_api_keys(): Promise<ApiKeys> {
  const values = await Promise.all(
    KEY_FIELDS.map(([, provider]) =>
      invoke<string | null>('get_api_key', { provider }).then(
        (key) => (typeof key === 'string' ? key : ''),
        () => '',
      ),
    ),
  );
  return Object.fromEntries(KEY_FIELDS.map(([field], i) => [field, values[i]])) as ApiKeys;
}

/** The key fields whose trimmed value differs between two settings objects. */
export function changed_key_fields(next: ProviderSettings, previous: ProviderSettings): KeyField[] {
  return KEY_FIELDS.filter(([field]) => next[field].trim() !== previous[field].trim()).map(([field]) => field);
}

/**
 * Writes the named key fields (all seven when none are named), in parallel, each trimmed, through
 * `save_api_key`; an empty field deletes that entry. Failures are ignored; gives the fields whose
 * write failed.
 */
export async function save_api_keys(
  settings: ProviderSettings,
  fields: readonly KeyField[] = KEY_FIELDS.map(([field]) => field),
): Promise<KeyField[]> {
  const failed: KeyField[] = [];
  await Promise.all(
    KEY_FIELDS.filter(([field]) => fields.includes(field)).map(async ([field, provider]) => {
      try {
        await invoke('save_api_key', { provider, key: settings[field].trim() });
      } catch {
        failed.push(field);
      }
    }),
  );
  return failed;
}

// ---- the window's provider settings ----

const provider_cell = new Cell<ProviderSettings>(default_provider_settings());
let loading: Promise<void> | null = null;
let loaded = false;
let record_read = false;
/** Key fields changed by a save but not yet written to the credential store. */
let unsent = new Set<KeyField>();
let version = 0;

async function read_provider_settings(): Promise<void> {
  const at_start = version;
  const publish = (settings: ProviderSettings): void => {
    loaded = true;
    if (version === at_start) provider_cell.publish(settings);
  };
  const store = settings_store();
  if (!store) return publish(default_provider_settings());
  try {
    const raw = await store.get(PROVIDER_SETTINGS_KEY);
    let settings: ProviderSettings;
    if (raw !== undefined && raw !== null && raw !== false && raw !== 0 && raw !== '') {
      settings = normalise_provider_settings(raw);
    } else {
      settings = default_provider_settings();
      await store.set(PROVIDER_SETTINGS_KEY, without_keys(settings));
      await store.save();
    }
    const keys = await read_api_keys();
    record_read = true;
    publish({ ...settings, ...keys });
  } catch {
    publish(default_provider_settings());
    // The next load or save reads again: a store that failed once (say, the program was still
    // starting) must not leave the window on defaults that it may never save.
    loading = null;
  }
}

function ensure_read(): Promise<void> {
  loading ??= read_provider_settings();
  return loading;
}

export function current_provider_settings(): ProviderSettings {
  return provider_cell.get();
}

export function on_provider_settings_change(listener: (settings: ProviderSettings) => void): () => void {
  return provider_cell.subscribe(listener);
}

/** The window's settings, read from the file at most once; callers during a read share it. */
export async function load_page_provider_settings(): Promise<ProviderSettings> {
  if (!loaded || loading || !record_read) await ensure_read();
  return provider_cell.get();
}

/**
 * Normalises, publishes at once and, inside the desktop shell, writes the object with blank key
 * fields, then the changed keys. Rejects when the file cannot be written, and without writing
 * anything when this window could not read the stored settings.
 */
export async function save_page_provider_settings(input: ProviderSettings): Promise<ProviderSettings> {
  const settings = normalise_provider_settings(input);
  // Only keys this save changed are sent: a key that read as "" (say, the keychain was locked at
  // load) and was left alone must not delete the stored entry.
  changed_key_fields(settings, provider_cell.get()).forEach((field) => unsent.add(field));
  const store = settings_store();
  // Start the read before publishing, so the read does not replace this value when it ends.
  const reading = store ? ensure_read() : null;
  version += 1;
  loaded = true;
  provider_cell.publish(settings);
  if (!store || !reading) return settings;
  await reading;
  if (!record_read) throw NOT_SAVED_AFTER_FAILED_LOAD;
  await store.set(PROVIDER_SETTINGS_KEY, without_keys(settings));
  await store.save();
  const fields = [...unsent];
  unsent = new Set();
  (await save_api_keys(settings, fields)).forEach((field) => unsent.add(field));
  return settings;
}

/** Records the default model; writes the object (keys blank, keys not sent) and ignores failures. */
export async function set_default_model(model_id: string): Promise<void> {
  const current = provider_cell.get();
  if (current.defaultModel === model_id) return;
  const store = settings_store();
  const reading = store ? ensure_read() : null;
  version += 1;
  loaded = true;
  provider_cell.publish({ ...current, defaultModel: model_id });
  if (!store || !reading) return;
  await reading;
  if (!record_read) return;
  try {
    await store.set(PROVIDER_SETTINGS_KEY, without_keys(provider_cell.get()));
    await store.save();
  } catch {
    // kept for this run
  }
}

export function use_provider_settings(): ProviderSettings {
  return use_cell(provider_cell, load_page_provider_settings);
}

// ---- hardware profile and documents ----

export async function fetch_hardware_profile<T = Record<string, unknown>>(): Promise<T | null> {
  if (!in_desktop_shell()) return null;
  try {
    return (await invoke<T>('detect_hardware_profile')) ?? null;
  } catch {
    return null;
  }
}

export type DocName = 'PRIVACY.md' | 'DATA_FLOW.md' | 'THIRD-PARTY-NOTICES.md';

async function opened(cmd: string, args?: Record<string, unknown>): Promise<boolean> {
  if (!in_desktop_shell()) return false;
  try {
    // The command answers false when the document is not beside the program.
    return (await invoke(cmd, args)) !== false;
  } catch {
    return false;
  }
}

export function open_extras_guide(): Promise<boolean> {
  return opened('open_extras_guide');
}

export function open_doc(name: DocName): Promise<boolean> {
  return opened('open_doc', { name });
}

// ---- visual preferences ----

export interface VisualPreferences {
  enableInlineKeywordHighlighting: boolean;
  enableInlineClickableImageBadges: boolean;
  enableSideBySideVisualPanel: boolean;
  autoHideSidebar: boolean;
}

const VISUAL_DEFAULTS: VisualPreferences = {
  enableInlineKeywordHighlighting: true,
  enableInlineClickableImageBadges: true,
  enableSideBySideVisualPanel: false,
  autoHideSidebar: true,
};

export function normalise_visual_preferences(raw: unknown): VisualPreferences {
  const v = is_plain_object(raw) ? raw : {};
  const out = { ...VISUAL_DEFAULTS };
  for (const key of Object.keys(VISUAL_DEFAULTS) as Array<keyof VisualPreferences>) {
    if (typeof v[key] === 'boolean') out[key] = v[key];
  }
  return out;
}

const visual = new MirroredSetting<VisualPreferences>({
  key: 'visualPreferences',
  mirror: 'quillmoor-visual-preferences',
  normalise: normalise_visual_preferences,
  write_missing: true,
});

export async function load_visual_preferences(): Promise<VisualPreferences> {
  return (await visual.load()).value;
}

export function save_visual_preferences(prefs: VisualPreferences): Promise<VisualPreferences> {
  return visual.save(prefs);
}

export async function set_visual_preference(key: keyof VisualPreferences, value: boolean): Promise<VisualPreferences> {
  const prefs = await load_visual_preferences();
  return save_visual_preferences({ ...prefs, [key]: value });
}

export function current_visual_preferences(): VisualPreferences {
  return visual.cell.get();
}

export function on_visual_preferences_change(listener: (prefs: VisualPreferences) => void): () => void {
  return visual.cell.subscribe(listener);
}

export function use_visual_preferences(): VisualPreferences {
  return use_cell(visual.cell, load_visual_preferences);
}

// ---- first-run state ----

export interface OnboardingState {
  completed: boolean;
  path: 'guided' | 'express' | null;
  tourSeen: boolean;
}

export function normalise_onboarding_state(raw: unknown): OnboardingState {
  const v = is_plain_object(raw) ? raw : {};
  return {
    completed: v.completed === true,
    path: v.path === 'guided' || v.path === 'express' ? v.path : null,
    tourSeen: v.tourSeen === true,
  };
}

const onboarding = new MirroredSetting<OnboardingState>({
  key: 'onboardingCompletionState',
  mirror: 'quillmoor-onboarding',
  normalise: normalise_onboarding_state,
  write_missing: false,
});

export function load_onboarding_state(): Promise<Loaded<OnboardingState>> {
  return onboarding.load();
}

export function save_onboarding_state(state: OnboardingState): Promise<OnboardingState> {
  return onboarding.save(state);
}

export function current_onboarding_state(): OnboardingState {
  return onboarding.cell.get();
}

export function on_onboarding_state_change(listener: (state: OnboardingState) => void): () => void {
  return onboarding.cell.subscribe(listener);
}

export function use_onboarding_state(): OnboardingState {
  return use_cell(onboarding.cell, load_onboarding_state);
}

/** Whether this window has read the first-run state (or stored one). */
export function onboarding_state_loaded(): boolean {
  return onboarding.loaded();
}
