/**
 * Voice input: finding a transcription route (a whisper.cpp server on this machine, the
 * Tessellon cloud, or OpenAI with the learner's key), sending recordings to it, and folding
 * the transcript into a text box.
 */
import { build_value, outside_address } from '../host';
import { current_access_token, is_signed_in } from './account';
import { current_provider_settings, is_offline_only, load_page_provider_settings, type ProviderSettings } from './provider_settings';

export type DictationRoute = 'local' | 'tessellon' | 'openai' | 'none';
export type ServerStatus = 'ready' | 'absent';

export const TRANSCRIPTION_PATH = '/inference';
export const SERVER_STATUS_KEPT_MS = 5_000;
export const HANDS_FREE_CHUNK_MS = 4_000;
export const SHORTEST_HOLD_MS = 350;
export const SMALLEST_RECORDING_BYTES = 1_200;
export const DEFAULT_SPEECH_MODEL = 'small.en';

export const SPEECH_MODELS = [
  { id: 'base.en', label: 'Base (English)', size: '~150 MB', hint: 'Fastest. Fine for short questions, weaker on technical words.' },
  { id: 'small.en', label: 'Small (English)', size: '~470 MB', hint: 'The default. Handles jargon and long sentences without a noticeable wait.' },
  { id: 'medium.en', label: 'Medium (English)', size: '~1.5 GB', hint: 'Most accurate. Worth it on a fast machine, slow on a laptop CPU.' },
] as const;

export const RECORDING_TYPES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/ogg;codecs=opus', 'audio/mp4'];

export const SERVER_ANSWERING = 'A speech server is answering on port 8910.';
// whisper.cpp's server reads our WebM and MP4 recordings only when it may convert them (with ffmpeg).
export const SERVER_ABSENT_IN_APP =
  "Tessellon does not start the speech server. Run whisper.cpp's server on port 8910 with a model loaded, for example: whisper-server --model models/ggml-small.en.bin --port 8910 --convert";
export const SERVER_ABSENT_IN_BROWSER = 'Voice input needs the desktop app and a local whisper.cpp server.';
export const NO_MICROPHONE_ACCESS = 'This system has no microphone access.';
export const MICROPHONE_REFUSED = 'Microphone permission was refused.';
export const RECORDING_STOPPED = 'Recording stopped unexpectedly.';
export const COULD_NOT_TRANSCRIBE = 'Could not transcribe that.';
export const SIGN_IN_FOR_CLOUD = 'Sign in to use Tessellon Cloud dictation.';

let kept: { status: ServerStatus; at: number } | null = null;

/** Tests only: forget the kept server status. */
export function forget_server_status(): void {
  kept = null;
}

export async function check_speech_server(signal?: AbortSignal, force = false): Promise<ServerStatus> {
  if (!force && kept && Date.now() - kept.at < SERVER_STATUS_KEPT_MS) return kept.status;
  let status: ServerStatus = 'absent';
  try {
    const response = await fetch(`${outside_address('speech')}/`, { signal });
    status = response.ok || response.status === 404 ? 'ready' : 'absent';
  } catch {
    status = 'absent';
  }
  kept = { status, at: Date.now() };
  return status;
}

export function microphone_access(): boolean {
  return typeof navigator !== 'undefined' && !!navigator.mediaDevices?.getUserMedia && typeof MediaRecorder !== 'undefined';
}

function route_after_server(settings: ProviderSettings): DictationRoute {
  if (is_offline_only(settings)) return 'none';
  if (is_signed_in()) return 'tessellon';
  if (settings.openaiKey.trim() !== '') return 'openai';
  return 'none';
}

export async function choose_dictation_route(signal?: AbortSignal): Promise<DictationRoute> {
  if (!microphone_access()) return 'none';
  if ((await check_speech_server(signal)) === 'ready') return 'local';
  return route_after_server(await load_page_provider_settings());
}

/** The route from what is already known, without any request. */
export function dictation_route_now(): DictationRoute {
  if (!microphone_access()) return 'none';
  if (kept?.status === 'ready') return 'local';
  return route_after_server(current_provider_settings());
}

const WIN_H = 'Windows voice typing (Win+H) also works in any text box here.';

export function dictation_explanation(route: DictationRoute): string {
  const sentence: Record<DictationRoute, string> = {
    local: 'Dictation runs on this computer (local speech server). Audio never leaves your machine.',
    tessellon: 'Dictation runs through Tessellon Cloud. Audio is transcribed by the cloud provider and not kept.',
    openai: 'Dictation uses your own OpenAI key. Audio goes to OpenAI on your account.',
    none: 'Dictation needs a Tessellon Cloud account, your own OpenAI key, or a local speech server.',
  };
  return `${sentence[route]} ${WIN_H}`;
}

const TAG_WORDS = ['inaudible', 'silence', 'music', 'laugh', 'laughs', 'cough', 'coughs', 'clears throat', 'blank'];
const TAG_WORD = new RegExp(`\\b(${TAG_WORDS.join('|').replace(' ', '\\s+')})\\b`, 'i');

