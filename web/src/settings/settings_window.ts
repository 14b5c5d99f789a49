/**
 * What the settings window decides without drawing: its tabs, the backup file and its reading,
 * the clearing confirmation, and the three data actions (export, restore, clear everything).
 */
import { in_desktop_shell, invoke } from '../host';
import { is_plain_object } from '../model/settings_store';
import { normalise_workspace, type LearningWorkspace } from '../model/workspace';
import { replace_stored_workspace, store_restored_workspace } from '../model/workspace_store';
import { deliver_backup } from './backup_delivery';

export type SettingsTabId =
  | 'general'
  | 'account'
  | 'model'
  | 'local'
  | 'prompts'
  | 'manuals'
  | 'memory'
  | 'workspace'
  | 'developer'
  | 'tools'
  | 'data';

/** The window's navigation: groups and their tabs, in display order. */
export const SETTINGS_GROUPS: ReadonlyArray<{ group: string; tabs: ReadonlyArray<readonly [SettingsTabId, string]> }> = [
  { group: 'Setup', tabs: [['general', 'General'], ['account', 'Account']] },
  { group: 'Models', tabs: [['model', 'Primary Model'], ['local', 'Local Sub-Models'], ['prompts', 'System Prompts & Context']] },
  { group: 'Knowledge', tabs: [['manuals', 'Reference Manuals'], ['memory', 'Memory']] },
  { group: 'Building', tabs: [['workspace', 'Workspace'], ['developer', 'Developer Mode'], ['tools', 'Tool Servers']] },
  { group: 'Your data', tabs: [['data', 'Data & Privacy']] },
];

export function is_settings_tab(id: string): id is SettingsTabId {
  return SETTINGS_GROUPS.some((g) => g.tabs.some(([tab]) => tab === id));
}

// ---- clearing all data ----

export const CLEAR_WORD = 'DELETE';

/** "Permanently delete everything" is enabled only for the word exactly as shown. */
export function clear_confirmed(typed: string): boolean {
  return typed === CLEAR_WORD;
}

export const CLEAR_FAILED = 'Could not clear all data. Try again, or delete the app data folder manually.';

// ---- the backup file ----

export const BACKUP_REFUSED = "That file doesn't look like a Tessellon backup.";
export const BACKUP_EXPORT_FAILED = 'Could not export the backup.';

const two = (n: number): string => String(n).padStart(2, '0');

/** "tessellon-backup-" and the local date (YYYY-MM-DD), ".json". */
export function backup_file_name(now: Date): string {
  return `tessellon-backup-${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}.json`;
}

/** The workspace with the export time, as JSON indented by two spaces. */
export function backup_text(ws: LearningWorkspace, now: Date): string {
  return JSON.stringify({ ...ws, backupCreatedAt: now.toISOString() }, null, 2);
}

/**
 * The workspace a backup file holds. Only an object with a `courses` list is a backup: a course
 * copy from the export menu, or any other JSON value, would otherwise normalise to an empty
 * library and replace the learner's own.
 */
export function read_backup(text: string): { ok: true; workspace: LearningWorkspace } | { ok: false; message: string } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ok: false, message: BACKUP_REFUSED };
  }
  if (!is_plain_object(parsed) || !Array.isArray(parsed.courses)) return { ok: false, message: BACKUP_REFUSED };
  return { ok: true, workspace: normalise_workspace(parsed) };
}

// ---- the three data actions ----

export type ExportOutcome = { ok: true; fileName: string } | { ok: false; cancelled: true } | { ok: false; cancelled: false; message: string };

export async function export_backup(ws: LearningWorkspace, now: Date = new Date()): Promise<ExportOutcome> {
  const name = backup_file_name(now);
  try {
    const saved = await deliver_backup(name, backup_text(ws, now));
    return saved ? { ok: true, fileName: name } : { ok: false, cancelled: true };
  } catch {
    return { ok: false, cancelled: false, message: BACKUP_EXPORT_FAILED };
  }
}

/**
 * Restores the library from a backup file's text; every learning window then reloads. Only the
 * workspace is restored: settings, keys and other stores stay as they are. Resolves to the
 * message to show when nothing was restored, else to null.
 */
export async function import_backup(text: string, reload?: () => void): Promise<string | null> {
  const backup = read_backup(text);
  if (!backup.ok) return backup.message;
  try {
    await replace_stored_workspace(() => store_restored_workspace(backup.workspace), reload);
  } catch {
    return BACKUP_REFUSED;
  }
  return null;
}

/** Clears every store of the program, then the page's local storage; every learning window reloads. */
export async function clear_everything(reload?: () => void): Promise<string | null> {
  try {
    await replace_stored_workspace(async () => {
      if (in_desktop_shell()) await invoke('clear_all_data');
      try {
        window.localStorage.clear();
      } catch {
        // the stored data is gone; a local storage that refuses keeps only its own copy
      }
    }, reload);
  } catch {
    return CLEAR_FAILED;
  }
  return null;
}
