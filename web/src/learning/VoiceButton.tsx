/**
 * The microphone button beside a text box: hold to talk, or click for hands-free dictation;
 * what is said is transcribed and appended to the box.
 */
import { useEffect, useRef, useState } from 'react';
import {
  append_dictation,
  capture_constraints,
  choose_dictation_route,
  COULD_NOT_TRANSCRIBE,
  DEFAULT_SPEECH_MODEL,
  dictation_explanation,
  DictationOrder,
  HANDS_FREE_CHUNK_MS,
  microphone_access,
  MICROPHONE_REFUSED,
  NO_MICROPHONE_ACCESS,
  recording_type,
  RECORDING_STOPPED,
  SHORTEST_HOLD_MS,
  SMALLEST_RECORDING_BYTES,
  transcribe,
  type DictationRoute,
} from '../generation/voice';

type ButtonState = 'idle' | 'holding' | 'handsfree' | 'working';

interface Props {
  modelId?: string;
  /** Replaces the box's text by what `change` makes of its current text. */
  onUpdate(change: (existing: string) => string): void;
  disabled?: boolean;
  /** The microphone the learner chose; empty for the system default. */
  microphoneId?: string;
}

interface Recording {
  stream: MediaStream;
  recorder: MediaRecorder | null;
  started: number;
  chunk_timer: number | undefined;
  stopped: boolean;
}

