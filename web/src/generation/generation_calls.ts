// Every model call the page makes goes through here: a streamed generation delivered piece by
// piece, a one-shot answer, a question about a picture, a cancellation and the local model's
// statistics. Inside the desktop shell these are native commands; in a plain browser the page
// talks to a local Ollama server under its own origin.

import { in_desktop_shell, invoke, listen } from '../host';
import { load_page_provider_settings } from './provider_settings';

/** The one text by which every cancelled generation is known, native or page. */
export const GENERATION_CANCELLED = 'GENERATION_CANCELLED';
export const SELECT_A_MODEL = 'Select a model first.';
export const VISION_DESKTOP_ONLY = 'Vision answers are only available in the desktop app.';
const OLLAMA_BASE = '/ollama';

export interface LlmTokenEvent {
  jobId: string;
  text: string;
}

export interface LlmStatsEvent {
  jobId?: string;
  model?: string;
  tokens?: number;
  tokensPerSecond?: number;
  loadMs?: number;
  promptTokens?: number;
  promptMs?: number;
}

export type VisionAnswer = { ok: true; text: string } | { ok: false; message: string };

const cancelled = (): Error => new Error(GENERATION_CANCELLED);

/**
 * True only for a real cancellation: the marker text, or the web platform's abort error (which
 * only an abort of the caller's own signal raises here). Other failures that merely mention an
 * abort, such as a dropped connection, are failures.
 */
export function is_cancellation_error(error: unknown): boolean {
  if (error === undefined || error === null) return false;
  if (typeof error === 'object' && (error as { name?: unknown }).name === 'AbortError') return true;
  const message =
    error instanceof Error ? error.message : typeof error === 'object' ? String((error as { message?: unknown }).message ?? '') : String(error);
  return message.includes(GENERATION_CANCELLED);
}

/** The error's message, or a text as it is, when not blank; else the fallback. */
export function error_text(error: unknown, fallback: string): string {
  const text = error instanceof Error ? error.message : error;
  return typeof text === 'string' && text.trim() !== '' ? text : fallback;
}

async function system_text(model: string): Promise<{ system: string; num_ctx: number }> {
  const settings = await load_page_provider_settings();
  return { system: (settings.modelPrompts[model] ?? '').trim(), num_ctx: settings.numCtx };
}

async function ollama_generate(model: string, prompt: string, stream: boolean, signal?: AbortSignal): Promise<Response> {
  const { system, num_ctx } = await system_text(model);
  const body: Record<string, unknown> = {
    model,
    prompt,
    stream,
    options: { temperature: stream ? 0.8 : 0.7, num_ctx },
  };
  if (system) body.system = system;
  const response = await fetch(`${OLLAMA_BASE}/api/generate`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    signal,
  });
  if (response.status < 200 || response.status > 299) throw new Error(`Ollama generate failed (${response.status})`);
  return response;
}

async function read_ollama_stream(response: Response, on_text: (text: string) => void, signal?: AbortSignal): Promise<void> {
  const body = response.body;
  if (!body) return;
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  for (;;) {
    if (signal?.aborted) {
      await reader.cancel().catch(() => {});
      throw cancelled();
    }
    const { done, value } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    const lines = buffer.split('\n');
    buffer = lines.pop() ?? '';
    for (const line of lines) {
      if (line.trim() === '') continue;
      let parsed: unknown;
      try {
        parsed = JSON.parse(line);
      } catch {
        continue;
      }
      const piece = (parsed as { response?: unknown } | null)?.response;
      if (typeof piece === 'string' && piece !== '') on_text(piece);
    }
  }
  if (signal?.aborted) throw cancelled();
}

/**
 * Streams one generation into `on_text`. Aborting the signal stops the pieces at once; the
 * native generation itself is stopped by `cancel_native_generation` for the same job id, and
 * this call keeps waiting for it to end, then fails with the cancellation marker.
 */
