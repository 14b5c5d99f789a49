/**
 * A stand-in for the desktop shell's injected bridge in page tests: a settings file, a keychain,
 * scripted command answers, and a record of every call.
 */
export type Call = [string, Record<string, unknown> | undefined];
export type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: Call[];
  /** The settings file as saved: only `plugin:store|save` copies the working values here. */
  file: Record<string, unknown>;
  keychain: Record<string, string>;
  /** Commands that reject with "<cmd> failed". */
  fail: Set<string>;
  /** Answers of the program's own commands; a function may return a promise. */
  answers: Record<string, Answer>;
  /** When it gives a promise for a call, the call is answered only once that settles. */
  gate?: (cmd: string, args: Record<string, unknown>) => Promise<unknown> | undefined;
  sent(cmd: string): Array<Record<string, unknown> | undefined>;
  /** Delivers a native event to the page's listeners of this window. */
  emit(event: string, payload: unknown): void;
}

export function install_host(file: Record<string, unknown> = {}): FakeHost {
  let working: Record<string, unknown> = structuredClone(file);
  const fake: FakeHost = {
    calls: [],
    file: structuredClone(file),
    keychain: {},
    fail: new Set(),
    answers: {},
    sent: (cmd) => fake.calls.filter(([c]) => c === cmd).map(([, a]) => a),
    emit: (event, payload) => {
      for (const handler of [...(handlers.get(event) ?? [])]) handler({ event, payload });
    },
  };
  const handlers = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const reply = (cmd: string, args: Record<string, unknown> = {}): unknown => {
    if (fake.fail.has(cmd)) throw `${cmd} failed`;
    const answer = fake.answers[cmd];
    if (answer) return answer(args);
    switch (cmd) {
      case 'plugin:store|load':
        working = structuredClone(fake.file);
        return null;
      case 'plugin:store|get': {
        const key = String(args.key);
        return [working[key] ?? null, key in working];
      }
      case 'plugin:store|set':
        working[String(args.key)] = structuredClone(args.value);
        return null;
      case 'plugin:store|save':
        fake.file = structuredClone(working);
        return null;
      case 'get_api_key':
        return fake.keychain[String(args.provider)] ?? null;
      case 'save_api_key':
        if (args.key) fake.keychain[String(args.provider)] = String(args.key);
        else delete fake.keychain[String(args.provider)];
        return null;
      default:
        return null;
    }
  };
  const bridge = Object.freeze({
    windowLabel: 'main',
    invoke: (cmd: string, args?: Record<string, unknown>) => {
      fake.calls.push([cmd, args]);
      const gate = fake.gate?.(cmd, args ?? {});
      if (gate) return gate.then(() => reply(cmd, args));
      try {
        return Promise.resolve(reply(cmd, args));
      } catch (reason) {
        return Promise.reject(reason);
      }
    },
    on: (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      return () => set.delete(handler);
    },
  });
  Object.defineProperty(window, '__TESSELLON__', { value: bridge, configurable: true, enumerable: false, writable: false });
  return fake;
}

export function remove_host(): void {
  delete (window as { __TESSELLON__?: unknown }).__TESSELLON__;
}

/** A promise with its settle functions, for answers a test releases when it wants. */
export function deferred<T>(): { promise: Promise<T>; resolve: (value: T) => void; reject: (reason: unknown) => void } {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
