import { bridge, invoke } from './invoke';

export interface SettingsStore {
  readonly path: string;
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  has(key: string): Promise<boolean>;
  delete(key: string): Promise<boolean>;
  save(): Promise<void>;
}

/**
 * A handle on a native key-value file. The file is loaded on the first call, once per handle
 * (a failed load is retried by the next call). Returns null outside the desktop app.
 */
export function load_store(path = 'settings.json'): SettingsStore | null {
  if (!bridge()) return null;
  let loading: Promise<unknown> | null = null;

  const ready = (): Promise<unknown> => {
    if (!loading) {
      loading = invoke('plugin:store|load', { path }).catch((reason: unknown) => {
        loading = null;
        throw reason;
      });
    }
    return loading;
  };

  const call = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    await ready();
    return invoke<T>(`plugin:store|${command}`, { path, ...args });
  };

  return {
    path,
    async get<T = unknown>(key: string): Promise<T | undefined> {
      const result = await call<unknown>('get', { key });
      if (!Array.isArray(result) || result[1] !== true) return undefined;
      return result[0] as T;
    },
    async set(key: string, value: unknown): Promise<void> {
      await call('set', { key, value: value ?? null });
    },
    has: (key: string) => call<boolean>('has', { key }),
    delete: (key: string) => call<boolean>('delete', { key }),
    async save(): Promise<void> {
      await call('save');
    },
  };
}
