/**
 * The settings window's model tabs: Primary Model (routing, model, research, module generation,
 * hardware, services and keys) and Local Sub-Models. Every control saves at once with its one
 * changed key, then the model list reloads and "Saved." shows.
 */
import { useEffect, useState } from 'react';
import {
  current_provider_settings,
  fetch_hardware_profile,
  KEY_FIELDS,
  LOCAL_SERVICES,
  open_doc,
  provider_label,
  save_page_provider_settings,
  SETTINGS_NOT_SAVED,
  STRUCTURAL_MODELS,
  use_provider_settings,
  type ApiKeys,
  type KeyField,
  type ProviderSettings,
} from '../generation/provider_settings';
import { is_local_model_id } from '../generation/models';
import { restore_notice, SERVICE_BANNER_NOTICE, use_dismissed_notices } from '../generation/notices';
import { probe_services, privacy_posture_text } from '../generation/services';
import { test_structural_model, type StructuralTestResult } from '../generation/short_generation';
import { in_desktop_shell } from '../host';
import { error_text } from '../generation/generation_calls';
import { SavedNote, ServicePills, SettingRow } from './settings_rows';

export const SAVED_NOTE = 'Saved.';

/** Saves one change of the provider settings: the note says "Saved." or why it was not. */
function use_settings_save(onRefreshModels: () => void) {
  const [note, setNote] = useState('');
  const save = async (change: Partial<ProviderSettings>): Promise<void> => {
    setNote('');
    await save_page_provider_settings({ ...current_provider_settings(), ...change });
    onRefreshModels();
    setNote(SAVED_NOTE);
  };
  return { note, save: (change: Partial<ProviderSettings>) => void save(change).catch((reason) => setNote(error_text(reason, SETTINGS_NOT_SAVED))) };
}

function Choice<T extends string>(props: { name: string; options: ReadonlyArray<readonly [T, string, string]>; value: T; onPick: (value: T) => void }) {
  return (
    <div className="settings-choices" role="radiogroup" aria-label={props.name}>
      {props.options.map(([value, label, hint]) => (
        <label key={value} className={props.value === value ? 'settings-choice is-active' : 'settings-choice'}>
          <input type="radio" name={props.name} checked={props.value === value} onChange={() => props.onPick(value)} />
          <span className="settings-choice-label">{label}</span>
          <span className="settings-choice-hint">{hint}</span>
        </label>
      ))}
    </div>
  );
}

const PROVIDER_MODES = [
  ['auto', 'Local + Cloud', 'Both are listed. Pick per tab with the Local/Cloud switch — cloud can run in several tabs while your local model works on one.'],
  ['local', 'Private — Local Only', 'Ollama only. Cloud keys are ignored for generation.'],
  ['cloud', 'Cloud Only', 'OpenAI, Anthropic, or Gemini. Ollama models stay hidden.'],
] as const;

const INTERNET = [
  ['online', 'Online', 'Study cards and citations can still use Wikipedia (and SearXNG, if attached).'],
  ['offline', 'Fully offline', 'Nothing leaves this device — no Wikipedia, no research, no update checks.'],
] as const;

const WEB_RESEARCH = [
  ['auto', 'Auto', 'Free lookups on every answer; a live web search when a question needs current facts or the model asks for one.'],
  ['always', 'Always', 'A live web search runs before every lesson and every answer, with an attached search engine or through the Tessellon cloud.'],
  ['off', 'Off', 'Never search the live web. Encyclopedia, open-access papers and courseware still run on every answer.'],
] as const;

const MODULE_MODES = [
  ['sequential', 'One module at a time', "Today's default. Modules 2-5 generate one after another in the background."],
  ['parallel', 'Multiple modules at once', 'Modules 2-5 generate concurrently, capped below — faster, but uses more of your rate limit at once.'],
] as const;

/** Label, help and key placeholder of each key field, in the order of the key table. */
const KEY_TEXTS: Record<KeyField, readonly [string, string, string]> = {
  openaiKey: ['OpenAI key', 'Stored in your OS keychain, not in a settings file. Leave blank to skip this provider.', 'sk-...'],
  anthropicKey: ['Anthropic key', 'Used when you pick an Anthropic model from the list.', 'sk-ant-...'],
  geminiKey: ['Gemini key', 'Used when you pick a Gemini model from the list.', 'AIza...'],
  xaiKey: ['xAI key', 'Used when you pick a Grok model; create the key in the xAI console.', 'xai-...'],
  deepseekKey: ['DeepSeek key', 'Used when you pick a DeepSeek model.', 'sk-...'],
  qwenKey: ['Qwen key', "Alibaba's international endpoint. A mainland-console key will not work here.", 'sk-...'],
  runwayKey: ['Runway key', 'Video only. Nothing you type in a lesson is ever sent to Runway.', 'key_...'],
};

