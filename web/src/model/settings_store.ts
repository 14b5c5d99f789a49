import { useEffect, useSyncExternalStore } from 'react';
import { in_desktop_shell, load_store, type SettingsStore } from '../host';
import { save_health } from './save_health';

/** The one handle per page on the shared settings file, or null outside the desktop shell. */
let shared_store: SettingsStore | null = null;

export function settings_store(): SettingsStore | null {
  if (!in_desktop_shell()) return null;
  shared_store ??= load_store('settings.json');
  return shared_store;
}

export type Listener<T> = (value: T) => void;

/** One current value per window with the listeners told of every change. */
export class Cell<T> {
  private value: T;
  private readonly listeners = new Set<Listener<T>>();

  constructor(initial: T) {
    this.value = initial;
  }

  get(): T {
    return this.value;
  }

  publish(value: T): void {
    this.value = value;
    for (const listener of [...this.listeners]) {
      try {
        listener(value);
      } catch {
        // one faulty listener must not stop the others
      }
    }
  }

  subscribe(listener: Listener<T>): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }
}

/** Reads a JSON local-storage mirror; undefined when missing or unreadable. */
export function read_mirror(key: string): unknown {
  try {
    const text = window.localStorage.getItem(key);
    return text === null ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

/** Whether the copy was written; a full or blocked local storage only loses the fallback copy. */
export function write_mirror(key: string, value: unknown): boolean {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
    return true;
  } catch {
    return false;
  }
}

export function is_plain_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export interface MirroredSettingOptions<T> {
  /** The key in the settings file. */
  key: string;
  /** The local-storage mirror. */
  mirror: string;
  normalise: (raw: unknown) => T;
  /** Whether a missing key is written back with the defaults at load. */
  write_missing: boolean;
  /**
   * The learning window's key and mirror, read while a workspace or study window has nothing
   * under its own; saves always go to the window's own key.
   */
  shared?: { key: string; mirror: string };
  /** A smaller copy for the mirror when the whole value does not fit in local storage. */
  mirror_fallback?: (value: T) => T;
  /**
   * Saves that come faster than the value is stored (a slider) are published at once but stored
   * one at a time, each store write taking the newest value; the stored value ends as the last.
   */
  coalesce_writes?: boolean;
}

const holds = (raw: unknown): boolean => raw !== undefined && raw !== null;

export interface Loaded<T> {
  value: T;
  present: boolean;
}

/**
 * A settings key kept per window: loaded once (single flight), read from the settings file in the
 * desktop shell and from the local-storage mirror outside it or when the file cannot be read, and
 * written whole on every save. After a failed read of the file the file is never written, so a
 * window that fell back to defaults or to the mirror cannot overwrite the stored value.
 */
export class MirroredSetting<T> {
  readonly cell: Cell<T>;
  private loading: Promise<void> | null = null;
  private present = false;
  private store_readable = false;
  private version = 0;
  private settled = false;

  constructor(private readonly options: MirroredSettingOptions<T>) {
    this.cell = new Cell(options.normalise(undefined));
  }

  /** Whether a load has finished or a save was made: the value in the cell is the window's. */
  loaded(): boolean {
    return this.settled;
  }

  async load(): Promise<Loaded<T>> {
    this.loading ??= this.read();
    await this.loading;
    return { value: this.cell.get(), present: this.present };
  }

  private pending: { value: T } | null = null;
  private flushing: Promise<void> | null = null;

  async save(raw: unknown): Promise<T> {
    const value = this.options.normalise(raw);
    const store = settings_store();
    // Start the read before publishing, so the read does not replace this value when it ends.
    if (store) this.loading ??= this.read();
    this.version += 1;
    this.present = true;
    this.settled = true;
    this.cell.publish(value);
    if (!this.options.coalesce_writes) {
      await this.persist(value);
      return value;
    }
    this.pending = { value };
    this.flushing ??= this.flush();
    await this.flushing;
    return value;
  }

  private async flush(): Promise<void> {
    try {
      while (this.pending) {
        const { value } = this.pending;
        this.pending = null;
        await this.persist(value);
      }
    } finally {
      this.flushing = null;
    }
  }

  /** Writes the mirror, then the settings file when it was read. */
  private async persist(value: T): Promise<void> {
    const { key, mirror, mirror_fallback } = this.options;
    if (!write_mirror(mirror, value) && mirror_fallback) write_mirror(mirror, mirror_fallback(value));
    const store = settings_store();
    if (!store || !this.loading) return;
    await this.loading;
    if (!this.store_readable) return;
    try {
      await store.set(key, value);
      await store.save();
      save_health.succeeded(key);
    } catch (error) {
      // The mirror and this window keep the value; the learner is told, and the file is tried
      // again with the value current then, on its own and at the next save.
      save_health.failed(key, error, () => void this.persist(this.cell.get()));
    }
  }

  private async read(): Promise<void> {
    try {
      await this.read_once();
    } finally {
      this.settled = true;
    }
  }

  private async read_once(): Promise<void> {
    const { key, mirror, normalise, write_missing, shared } = this.options;
    const version = this.version;
    const from_mirror = (): void => {
      let raw = read_mirror(mirror);
      if (!holds(raw) && shared) raw = read_mirror(shared.mirror);
      if (version === this.version) {
        this.present = holds(raw);
        this.cell.publish(normalise(raw));
      }
    };
    const store = settings_store();
    if (!store) return from_mirror();
    let raw: unknown;
    try {
      raw = await store.get(key);
      if (!holds(raw) && shared) raw = await store.get(shared.key);
    } catch {
      return from_mirror();
    }
    this.store_readable = true;
    const present = holds(raw);
    const value = normalise(raw);
    if (version === this.version) {
      this.present = present;
      this.cell.publish(value);
    }
    if (!present && write_missing && version === this.version) {
      try {
        await store.set(key, value);
        await store.save();
      } catch {
        // the defaults are in use either way
      }
    }
  }
}

/** Follows a cell in a view, starting its load on first use. */
export function use_cell<T>(cell: Cell<T>, load: () => Promise<unknown>): T {
  const value = useSyncExternalStore(
    (notify) => cell.subscribe(notify),
    () => cell.get(),
  );
  useEffect(() => {
    load().catch(() => {});
  }, [load]);
  return value;
}
