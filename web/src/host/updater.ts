import { invoke } from './invoke';

/** Asks whether a newer build exists. Builds without update configuration reject with the reason. */
export function check_for_update(): Promise<unknown> {
  return invoke('plugin:updater|check', {});
}

export async function download_and_install_update(): Promise<void> {
  await invoke('plugin:updater|download_and_install', {});
}
