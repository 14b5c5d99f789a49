import { invoke } from './invoke';

export async function restart_app(): Promise<void> {
  await invoke('plugin:process|restart', {});
}
