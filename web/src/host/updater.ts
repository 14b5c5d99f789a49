import { listen } from './events';
import { invoke } from './invoke';

/** The update the release site offers, as the updater plugin reports it. */
export interface OfferedUpdate {
  version: string;
  currentVersion?: string;
  date?: string;
  body?: string;
}

/** The updater's download events, in order: one "Started", any "Progress", one "Finished". */
export type UpdateDownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

const DOWNLOAD_EVENT = 'updater://download';

/** Asks the release site for a newer build: the update, or null. Rejects with the reason. */
export async function ask_updater_for_update(): Promise<OfferedUpdate | null> {
  const found = await invoke<OfferedUpdate | null>('plugin:updater|check', {});
  return found && typeof found.version === 'string' ? found : null;
}

/** Downloads, checks and installs the update the last check found, reporting its progress. */
export async function download_and_install_update(on_event: (e: UpdateDownloadEvent) => void = () => {}): Promise<void> {
  const unlisten = await listen<UpdateDownloadEvent>(DOWNLOAD_EVENT, (e) => on_event(e.payload));
  try {
    await invoke('plugin:updater|download_and_install', {});
  } finally {
    unlisten();
  }
}
