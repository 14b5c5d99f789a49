/** The settings window's "Voice input" section: the dictation route, the microphone and the local speech model. */
import { useEffect, useState } from 'react';
import { in_desktop_shell } from '../host';
import {
  check_speech_server,
  choose_dictation_route,
  dictation_explanation,
  list_microphones,
  SERVER_ABSENT_IN_APP,
  SERVER_ABSENT_IN_BROWSER,
  SERVER_ANSWERING,
  SPEECH_MODELS,
  type DictationRoute,
  type Microphone,
  type ServerStatus,
} from '../generation/voice';
import { use_reading_prefs, use_set_reading_pref } from '../learning/reading_prefs';

const GENERIC_LABEL = /^Microphone \d+$/;

export function VoiceSettings() {
  const reading = use_reading_prefs();
  const set_reading = use_set_reading_pref();
  const [route, setRoute] = useState<DictationRoute | null>(null);
  const [server, setServer] = useState<ServerStatus | null>(null);
  const [microphones, setMicrophones] = useState<Microphone[]>([]);
  const [asked, setAsked] = useState(false);

  useEffect(() => {
    const abort = new AbortController();
    void check_speech_server(abort.signal).then((s) => !abort.signal.aborted && setServer(s));
    void choose_dictation_route(abort.signal).then((r) => !abort.signal.aborted && setRoute(r));
    void list_microphones().then((m) => !abort.signal.aborted && setMicrophones(m));
    return () => abort.abort();
  }, []);

  const ask_for_names = async () => {
    if (asked || !microphones.every((m) => GENERIC_LABEL.test(m.label))) return;
    setAsked(true);
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      for (const track of stream.getTracks()) track.stop();
    } catch {
      return; // refused: the generic names stay
    }
    setMicrophones(await list_microphones());
  };

  const check_again = () => {
    setServer(null);
    void check_speech_server(undefined, true).then(setServer);
  };

  return (
    <div className="voice-settings">
      <p className={route === 'none' ? 'settings-warning' : 'settings-help'}>{route === null ? 'Checking dictation…' : dictation_explanation(route)}</p>
      <label className="settings-field">
        <span>Microphone</span>
        <select value={reading.microphoneId} onFocus={() => void ask_for_names()} onChange={(e) => set_reading('microphoneId', e.target.value)}>
          <option value="">System default</option>
          {microphones.map((m) => (
            <option key={m.id} value={m.id}>
              {m.label}
            </option>
          ))}
        </select>
        <small className="settings-help">Names appear after the first time you allow the microphone.</small>
      </label>
      <p>Local speech server (optional — keeps audio on this computer):</p>
      <fieldset className="settings-choice">
        <legend>Speech model</legend>
        {SPEECH_MODELS.map((model) => (
          <label key={model.id} className="settings-choice-option">
            <input type="radio" name="speech-model" value={model.id} checked={reading.whisperModel === model.id} onChange={() => set_reading('whisperModel', model.id)} />
            <span>
              {model.label} · {model.size}
            </span>
            <small className="settings-help">{model.hint}</small>
          </label>
        ))}
      </fieldset>
      <div className="settings-inline">
        {server === null ? (
          <span className="settings-help">Checking for a speech server…</span>
        ) : server === 'ready' ? (
          <span className="settings-help">{SERVER_ANSWERING}</span>
        ) : (
          <span className="settings-warning">{in_desktop_shell() ? SERVER_ABSENT_IN_APP : SERVER_ABSENT_IN_BROWSER}</span>
        )}
        <button type="button" className="app-btn" onClick={check_again}>
          Check again
        </button>
      </div>
    </div>
  );
}
