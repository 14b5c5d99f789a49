import { in_desktop_shell, invoke } from '../host';
import { provider_label } from './provider_settings';

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

/**
 * The model ids to choose from: the native list inside the desktop app (rejecting with its error
 * text), else the models of the local Ollama server through the page's own origin.
 */
export async function fetch_model_list(): Promise<string[]> {
  if (in_desktop_shell()) return texts(await invoke<unknown>('list_available_models'));
  const response = await fetch('/ollama/api/tags');
  if (!response.ok) throw `Ollama returned ${response.status}`;
  const body = (await response.json()) as { models?: unknown } | null;
  const models = body && Array.isArray(body.models) ? (body.models as unknown[]) : [];
  return texts(models.map((model) => (model && typeof model === 'object' ? (model as { name?: unknown }).name : undefined)));
}

/**
 * True for every id the native routing sends to Ollama: the empty id, a bare name, an "ollama/"
 * id, and any id whose prefix names no cloud provider ("hf.co/user/repo:Q4_K_M", "user/model").
 */
export function is_local_model_id(id: string): boolean {
  return provider_label(id) === 'Ollama';
}

/** The preferred id when listed, else the first local id, else the first id, else "". */
export function pick_default_model(list: readonly string[], preferred: string): string {
  if (preferred !== '' && list.includes(preferred)) return preferred;
  return list.find((id) => is_local_model_id(id)) ?? list[0] ?? '';
}
