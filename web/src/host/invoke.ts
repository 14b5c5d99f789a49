/** The shape of the object the native host injects into the program's own pages. */
export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface TessellonBridge {
  readonly invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  readonly on: (event: string, handler: (e: HostEvent) => void) => () => void;
  readonly windowLabel: string;
}

declare global {
  interface Window {
    readonly __TESSELLON__?: TessellonBridge;
  }
}

export const NOT_IN_DESKTOP = 'This needs the Tessellon desktop app.';
const UNKNOWN_FAILURE = 'The desktop app reported an error without a message.';

/** The injected bridge, or undefined in an ordinary browser (and in tests that do not install one). */
export function bridge(): TessellonBridge | undefined {
  if (typeof window === 'undefined') return undefined;
  const b = window.__TESSELLON__;
  return b && typeof b.invoke === 'function' && typeof b.on === 'function' ? b : undefined;
}

export function in_desktop_shell(): boolean {
  return bridge() !== undefined;
}

/** Turns whatever the native side rejected with into readable text; never undefined or empty. */
export function error_text(reason: unknown): string {
  if (typeof reason === 'string') return reason || UNKNOWN_FAILURE;
  if (reason === undefined || reason === null) return UNKNOWN_FAILURE;
  if (typeof reason === 'object') {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === 'string' && message) return message;
    try {
      const json = JSON.stringify(reason);
      if (json && json !== '{}') return json;
    } catch {
      // fall through to the generic text
    }
    return UNKNOWN_FAILURE;
  }
  return String(reason);
}

/** Runs a native command; rejects with the error text (a string), including outside the desktop app. */
export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) throw NOT_IN_DESKTOP;
  try {
    return (await (args === undefined ? b.invoke(cmd) : b.invoke(cmd, args))) as T;
  } catch (reason) {
    throw error_text(reason);
  }
}
