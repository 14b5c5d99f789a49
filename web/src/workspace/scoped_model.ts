/**
 * The window's own model choice (the workspace and study windows): one model id, or "" to follow
 * the learning app, kept in local storage and in the settings file under this window's own keys.
 */
import { useEffect, useState } from 'react';
import { in_desktop_shell, load_store } from '../host';
import { current_provider_settings, use_provider_settings } from '../generation/provider_settings';
import { current_window_mode, window_scoped_key } from '../model/window_mode';

export const SCOPED_MODEL_MIRROR = 'quillmoor-scoped-model';
export const SCOPED_MODEL_KEY = 'scopedDefaultModel';

let value = '';
let loaded = false;
let loading: Promise<string> | null = null;
const listeners = new Set<(model: string) => void>();

function publish(next: string): void {
  value = next;
  for (const listener of [...listeners]) listener(next);
}

function local_value(): string | null {
  try {
    return window.localStorage.getItem(window_scoped_key(SCOPED_MODEL_MIRROR));
  } catch {
    return null;
  }
}

/** Reads the choice once; concurrent loads share one read. */
export function load_scoped_model(): Promise<string> {
  if (loaded) return Promise.resolve(value);
  loading ??= (async () => {
    let found: string | null = local_value();
    if (found === null && in_desktop_shell()) {
      try {
        const stored = await load_store()?.get<unknown>(window_scoped_key(SCOPED_MODEL_KEY));
        if (typeof stored === 'string') found = stored;
      } catch {
        // nothing stored
      }
    }
    if (found === null && current_window_mode() !== 'main') found = current_provider_settings().defaultModel;
    loaded = true;
    publish(found ?? '');
    return value;
  })();
  return loading;
}

/** Stores a new choice for this window ("" follows the learning app). */
export async function store_scoped_model(model: string): Promise<void> {
  if (loaded && model === value) return;
  loaded = true;
  publish(model);
  try {
    window.localStorage.setItem(window_scoped_key(SCOPED_MODEL_MIRROR), model);
  } catch {
    // kept for this page
  }
  if (!in_desktop_shell()) return;
  try {
    const store = load_store();
    await store?.set(window_scoped_key(SCOPED_MODEL_KEY), model);
    await store?.save();
  } catch {
    // kept in local storage
  }
}

/** The window's own model id, re-rendered on change. */
export function use_scoped_model(): string {
  const [model, set_model] = useState(value);
  useEffect(() => {
    listeners.add(set_model);
    void load_scoped_model();
    set_model(value);
    return () => {
      listeners.delete(set_model);
    };
  }, []);
  return model;
}

/** The model a window chats and embeds with: its own choice, else the learning app's default. */
export function use_window_chat_model(): string {
  const own = use_scoped_model();
  const app_default = use_provider_settings().defaultModel;
  return own !== '' ? own : app_default;
}

export function reset_scoped_model_for_tests(): void {
  value = '';
  loaded = false;
  loading = null;
  listeners.clear();
}
