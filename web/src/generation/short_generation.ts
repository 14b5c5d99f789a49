import { in_desktop_shell, invoke } from '../host';
import { load_page_provider_settings } from './provider_settings';

/** The system text of every short generation: the small local model must answer in JSON. */
export const JSON_ONLY_SYSTEM = 'Reply with JSON only. No markdown fences. No commentary.';
export const STRUCTURAL_TEST_PROMPT = 'Return only this JSON and nothing else: {"ok":true}';
const FALLBACK_STRUCTURAL_MODEL = 'llama3.2:1b';

/** One short answer from the local Ollama server, or null on any failure; never rejects. */
export async function run_short_generation(model: string, prompt: string): Promise<string | null> {
  try {
    if (in_desktop_shell()) {
      const answer = await invoke<unknown>('generate_short', { model, prompt, system: JSON_ONLY_SYSTEM });
      return typeof answer === 'string' ? answer : null;
    }
    const response = await fetch('/ollama/api/generate', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ model, prompt, system: JSON_ONLY_SYSTEM, stream: false, options: { temperature: 0.2, num_ctx: 2048 } }),
    });
    if (!response.ok) return null;
    const body = (await response.json()) as { response?: unknown } | null;
    return body && typeof body.response === 'string' ? body.response : null;
  } catch {
    return null;
  }
}

function parse(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/**
 * The JSON object or list in a model's answer: inside the first fenced block when there is one,
 * from the first "[" or "{" on, cut after the last "}" or "]" when trailing text spoils it.
 */
export function read_json_leniently(text: string): unknown {
  let body = text.trim();
  const fenced = /```(?:json)?([\s\S]*?)```/i.exec(body);
  if (fenced) body = fenced[1].trim();
  const starts = [body.indexOf('['), body.indexOf('{')].filter((i) => i >= 0);
  if (starts.length === 0) return null;
  const candidate = body.slice(Math.min(...starts));
  const whole = parse(candidate);
  if (whole !== undefined) return whole;
  const end = Math.max(candidate.lastIndexOf('}'), candidate.lastIndexOf(']'));
  if (end < 1) return null;
  return parse(candidate.slice(0, end + 1)) ?? null;
}

export type StructuralTestStatus = 'off' | 'ok' | 'unparsable' | 'unreachable';

export interface StructuralTestResult {
  status: StructuralTestStatus;
  model: string;
  at: number;
}

/** Whether the small local model answers in the expected form. */
export async function test_structural_model(): Promise<StructuralTestResult> {
  const settings = await load_page_provider_settings();
  if (!settings.useStructuralSlm) return { status: 'off', model: '', at: Date.now() };
  const model = settings.structuralModel || FALLBACK_STRUCTURAL_MODEL;
  const answer = await run_short_generation(model, STRUCTURAL_TEST_PROMPT);
  let status: StructuralTestStatus;
  if (answer === null || answer.trim() === '') status = 'unreachable';
  else status = read_json_leniently(answer) === null ? 'unparsable' : 'ok';
  return { status, model, at: Date.now() };
}

/** The structural model's answer to a prompt as parsed JSON; null when it is off or gives nothing usable. */
export async function ask_structural_json(prompt: string): Promise<unknown> {
  const settings = await load_page_provider_settings();
  if (!settings.useStructuralSlm) return null;
  const answer = await run_short_generation(settings.structuralModel || FALLBACK_STRUCTURAL_MODEL, prompt);
  if (!answer || answer.trim() === '') return null;
  return read_json_leniently(answer);
}