export function VoiceButton({ modelId = DEFAULT_SPEECH_MODEL, onUpdate, disabled = false, microphoneId = '' }: Props) {
  const [route, setRoute] = useState<DictationRoute | null>(null);
  const [state, set_state_now] = useState<ButtonState>('idle');
  // The state as events see it between renders (the microphone may answer after a release).
  const state_ref = useRef<ButtonState>('idle');
  const setState = (next: ButtonState) => {
    state_ref.current = next;
    set_state_now(next);
  };
  const [message, setMessage] = useState('');
  const recording = useRef<Recording | null>(null);
  const order = useRef(new DictationOrder());
  const latest = useRef({ route, modelId, onUpdate });
  latest.current = { route, modelId, onUpdate };
  const held_click = useRef(false);

  const find_route = (signal?: AbortSignal) => {
    setRoute(null);
    void choose_dictation_route(signal).then((found) => {
      if (!signal?.aborted) setRoute(found);
    });
  };

  useEffect(() => {
    const abort = new AbortController();
    find_route(abort.signal);
    return () => {
      abort.abort();
      state_ref.current = 'idle';
      stop_recording();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const deliver = (audio: Blob) => {
    if (audio.size < SMALLEST_RECORDING_BYTES) return;
    const { route: known, modelId: model } = latest.current;
    const text = (known ? Promise.resolve(known) : choose_dictation_route()).then((r) => transcribe(r, audio, model));
    void order.current.add(
      text,
      (t) => latest.current.onUpdate((existing) => append_dictation(existing, t)),
      (reason) => setMessage(reason instanceof Error && reason.message ? reason.message : COULD_NOT_TRANSCRIBE),
    );
  };

  // One recorder per piece: hands-free dictation restarts it every chunk, so every piece is a
  // whole recording with its own container header.
  const start_recorder = (rec: Recording) => {
    const type = recording_type();
    const recorder = type ? new MediaRecorder(rec.stream, { mimeType: type }) : new MediaRecorder(rec.stream);
    const parts: Blob[] = [];
    recorder.ondataavailable = (e) => {
      if (e.data.size > 0) parts.push(e.data);
    };
    recorder.onstop = () => deliver(new Blob(parts, { type: recorder.mimeType || type }));
    recorder.onerror = () => {
      setMessage(RECORDING_STOPPED);
      stop_recording();
      setState('idle');
    };
    recorder.start();
    rec.recorder = recorder;
  };

  const stop_recording = () => {
    const rec = recording.current;
    if (!rec) return;
    recording.current = null;
    rec.stopped = true;
    window.clearInterval(rec.chunk_timer);
    if (rec.recorder && rec.recorder.state !== 'inactive') rec.recorder.stop();
    for (const track of rec.stream.getTracks()) track.stop();
  };

  const start = async (mode: 'holding' | 'handsfree') => {
    if (!microphone_access()) {
      setMessage(NO_MICROPHONE_ACCESS);
      return;
    }
    setMessage('');
    setState(mode);
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getUserMedia(capture_constraints(microphoneId));
    } catch {
      setMessage(MICROPHONE_REFUSED);
      setState('idle');
      return;
    }
    if (state_ref.current !== mode) {
      // Released, or the button went away, before the microphone opened.
      for (const track of stream.getTracks()) track.stop();
      return;
    }
    const rec: Recording = { stream, recorder: null, started: Date.now(), chunk_timer: undefined, stopped: false };
    recording.current = rec;
    try {
      start_recorder(rec);
    } catch {
      setMessage(RECORDING_STOPPED);
      stop_recording();
      setState('idle');
      return;
    }
    if (mode === 'handsfree')
      rec.chunk_timer = window.setInterval(() => {
        if (rec.stopped) return;
        rec.recorder?.stop();
        start_recorder(rec);
      }, HANDS_FREE_CHUNK_MS);
  };

  const release = () => {
    if (state_ref.current !== 'holding') return;
    const rec = recording.current;
    const short = !rec || Date.now() - rec.started < SHORTEST_HOLD_MS;
    held_click.current = !short;
    if (!short) setState('working');
    stop_recording();
    setState('idle');
  };

  if (route === 'none') {
    return (
      <span className="voice-input">
        <button
          type="button"
          className="icon-action voice-button is-unavailable"
          aria-label="Voice input unavailable"
          title={dictation_explanation('none')}
          disabled={disabled}
          onClick={() => find_route()}
        >
          <MicrophoneIcon crossed />
        </button>
      </span>
    );
  }
  const recording_now = state === 'holding' || state === 'handsfree';
  return (
    <span className="voice-input">
      <button
        type="button"
        className={recording_now ? 'icon-action voice-button is-active' : 'icon-action voice-button'}
        aria-label={state === 'handsfree' ? 'Stop hands-free dictation' : 'Hold to talk, or click to dictate hands-free'}
        aria-pressed={recording_now}
        title={`Hold to talk. Click for hands-free. ${route ? dictation_explanation(route) : ''}`.trim()}
        disabled={disabled}
        onPointerDown={(e) => {
          if (state_ref.current !== 'idle') return;
          // The status line shown while listening moves the button: the press stays with it.
          try {
            e.currentTarget.setPointerCapture(e.pointerId);
          } catch {
            // A pointer the browser no longer knows cannot be captured.
          }
          void start('holding');
        }}
        onPointerUp={release}
        onPointerLeave={release}
        onClick={() => {
          // The click that ends a counted hold belongs to that hold.
          if (held_click.current) {
            held_click.current = false;
            return;
          }
          // The browser sends the click in the same task as the release, before the page draws
          // again, so only the state as events left it is current here.
          if (state_ref.current === 'handsfree') {
            stop_recording();
            setState('idle');
          } else if (state_ref.current === 'idle') {
            void start('handsfree');
          }
        }}
      >
        <MicrophoneIcon />
      </button>
      {recording_now && <span className="voice-status">{state === 'handsfree' ? 'Listening — click to stop' : 'Listening…'}</span>}
      {message && (
        <span className="voice-status is-danger" role="alert">
          {message}
        </span>
      )}
    </span>
  );
}

function MicrophoneIcon({ crossed = false }: { crossed?: boolean }) {
  return (
    <svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <rect x="9" y="3" width="6" height="11" rx="3" />
      <path d="M5 11a7 7 0 0 0 14 0M12 18v3" />
      {crossed && <path d="M4 4l16 16" />}
    </svg>
  );
}
