// A desktop bridge for the export tests: each test writes the native answers; every call is recorded.

export function install_bridge(answer: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const bridge = {
    windowLabel: 'main',
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args ?? {}]);
      return answer(cmd, args ?? {});
    },
    on: () => () => {},
  };
  Object.defineProperty(window, '__TESSELLON__', { value: bridge, configurable: true });
  return calls;
}

export function remove_bridge(): void {
  delete (window as { __TESSELLON__?: unknown }).__TESSELLON__;
}
