import { useEffect, useState } from 'react';
import {
  save_page_provider_settings,
  use_provider_settings,
  type KeyField,
  type ProviderMode,
} from '../generation/provider_settings';
import { probe_services, use_service_status, type AiServiceStatus } from '../generation/services';
import { ProviderKeyFields } from './ProviderKeyFields';

export interface SetupChoice {
  mode: ProviderMode;
  offlineOnly: boolean;
  /** A note for the next step: why the key lasts for this session only, or "". */
  note: string;
}

export interface ExpressStepProps {
  /** Back to the choice of set-up path. */
  onBack: () => void;
  /** After saving: on to the readiness check with the chosen routing. */
  onNext: (choice: SetupChoice) => void;
}

export const SERVICE_PORTS: ReadonlyArray<readonly [keyof AiServiceStatus, string, string]> = [
  ['ollama', 'Ollama', ':11434'],
  ['litellm', 'LiteLLM', ':4000'],
  ['searxng', 'SearXNG', ':8080'],
  ['comfyui', 'ComfyUI', ':8188'],
];

const KEY_PROVIDERS: ReadonlyArray<readonly [KeyField, string]> = [
  ['openaiKey', 'OpenAI'],
  ['anthropicKey', 'Anthropic'],
  ['geminiKey', 'Gemini'],
];

export const SESSION_ONLY_NOTE = 'Key saved in this session only.';

/** The grid of the four local services with their ports and probe states. */
export function ServicePortGrid() {
  const { status, probed } = use_service_status();
  return (
    <ul className="service-grid" aria-label="Local service ports">
      {SERVICE_PORTS.map(([id, label, port]) => {
        const up = probed && status[id];
        return (
          <li key={id} className={up ? 'service-cell is-up' : 'service-cell'}>
            <span className="service-cell-label">{label}</span>{' '}
            <span className="service-cell-port">{port}</span>{' '}
            <span className="service-cell-state">{!probed ? 'checking' : up ? 'up' : 'down'}</span>
          </li>
        );
      })}
    </ul>
  );
}

/** The set-up wizard's express step: port status, one optional key and the routing. */
export function ExpressStep({ onBack, onNext }: ExpressStepProps) {
  const settings = use_provider_settings();
  const [field, setField] = useState<KeyField>('openaiKey');
  const [key, setKey] = useState('');
  // Until the learner chooses, the saved values show (they may arrive after the step opens).
  const [mode, setMode] = useState<ProviderMode | null>(null);
  const [offline, setOffline] = useState<boolean | null>(null);
  const [saving, setSaving] = useState(false);
  const [note, setNote] = useState('');

  useEffect(() => {
    void probe_services();
  }, []);

  const chosen_mode = mode ?? settings.mode;
  const chosen_offline = offline ?? settings.offlineOnly;

  const next = async (): Promise<void> => {
    setSaving(true);
    const trimmed = key.trim();
    const draft = { ...settings, mode: chosen_mode, offlineOnly: chosen_offline, ...(trimmed ? { [field]: trimmed } : {}) };
    let failure = '';
    try {
      await save_page_provider_settings(draft);
    } catch {
      failure = SESSION_ONLY_NOTE;
    }
    setNote(failure);
    setSaving(false);
    onNext({ mode: chosen_mode, offlineOnly: chosen_offline, note: failure });
  };

  return (
    <section className="setup-step" aria-labelledby="express-title">
      <p className="setup-kicker">Express</p>
      <h2 id="express-title">Attach and go</h2>
      <p>Status is a probe only. Tessellon will not start these services. Skip whenever you want.</p>
      <ServicePortGrid />
      <ProviderKeyFields
        providers={KEY_PROVIDERS}
        field={field}
        onField={setField}
        keyText={key}
        onKey={setKey}
        placeholder="Paste a key, or leave blank"
      />
      <label>
        Routing{' '}
        <select value={chosen_mode} onChange={(e) => setMode(e.target.value as ProviderMode)}>
          <option value="auto">Local + Cloud</option>
          <option value="local">Local only</option>
          <option value="cloud">Cloud only</option>
        </select>
      </label>
      {chosen_mode === 'local' && (
        <label>
          Internet access{' '}
          <select value={chosen_offline ? 'offline' : 'online'} onChange={(e) => setOffline(e.target.value === 'offline')}>
            <option value="online">Online — Wikipedia and research allowed</option>
            <option value="offline">Fully offline — nothing leaves this device</option>
          </select>
        </label>
      )}
      {note && (
        <p className="setup-note" role="status">
          {note}
        </p>
      )}
      <div className="setup-actions">
        <button type="button" onClick={onBack}>
          Back
        </button>
        <button type="button" disabled={saving} onClick={() => void next()}>
          Next
        </button>
      </div>
    </section>
  );
}
