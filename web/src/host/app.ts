import { invoke } from './invoke';

export function app_version(): Promise<string> {
  return invoke<string>('plugin:app|version', {});
}
