import { useSyncExternalStore } from 'react';
import { in_desktop_shell, invoke } from '../host';
import type { ProviderMode, ProviderSettings } from './provider_settings';
import { is_local_model_id } from './models';
import { Cell, is_plain_object } from '../model/settings_store';

/** Which local services answered the last probe. */
export interface AiServiceStatus {
  ollama: boolean;
  litellm: boolean;
  searxng: boolean;
  comfyui: boolean;
}

export const NO_SERVICES: AiServiceStatus = Object.freeze({ ollama: false, litellm: false, searxng: false, comfyui: false });

export interface ServiceState {
  status: AiServiceStatus;
  /** False until this window's first probe has ended, whichever way. */
  probed: boolean;
}

const state = new Cell<ServiceState>({ status: NO_SERVICES, probed: false });
let in_flight: Promise<AiServiceStatus> | null = null;

function read_status(value: unknown): AiServiceStatus {
  const v = is_plain_object(value) ? value : {};
  return { ollama: v.ollama === true, litellm: v.litellm === true, searxng: v.searxng === true, comfyui: v.comfyui === true };
}

async function run_probe(): Promise<AiServiceStatus> {
  if (!in_desktop_shell()) {
    state.publish({ status: NO_SERVICES, probed: true });
    return NO_SERVICES;
  }
  let status = state.get().status;
  try {
    status = read_status(await invoke('probe_ai_services'));
  } catch {
    // nothing new: the last known status stands
  }
  state.publish({ status, probed: true });
  return status;
}

/** Probes the local services; calls made while a probe runs share it. */
export function probe_services(): Promise<AiServiceStatus> {
  in_flight ??= run_probe().finally(() => {
    in_flight = null;
  });
  return in_flight;
}

export function current_service_state(): ServiceState {
  return state.get();
}

export function on_service_state_change(listener: (value: ServiceState) => void): () => void {
  return state.subscribe(listener);
}

/** The last known status and whether a probe has ended; the view follows every new probe. */
export function use_service_status(): ServiceState {
  return useSyncExternalStore(
    (notify) => state.subscribe(notify),
    () => state.get(),
  );
}

type GenerationKeys = Pick<
  ProviderSettings,
  'openaiKey' | 'anthropicKey' | 'geminiKey' | 'xaiKey' | 'deepseekKey' | 'qwenKey'
>;

/** Whether any model can write: local Ollama, the cloud account, or one saved provider key. */
export function can_generate(status: AiServiceStatus, settings: GenerationKeys, signed_in: boolean): boolean {
  if (status.ollama || signed_in) return true;
  const keys = [settings.openaiKey, settings.anthropicKey, settings.geminiKey, settings.xaiKey, settings.deepseekKey, settings.qwenKey];
  return keys.some((key) => key.trim() !== '');
}

/** Whether an OpenAI, Anthropic or Gemini key is saved. */
export function has_cloud_key(settings: Pick<ProviderSettings, 'openaiKey' | 'anthropicKey' | 'geminiKey'>): boolean {
  return [settings.openaiKey, settings.anthropicKey, settings.geminiKey].some((key) => key.trim() !== '');
}

export interface Readiness {
  ready: boolean;
  /** The model that will write lessons; empty when none. */
  model: string;
  headline: string;
  /** What to do about it; empty when nothing is needed. */
  fix: string;
}

const LOCAL_FIX =
  'Start Ollama, then pull a model with `ollama pull qwen2.5:7b`. Tessellon attaches to port 11434 — it will not start Ollama for you.';

export function assess_readiness(mode: ProviderMode | string, offline: boolean, models: readonly string[], has_key: boolean): Readiness {
  const local = models.find((id) => is_local_model_id(id)) ?? '';
  const cloud = models.find((id) => !is_local_model_id(id)) ?? '';
  const yes = (model: string, headline: string): Readiness => ({ ready: true, model, headline, fix: '' });
  const no = (headline: string, fix: string): Readiness => ({ ready: false, model: '', headline, fix });
  if (mode === 'local') {
    if (local) return yes(local, `${local} will write your lessons, on this machine.`);
    return offline
      ? no('No local model found, and offline mode allows no fallback.', LOCAL_FIX)
      : no('No local model found.', LOCAL_FIX);
  }
  if (mode === 'cloud') {
    if (cloud) return yes(cloud, `${cloud} will write your lessons, over the internet.`);
    return has_key
      ? no('A key is saved, but the provider listed no models.', 'Check the key is still valid and that you are online, then check again.')
      : no('No API key yet, so there is nothing to send lessons to.', 'Paste a key from OpenAI, Anthropic, or Google below.');
  }
  if (local && cloud) return yes(local, `${local} will write your lessons. ${cloud} is there when you switch to it.`);
  if (local) return yes(local, `${local} will write your lessons, on this machine.`);
  if (cloud) return yes(cloud, `${cloud} will write your lessons. That is a paid API — it bills you per lesson.`);
  return no(
    'No model available yet, local or cloud.',
    'Start Ollama and pull a model, or paste a cloud API key below. Either one is enough.',
  );
}

/** One sentence on what leaves the machine. */
export function privacy_posture_text(mode: ProviderMode | string, offline: boolean): string {
  if (mode === 'local') {
    return offline
      ? 'Nothing leaves this machine. Lessons are written locally, and Wikipedia lookups, web research, and update checks are all off.'
      : 'Your lessons are written on this machine and never sent anywhere. Only source lookups — Wikipedia, and SearXNG if you attach it — reach the internet.';
  }
  if (mode === 'cloud') {
    return 'Your prompts and lessons are sent to your cloud provider, which bills you for them. Nothing is stored by Tessellon outside this machine.';
  }
  return 'Both are available. Local models keep everything on this machine; cloud models send your prompts to the provider and bill you for them. Each tab shows which one it is using.';
}