const keys_of = (s: ProviderSettings): ApiKeys => Object.fromEntries(KEY_FIELDS.map(([f]) => [f, s[f]])) as ApiKeys;

interface HardwareProfile {
  profileLabel?: string;
  vramMb?: number | null;
  totalRamMb?: number;
  llmBackend?: string;
}

export function hardware_line(p: HardwareProfile): string {
  return `${p.profileLabel ?? ''} · ${p.vramMb ?? 0} MB VRAM · ${p.totalRamMb ?? 0} MB RAM · LLM ${p.llmBackend ?? ''}`;
}

export interface ModelPanelProps {
  selectedModel: string;
  models: string[];
  modelError: string;
  onSelectModel: (id: string) => void;
  onRefreshModels: () => void;
}

export function ModelPanel({ selectedModel, models, modelError, onSelectModel, onRefreshModels }: ModelPanelProps) {
  const settings = use_provider_settings();
  const { note, save } = use_settings_save(onRefreshModels);
  const { notices } = use_dismissed_notices();
  const [keys, setKeys] = useState<ApiKeys>(() => keys_of(settings));
  const [concurrency, setConcurrency] = useState(settings.moduleGenerationConcurrency);
  const [hardware, setHardware] = useState<string>('');

  // The drafts follow the saved settings whenever those change.
  useEffect(() => {
    setKeys(keys_of(settings));
    setConcurrency(settings.moduleGenerationConcurrency);
  }, [settings]);

  const load_hardware = (): void => {
    if (!in_desktop_shell()) {
      setHardware('Hardware detection is available in the desktop app.');
      return;
    }
    void fetch_hardware_profile<HardwareProfile>().then((p) => setHardware(p ? hardware_line(p) : ''));
  };
  useEffect(load_hardware, [settings.mode]);

  const save_keys = (): void => {
    const trimmed = Object.fromEntries(KEY_FIELDS.map(([f]) => [f, keys[f].trim()])) as ApiKeys;
    save(trimmed);
  };

  return (
    <div className="settings-panel-body">
      <SavedNote note={note} />
      <SettingRow
        label="Provider"
        help="LiteLLM models appear in the list below when a proxy is already running on this machine. Routing still uses the same auto / local / cloud keys as before."
      >
        <Choice name="Provider" options={PROVIDER_MODES} value={settings.mode} onPick={(mode) => save({ mode })} />
      </SettingRow>
      <p className="settings-posture">{privacy_posture_text(settings.mode, settings.offlineOnly)}</p>
      {settings.mode === 'local' && (
        <SettingRow label="Internet access" help="Only affects study-card lookups and research — local AI generation never leaves this device either way.">
          <Choice
            name="Internet access"
            options={INTERNET}
            value={settings.offlineOnly ? 'offline' : 'online'}
            onPick={(v) => save({ offlineOnly: v === 'offline' })}
          />
        </SettingRow>
      )}
      <SettingRow
        label="Model"
        help={is_local_model_id(selectedModel) ? 'Local models run one job at a time.' : 'Cloud models can run alongside other work.'}
      >
        <select aria-label="Model" value={selectedModel} onChange={(e) => onSelectModel(e.target.value)}>
          {models.length === 0 && <option value="">No models found</option>}
          {models.map((id) => (
            <option key={id} value={id}>
              {id} · {provider_label(id)}
            </option>
          ))}
        </select>
        <button type="button" className="app-btn" onClick={onRefreshModels}>
          Refresh models
        </button>
        {modelError && <p className="settings-error">{modelError}</p>}
      </SettingRow>
      <SettingRow
        label="Web research"
        help="Every lesson and answer is looked up in the encyclopedia, open-access papers, courseware and an attached search engine before it is written. This setting decides the live web search on top of that; the globe beside the message box switches between Auto and Always."
      >
        <Choice name="Web research" options={WEB_RESEARCH} value={settings.webResearch} onPick={(webResearch) => save({ webResearch })} />
      </SettingRow>
      <SettingRow label="Module generation" help="How Modules 2-5 generate after Module 1 finishes. Module 1 itself always streams live either way.">
        <Choice
          name="Module generation"
          options={MODULE_MODES}
          value={settings.moduleGenerationMode}
          onPick={(moduleGenerationMode) => save({ moduleGenerationMode })}
        />
      </SettingRow>
      {settings.moduleGenerationMode === 'parallel' && (
        <SettingRow
          label="Concurrent modules"
          help="How many modules generate at once. Kept low for free/low-tier API rate limits — local models always run one at a time regardless of this setting."
        >
          <input
            type="range"
            aria-label="Concurrent modules"
            min={1}
            max={3}
            step={1}
            value={concurrency}
            onChange={(e) => setConcurrency(Number(e.target.value))}
            onPointerUp={() => save({ moduleGenerationConcurrency: concurrency })}
            onKeyUp={() => save({ moduleGenerationConcurrency: concurrency })}
          />
          <span>{concurrency} at once</span>
        </SettingRow>
      )}
      <SettingRow label="Detected hardware" help={hardware}>
        <p>Shown for reference. Your model choice is what decides where a lesson generates.</p>
      </SettingRow>
      <SettingRow label="Services" help="Attach-only: Tessellon talks to whatever is already running. It will not launch Ollama, ComfyUI, or SearXNG.">
        <ServicePills />
        <button
          type="button"
          className="app-btn"
          onClick={() => {
            void probe_services();
            load_hardware();
          }}
        >
          Refresh status
        </button>
        {notices.includes(SERVICE_BANNER_NOTICE) && (
          <button type="button" className="app-btn" onClick={() => void restore_notice(SERVICE_BANNER_NOTICE).catch(() => {})}>
            Show the startup checklist again
          </button>
        )}
      </SettingRow>
      {KEY_FIELDS.map(([field]) => {
        const [label, help, placeholder] = KEY_TEXTS[field];
        return (
          <SettingRow key={field} label={label} help={help}>
            <input
              type="password"
              autoComplete="off"
              aria-label={label}
              placeholder={placeholder}
              value={keys[field]}
              onChange={(e) => setKeys({ ...keys, [field]: e.target.value })}
              onBlur={save_keys}
            />
          </SettingRow>
        );
      })}
      <button type="button" className="app-btn-link" onClick={() => void open_doc('PRIVACY.md')}>
        Privacy Policy
      </button>
    </div>
  );
}

