import { useEffect, useSyncExternalStore } from 'react';
import { Cell, MirroredSetting } from '../model/settings_store';

/** The notice id of the main window's service checklist. */
export const SERVICE_BANNER_NOTICE = 'service-banner';

function normalise_notices(raw: unknown): string[] {
  if (!Array.isArray(raw)) return [];
  return [...new Set(raw.filter((id): id is string => typeof id === 'string'))];
}

const dismissed = new MirroredSetting<string[]>({
  key: 'dismissedNotices',
  mirror: 'quillmoor-dismissed-notices',
  normalise: normalise_notices,
  write_missing: false,
});
const read = new Cell(false);

/** The ids of the notices the learner dismissed, read once per window. */
export async function load_dismissed_notices(): Promise<string[]> {
  const { value } = await dismissed.load();
  if (!read.get()) read.publish(true);
  return value;
}

export async function dismiss_notice(id: string): Promise<string[]> {
  const notices = await load_dismissed_notices();
  return notices.includes(id) ? notices : dismissed.save([...notices, id]);
}

export async function restore_notice(id: string): Promise<string[]> {
  const notices = await load_dismissed_notices();
  return notices.includes(id) ? dismissed.save(notices.filter((n) => n !== id)) : notices;
}

export interface DismissedNotices {
  notices: string[];
  /** False until the list has been read; a notice is not shown before then. */
  loaded: boolean;
}

let snapshot: DismissedNotices = { notices: dismissed.cell.get(), loaded: read.get() };

function current(): DismissedNotices {
  const notices = dismissed.cell.get();
  const loaded = read.get();
  if (snapshot.notices !== notices || snapshot.loaded !== loaded) snapshot = { notices, loaded };
  return snapshot;
}

function subscribe(notify: () => void): () => void {
  const off_list = dismissed.cell.subscribe(notify);
  const off_read = read.subscribe(notify);
  return () => {
    off_list();
    off_read();
  };
}

/** Follows the dismissed notices in a view, starting their read on first use. */
export function use_dismissed_notices(): DismissedNotices {
  const value = useSyncExternalStore(subscribe, current);
  useEffect(() => {
    load_dismissed_notices().catch(() => {});
  }, []);
  return value;
}