export async function stream_generation(
  prompt: string,
  model: string,
  on_text: (text: string) => void,
  signal?: AbortSignal,
  job_id = 'default',
): Promise<void> {
  if (!model) throw new Error(SELECT_A_MODEL);
  if (signal?.aborted) throw cancelled();
  const deliver = (text: string): void => {
    if (!signal?.aborted) on_text(text);
  };

  if (!in_desktop_shell()) {
    const response = await ollama_generate(model, prompt, true, signal);
    return read_ollama_stream(response, deliver, signal);
  }

  const unlisten = await listen<LlmTokenEvent>('llm-token', (e) => {
    const payload = e.payload;
    if (payload && payload.jobId === job_id && typeof payload.text === 'string') deliver(payload.text);
  });
  try {
    await invoke('generate_lesson_stream', { prompt, model, jobId: job_id });
  } catch (failure) {
    if (signal?.aborted || is_cancellation_error(failure)) throw cancelled();
    throw failure;
  } finally {
    unlisten();
  }
  if (signal?.aborted) throw cancelled();
}

/** One whole answer. */
export async function request_module_content(prompt: string, model: string): Promise<string> {
  if (!model) throw new Error(SELECT_A_MODEL);
  if (in_desktop_shell()) return invoke<string>('generate_module_content', { prompt, model });
  const response = await ollama_generate(model, prompt, false);
  const body = (await response.json()) as { response?: unknown } | null;
  return typeof body?.response === 'string' ? body.response : '';
}

/** A question about a picture (bare base64 or a data URL); never rejects. */
export async function ask_vision_model(model: string, prompt: string, system: string, image: string): Promise<VisionAnswer> {
  if (!in_desktop_shell()) return { ok: false, message: VISION_DESKTOP_ONLY };
  if (model.trim() === '') return { ok: false, message: SELECT_A_MODEL };
  try {
    const text = await invoke<string>('generate_vision_answer', { model, prompt, system, imageBase64: image });
    return { ok: true, text };
  } catch (failure) {
    return { ok: false, message: failure instanceof Error ? failure.message : String(failure) };
  }
}

/** Stops the native generation of one job, or every one when no job id is given; never rejects. */
export async function cancel_native_generation(job_id?: string): Promise<void> {
  if (!in_desktop_shell()) return;
  try {
    await invoke('cancel_generation', { jobId: job_id ?? null });
  } catch {
    // nothing is running under that id any more
  }
}

const stats_listeners = new Set<(stats: LlmStatsEvent) => void>();
let stats_subscribed = false;

/** Adds a listener for the local model's statistics; gives the function that removes it. */
export function on_generation_stats(listener: (stats: LlmStatsEvent) => void): () => void {
  stats_listeners.add(listener);
  if (in_desktop_shell() && !stats_subscribed) {
    stats_subscribed = true;
    void listen<LlmStatsEvent>('llm-stats', (e) => {
      if (!e.payload) return;
      for (const each of [...stats_listeners]) each(e.payload);
    });
  }
  return () => {
    stats_listeners.delete(listener);
  };
}

export interface ConcurrencyGate {
  run<T>(task: () => Promise<T>): Promise<T>;
  readonly active: number;
  readonly pending: number;
}

/** Runs at most `limit` tasks at once (at least 1); the others wait their turn in order. */
export function concurrency_gate(limit: number): ConcurrencyGate {
  const max = Math.max(1, Math.trunc(Number(limit)) || 0);
  let active = 0;
  const waiting: Array<() => void> = [];
  return {
    get active() {
      return active;
    },
    get pending() {
      return waiting.length;
    },
    async run<T>(task: () => Promise<T>): Promise<T> {
      // A finishing task hands its place straight to the first waiter, so a newcomer cannot
      // slip in between and push the count over the limit.
      if (active >= max) await new Promise<void>((resolve) => waiting.push(resolve));
      else active += 1;
      try {
        return await task();
      } finally {
        const next = waiting.shift();
        if (next) next();
        else active -= 1;
      }
    },
  };
}
