// A desktop bridge for the export tests: each test writes the native answers; every call is recorded.

type Handler = (event: { event: string; payload: unknown }) => void;
const handlers = new Map<string, Set<Handler>>();

/** Delivers a native event to the page's listeners, as the program does. */
export function deliver(event: string, payload: unknown): void {
  handlers.get(event)?.forEach((handler) => handler({ event, payload }));
}

export function install_bridge(answer: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  handlers.clear();
  const bridge = {
    windowLabel: 'main',
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args ?? {}]);
      return answer(cmd, args ?? {});
    },
    on: (event: string, handler: Handler) => {
      const set = handlers.get(event) ?? new Set<Handler>();
      handlers.set(event, set);
      set.add(handler);
      return () => void set.delete(handler);
    },
  };
  Object.defineProperty(window, '__TESSELLON__', { value: bridge, configurable: true });
  return calls;
}

export function remove_bridge(): void {
  delete (window as { __TESSELLON__?: unknown }).__TESSELLON__;
}
