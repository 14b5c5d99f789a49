import { bridge, invoke, type HostEvent } from './invoke';

export type { HostEvent };
export type EventHandler<T> = (e: HostEvent<T>) => void;
export type Unlisten = () => void;

const noop: Unlisten = () => {};

/**
 * Subscribes this window to a native event. The local handler is registered first, so nothing
 * delivered while the native registration is in flight is lost; a failed native registration is
 * ignored. The returned function is safe to call more than once.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const b = bridge();
  if (!b) return noop;
  const off_local = b.on(event, handler as EventHandler<unknown>);
  let id: number | undefined;
  try {
    id = await invoke<number>('plugin:event|listen', { event });
  } catch {
    id = undefined;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    off_local();
    if (id !== undefined) invoke('plugin:event|unlisten', { event, id }).catch(() => {});
  };
}

/** Like listen, but the handler runs for the first delivery only and the subscription then ends. */
export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  let fired = false;
  let unlisten: Unlisten | undefined;
  unlisten = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    handler(e);
  });
  // The event may have arrived before the native registration finished.
  if (fired) unlisten();
  return unlisten;
}

/** Sends an event to every window. Does nothing outside the desktop app. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  if (!bridge()) return;
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to one window, by label. Does nothing outside the desktop app. */
export async function emit_to(target: string, event: string, payload?: unknown): Promise<void> {
  if (!bridge()) return;
  await invoke('plugin:event|emit_to', { target, event, payload: payload ?? null });
}
