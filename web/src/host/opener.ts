import { invoke } from './invoke';

/** Opens a link in the system browser. */
export async function open_url(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}
