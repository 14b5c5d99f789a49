import { useCallback, useEffect, useRef, useState } from 'react';
import { fetch_model_list } from '../generation/models';
import {
  save_page_provider_settings,
  use_provider_settings,
  type KeyField,
  type ProviderMode,
} from '../generation/provider_settings';
import { assess_readiness, has_cloud_key, privacy_posture_text, type Readiness } from '../generation/services';
import { ProviderKeyFields } from './ProviderKeyFields';

export interface ReadinessCheckProps {
  /** The small heading: "Express", or "Guided · 2 of 4". */
  kicker: string;
  /** The routing and offline flag chosen in the step before. */
  mode: ProviderMode;
  offline: boolean;
  /** A note carried over from the step before, shown above the result. */
  note?: string;
  onBack: () => void;
  onNext: () => void;
}

const KEY_PROVIDERS: ReadonlyArray<readonly [KeyField, string]> = [
  ['geminiKey', 'Google Gemini'],
  ['openaiKey', 'OpenAI'],
  ['anthropicKey', 'Anthropic'],
];

export const KEY_NOT_SAVED_NOTE = 'Could not save the key to the keychain. It will work for this session only.';

/** The set-up wizard's check of whether any model can write lessons yet. */
export function ReadinessCheck({ kicker, mode, offline, note = '', onBack, onNext }: ReadinessCheckProps) {
  const settings = use_provider_settings();
  const [models, setModels] = useState<string[] | null>(null);
  const [checking, setChecking] = useState(false);
  const [field, setField] = useState<KeyField>('geminiKey');
  const [key, setKey] = useState('');
  const [save_note, setSaveNote] = useState('');
  const live = useRef(true);

  const check = useCallback(async (): Promise<void> => {
    setChecking(true);
    const list = await fetch_model_list().catch((): string[] => []);
    if (!live.current) return;
    setModels(list);
    setChecking(false);
  }, []);

  useEffect(() => {
    live.current = true;
    void check();
    return () => {
      live.current = false;
    };
  }, [check]);

  const result: Readiness | null = models === null ? null : assess_readiness(mode, offline, models, has_cloud_key(settings));

  const save_key = async (): Promise<void> => {
    try {
      await save_page_provider_settings({ ...settings, [field]: key.trim() });
      setSaveNote('');
    } catch {
      setSaveNote(KEY_NOT_SAVED_NOTE);
    }
    if (live.current) await check();
  };

  return (
    <section className="setup-step" aria-labelledby="readiness-title">
      <p className="setup-kicker">{kicker}</p>
      <h2 id="readiness-title">{result === null ? 'Checking what is available…' : result.ready ? 'You are ready' : 'Not ready yet'}</h2>
      {note && (
        <p className="setup-note" role="status">
          {note}
        </p>
      )}
      <p className="readiness-headline">{result === null ? 'Asking your provider what it can see.' : result.headline}</p>
      {result?.fix && <p className="readiness-fix">{result.fix}</p>}
      <p className="readiness-privacy">{privacy_posture_text(mode, offline)}</p>
      <button type="button" disabled={checking} onClick={() => void check()}>
        {checking ? 'Checking…' : 'Check again'}
      </button>
      {mode !== 'local' && result !== null && !result.ready && (
        <div className="readiness-key">
          <ProviderKeyFields
            providers={KEY_PROVIDERS}
            field={field}
            onField={setField}
            keyText={key}
            onKey={setKey}
            placeholder="Paste a key"
          />
          <button type="button" disabled={key.trim() === ''} onClick={() => void save_key()}>
            Save key and check
          </button>
          {save_note && (
            <p className="setup-note" role="status">
              {save_note}
            </p>
          )}
        </div>
      )}
      <div className="setup-actions">
        <button type="button" onClick={onBack}>
          Back
        </button>
        <button type="button" disabled={result === null} onClick={onNext}>
          {result?.ready ? 'Next' : 'Continue anyway'}
        </button>
      </div>
    </section>
  );
}
