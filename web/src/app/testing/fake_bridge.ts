import type { HostEvent } from '../../host/invoke';

export type Reply = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeBridge {
  calls: Array<[string, Record<string, unknown> | undefined]>;
  replies: Map<string, Reply>;
  deliver(event: string, payload: unknown): void;
  commands(): string[];
}

/** Installs a stand-in for the injected bridge: records every call and answers from `replies`. */
export function install_bridge(label = 'main'): FakeBridge {
  const calls: FakeBridge['calls'] = [];
  const replies = new Map<string, Reply>();
  const handlers = new Map<string, Set<(e: HostEvent) => void>>();
  const bridge = Object.freeze({
    windowLabel: label,
    invoke: (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      const reply = replies.get(cmd);
      try {
        return Promise.resolve(reply ? reply(args) : null);
      } catch (reason) {
        return Promise.reject(reason);
      }
    },
    on: (event: string, handler: (e: HostEvent) => void) => {
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    },
  });
  Object.defineProperty(window, '__TESSELLON__', { value: bridge, configurable: true });
  return {
    calls,
    replies,
    deliver: (event, payload) => handlers.get(event)?.forEach((h) => h({ event, payload })),
    commands: () => calls.map(([cmd]) => cmd),
  };
}

export function remove_bridge(): void {
  delete (window as { __TESSELLON__?: unknown }).__TESSELLON__;
}

/** Points the page's address at `path_and_query` (jsdom keeps the origin). */
export function set_address(path_and_query: string): void {
  window.history.replaceState(null, '', path_and_query);
}
