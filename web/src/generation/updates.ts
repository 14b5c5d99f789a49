/**
 * App updates: the page's update state, the automatic check schedule, the manual check and
 * install, and the failure texts. The updater plugin does the fetching, checking and installing.
 */
import { useSyncExternalStore } from 'react';
import {
  ask_updater_for_update,
  build_value,
  download_and_install_update,
  in_desktop_shell,
  outside_address,
  restart_app,
  type OfferedUpdate,
  type UpdateDownloadEvent,
} from '../host';
import { error_text } from '../host/invoke';
import { Cell } from '../model/settings_store';
import { is_offline_only, load_page_provider_settings } from './provider_settings';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'upToDate' | 'downloading' | 'installing' | 'error';

export interface UpdateState {
  status: UpdateStatus;
  update: OfferedUpdate | null;
  /** 0 to 100, or null while the size is unknown. */
  progress: number | null;
  error: string;
  lastChecked: number | null;
  /** The version "Later" put off. */
  snoozed: string | null;
}

export const UPDATES_NOT_CONFIGURED = 'Updates are not configured for this build.';

export const FIRST_CHECK_MS = 4_000;
export const CHECK_EVERY_MS = 1_800_000;
export const FOCUS_CHECK_AFTER_MS = 120_000;

export const INITIAL_UPDATE_STATE: UpdateState = {
  status: 'idle',
  update: null,
  progress: null,
  error: '',
  lastChecked: null,
  snoozed: null,
};

const update_cell = new Cell<UpdateState>(INITIAL_UPDATE_STATE);

function set_state(change: Partial<UpdateState>): void {
  update_cell.publish({ ...update_cell.get(), ...change });
}

export function current_update_state(): UpdateState {
  return update_cell.get();
}

export function observe_update_state(listener: (state: UpdateState) => void): () => void {
  return update_cell.subscribe(listener);
}

export function use_update_state(): UpdateState {
  return useSyncExternalStore(
    (listener) => update_cell.subscribe(listener),
    () => update_cell.get(),
  );
}

/** Tests only: back to the page's first state. */
export function reset_update_state(): void {
  update_cell.publish(INITIAL_UPDATE_STATE);
  scheduled = false;
}

/** False while the page's copies of the updater's key or endpoint are the build's placeholders. */
export function updater_configured(): boolean {
  // The key is held as the base64 of its file, so the word shows only once decoded.
  const key = build_value('updaterPubkey');
  return !key.includes('PLACEHOLDER') && !decoded(key).includes('PLACEHOLDER') && !outside_address('updater').includes('example.invalid');
}

function decoded(base64: string): string {
  try {
    return atob(base64);
  } catch {
    return '';
  }
}

function busy(state: UpdateState): boolean {
  return state.status === 'downloading' || state.status === 'installing';
}

export async function check_for_update(manual: boolean): Promise<void> {
  if (busy(update_cell.get())) return;
  if (!in_desktop_shell()) {
    if (manual) set_state({ status: 'upToDate', lastChecked: Date.now() });
    return;
  }
  // Saying "up to date" would be untrue while this build has no release site.
  if (!updater_configured()) {
    if (manual) set_state({ status: 'error', error: UPDATES_NOT_CONFIGURED, lastChecked: Date.now() });
    return;
  }
  set_state({ status: 'checking', error: '' });
  const settings = await load_page_provider_settings();
  if (is_offline_only(settings)) {
    set_state(
      manual
        ? { status: 'error', error: 'Update checks are off while Local + Offline is on.', lastChecked: Date.now() }
        : { status: 'idle', lastChecked: Date.now() },
    );
    return;
  }
  try {
    const found = await ask_updater_for_update();
    set_state(found ? { status: 'available', update: found, lastChecked: Date.now() } : { status: 'upToDate', lastChecked: Date.now() });
  } catch (reason) {
    set_state(
      manual
        ? { status: 'error', error: `Couldn't check for updates: ${error_text(reason)}`, lastChecked: Date.now() }
        : { status: 'idle', lastChecked: Date.now() },
    );
  }
}

export type UpdateFailureReason = 'signature' | 'network' | 'unknown';

export function describe_update_failure(error: unknown): { reason: UpdateFailureReason; message: string } {
  const text = error_text(error);
  const lower = text.toLowerCase();
  if (['signature', 'verify', 'public key'].some((word) => lower.includes(word)))
    return { reason: 'signature', message: "The downloaded update's signature could not be verified, so it was not installed." };
  if (['network', 'fetch', 'request', 'connect'].some((word) => lower.includes(word)))
    return { reason: 'network', message: 'Could not download the update. Check your connection and try again.' };
  return { reason: 'unknown', message: `Update failed: ${text}` };
}

export async function install_update(): Promise<void> {
  const state = update_cell.get();
  if (!state.update || busy(state)) return;
  set_state({ status: 'downloading', progress: 0, error: '' });
  let total: number | null = null;
  let received = 0;
  const follow = (e: UpdateDownloadEvent): void => {
    if (e.event === 'Started') {
      total = e.data.contentLength && e.data.contentLength > 0 ? e.data.contentLength : null;
      set_state({ progress: total === null ? null : 0 });
    } else if (e.event === 'Progress') {
      received += e.data.chunkLength;
      set_state({ progress: total === null ? null : Math.min(100, Math.round((received / total) * 100)) });
    } else {
      set_state({ status: 'installing', progress: 100 });
    }
  };
  try {
    await download_and_install_update(follow);
  } catch (reason) {
    set_state({ status: 'available', progress: null, error: describe_update_failure(reason).message });
    return;
  }
  await restart_app().catch(() => {}); // the update is installed; it takes effect at the next start
}

export function snooze_update(): void {
  const state = update_cell.get();
  if (state.update) set_state({ snoozed: state.update.version });
}

let scheduled = false;

/** Starts the automatic checks once per page; gives a function that stops them. */
export function schedule_update_checks(): () => void {
  if (scheduled) return () => {};
  scheduled = true;
  const first = window.setTimeout(() => void check_for_update(false), FIRST_CHECK_MS);
  const every = window.setInterval(() => void check_for_update(false), CHECK_EVERY_MS);
  const on_focus = (): void => {
    const last = update_cell.get().lastChecked;
    if (last === null || Date.now() - last > FOCUS_CHECK_AFTER_MS) void check_for_update(false);
  };
  window.addEventListener('focus', on_focus);
  return () => {
    window.clearTimeout(first);
    window.clearInterval(every);
    window.removeEventListener('focus', on_focus);
    scheduled = false;
  };
}

/** The About section's update button and the line beside it. */
export function about_update_texts(state: UpdateState, time_text: (ms: number) => string): { button: string; disabled: boolean; note: string } {
  const version = state.update?.version || 'update';
  const button =
    state.status === 'checking'
      ? 'Checking…'
      : state.status === 'downloading' || state.status === 'installing'
        ? 'Updating…'
        : state.status === 'available'
          ? `Install ${version} & restart`
          : 'Check for updates';
  const disabled = state.status === 'checking' || busy(state);
  let note = '';
  if (state.status === 'upToDate') note = "You're on the latest version.";
  else if (state.status === 'error') note = state.error;
  else if (state.status === 'available') note = state.error || 'Your courses, decks, documents and settings are untouched by updates.';
  else if (state.lastChecked !== null) note = `Last checked ${time_text(state.lastChecked)}`;
  return { button, disabled, note };
}

/** The About button's action: installs a found update, else checks as the learner asked. */
export function about_update_pressed(): void {
  if (update_cell.get().status === 'available') void install_update();
  else void check_for_update(true);
}