const STRUCTURAL_LABELS: Record<string, string> = { 'llama3.2:1b': 'Llama 3.2 1B', 'qwen2.5:1.5b': 'Qwen 2.5 1.5B' };

export function structural_result_text(result: StructuralTestResult): string {
  const { model } = result;
  switch (result.status) {
    case 'ok':
      return `Working — ${model} answered correctly.`;
    case 'unreachable':
      return `No answer from ${model}. Run: ollama pull ${model}`;
    case 'unparsable':
      return `${model} replied but not in the expected format. Tessellon will use its built-in parsers instead.`;
    default:
      return 'Turned off.';
  }
}

export function LocalPanel({ onRefreshModels }: { onRefreshModels: () => void }) {
  const settings = use_provider_settings();
  const { note, save } = use_settings_save(onRefreshModels);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState('');
  const off = !settings.useStructuralSlm;

  const run_test = async (): Promise<void> => {
    setTesting(true);
    try {
      setResult(structural_result_text(await test_structural_model()));
    } finally {
      setTesting(false);
    }
  };

  return (
    <div className="settings-panel-body">
      <SavedNote note={note} />
      <SettingRow
        label="Small local model"
        help="Optional. Uses a tiny Ollama model only for flashcards, references, and calendar exports. Lesson generation still uses the model in Primary Model. If Ollama or the small model is missing, Tessellon falls back to the built-in parsers."
      >
        <label className="settings-check">
          <input type="checkbox" checked={settings.useStructuralSlm} onChange={(e) => save({ useStructuralSlm: e.target.checked })} />
          Use a small local model for flashcards, references, and .ics schedules
        </label>
      </SettingRow>
      <SettingRow label="Sub-model" help="These IDs are unchanged in settings.json. Pull the matching tag in Ollama before turning the toggle on.">
        <select
          aria-label="Sub-model"
          disabled={off}
          value={settings.structuralModel}
          onChange={(e) => save({ structuralModel: e.target.value as ProviderSettings['structuralModel'] })}
        >
          {STRUCTURAL_MODELS.map((id) => (
            <option key={id} value={id}>
              {STRUCTURAL_LABELS[id]} ({id})
            </option>
          ))}
        </select>
        <button type="button" className="app-btn" disabled={off || testing} onClick={() => void run_test().catch(() => {})}>
          {testing ? 'Checking…' : 'Test this model'}
        </button>
        {result && <p className="settings-note">{result}</p>}
      </SettingRow>
      <SettingRow label="Local hosts" help="Attach-only defaults. Tessellon does not launch these services, and the URLs are not stored as new settings keys.">
        {LOCAL_SERVICES.map(([name, url]) => (
          <label key={name} className="settings-host">
            {name}
            <input readOnly value={url} onFocus={(e) => e.currentTarget.select()} />
          </label>
        ))}
      </SettingRow>
      <SettingRow label="Local extras" help="Wikipedia is always the encyclopedia backbone. SearXNG and ComfyUI join in only when they are already running.">
        <ServicePills />
      </SettingRow>
    </div>
  );
}