export function clean_transcript(text: string): string {
  return text
    .replace(/\[[A-Z_ ]+\]/g, ' ')
    .replace(/\(([A-Za-z ]+)\)/g, (group, inner: string) => (TAG_WORD.test(inner) ? ' ' : group))
    .replace(/\s+/g, ' ')
    .trim();
}

export function append_dictation(existing: string, added: string): string {
  let text = added.trim();
  if (text === '') return existing;
  const before = existing.replace(/\s+$/, '');
  if (before === '') return text;
  if (/[.!?]$/.test(before)) text = text.charAt(0).toUpperCase() + text.slice(1);
  return /^[,.;:!?]/.test(text) ? before + text : `${before} ${text}`;
}

async function json_body(response: Response): Promise<Record<string, unknown>> {
  try {
    const body: unknown = await response.json();
    return body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** The recording's file name by its real type: the services take the container from it. */
export function recording_file_name(audio: Blob): string {
  return audio.type.includes('ogg') ? 'speech.ogg' : audio.type.includes('mp4') ? 'speech.m4a' : 'speech.webm';
}

export async function transcribe_locally(audio: Blob, model_id: string): Promise<string> {
  const form = new FormData();
  form.append('file', audio, recording_file_name(audio));
  form.append('temperature', '0');
  form.append('response_format', 'json');
  form.append('model', model_id);
  const response = await fetch(`${outside_address('speech')}${TRANSCRIPTION_PATH}`, { method: 'POST', body: form });
  if (!response.ok) throw new Error(`The speech server answered ${response.status}. Check it is running with a model loaded.`);
  const body = await json_body(response);
  // The server refuses audio it cannot read with an ok answer holding only its reason.
  if (typeof body.text !== 'string' && typeof body.error === 'string' && body.error !== '') throw new Error(body.error);
  return clean_transcript(typeof body.text === 'string' ? body.text : '');
}

export async function transcribe_in_cloud(address: string, headers: Record<string, string>, audio: Blob, model: string): Promise<string> {
  const form = new FormData();
  form.append('file', audio, recording_file_name(audio));
  form.append('model', model);
  form.append('response_format', 'json');
  const response = await fetch(address, { method: 'POST', headers, body: form });
  const body = await json_body(response);
  if (!response.ok) {
    const error = body.error as { message?: unknown } | undefined;
    throw new Error(typeof error?.message === 'string' && error.message ? error.message : `Transcription failed (${response.status}).`);
  }
  return clean_transcript(typeof body.text === 'string' ? body.text : '');
}

export async function transcribe(route: DictationRoute, audio: Blob, model_id: string): Promise<string> {
  switch (route) {
    case 'local':
      return transcribe_locally(audio, model_id);
    case 'tessellon': {
      const token = current_access_token();
      if (!token) throw new Error(SIGN_IN_FOR_CLOUD);
      return transcribe_in_cloud(
        `${outside_address('tessellon')}/functions/v1/ai-proxy/v1/audio/transcriptions`,
        { apikey: build_value('cloudClientKey'), Authorization: `Bearer ${token}` },
        audio,
        'fast',
      );
    }
    case 'openai':
      return transcribe_in_cloud(
        `${outside_address('openai')}/v1/audio/transcriptions`,
        { Authorization: `Bearer ${current_provider_settings().openaiKey.trim()}` },
        audio,
        'gpt-4o-mini-transcribe',
      );
    default:
      throw new Error(dictation_explanation('none'));
  }
}

export interface Microphone {
  id: string;
  label: string;
}

export async function list_microphones(): Promise<Microphone[]> {
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    return devices
      .filter((d) => d.kind === 'audioinput')
      .map((d, i) => ({ id: d.deviceId, label: d.label || `Microphone ${i + 1}` }));
  } catch {
    return [];
  }
}

/** The first recording type the web view's recorder supports, or its own default (""). */
export function recording_type(): string {
  return RECORDING_TYPES.find((t) => MediaRecorder.isTypeSupported(t)) ?? '';
}

export function capture_constraints(microphone_id: string): MediaStreamConstraints {
  return {
    audio: {
      echoCancellation: true,
      noiseSuppression: true,
      ...(microphone_id ? { deviceId: { ideal: microphone_id } } : {}),
    },
  };
}

/**
 * Appends texts to a box in the order their recordings ended, whatever order the answers
 * arrive in: each text waits for every earlier one.
 */
export class DictationOrder {
  private tail: Promise<void> = Promise.resolve();

  add(text: Promise<string>, apply: (text: string) => void, fail: (reason: unknown) => void): Promise<void> {
    this.tail = this.tail.then(() =>
      text.then(
        (t) => {
          if (t !== '') apply(t);
        },
        (reason) => fail(reason),
      ),
    );
    return this.tail;
  }
}
