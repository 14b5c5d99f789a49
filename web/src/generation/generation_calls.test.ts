import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  GENERATION_CANCELLED,
  ask_vision_model,
  cancel_native_generation,
  concurrency_gate,
  is_cancellation_error,
  on_generation_stats,
  stream_generation,
} from './generation_calls';

type Handler = (e: { event: string; payload: unknown }) => void;

/** A desktop bridge whose generate_lesson_stream answer is written by each test. */
function install_bridge(answer: (args: Record<string, unknown>, emit: (event: string, payload: unknown) => void) => Promise<unknown>) {
  const listeners = new Map<string, Set<Handler>>();
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const emit = (event: string, payload: unknown): void => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
  };
  const bridge = {
    windowLabel: 'main',
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (cmd.startsWith('plugin:event|')) return 1;
      return answer({ cmd, ...(args ?? {}) }, emit);
    },
    on: (event: string, handler: Handler) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
  Object.defineProperty(window, '__TESSELLON__', { value: bridge, configurable: true });
  return { calls, emit, listening: (event: string) => listeners.get(event)?.size ?? 0 };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  delete (window as { __TESSELLON__?: unknown }).__TESSELLON__;
  vi.unstubAllGlobals();
});

describe('is_cancellation_error', () => {
  it.each([
    [new Error(GENERATION_CANCELLED), true],
    [GENERATION_CANCELLED, true],
    [new DOMException('The operation was aborted.', 'AbortError'), true],
    // A failure that only mentions an abort is a failure.
    ['Could not reach http://127.0.0.1:4000/v1/chat/completions: connection aborted', false],
    [new Error('Software caused connection abort'), false],
    [undefined, false],
    [null, false],
    [new Error('Select a model first.'), false],
  ])('%s → %s', (error, expected) => {
    expect(is_cancellation_error(error)).toBe(expected);
  });
});

describe('stream_generation in the desktop shell', () => {
  it('gives each job only its own pieces, and "default" when no job id is given', async () => {
    const host = install_bridge(async (args, emit) => {
      const job = String(args.jobId);
      await tick();
      emit('llm-token', { jobId: 'other#1', text: 'not mine' });
      emit('llm-token', { jobId: job, text: `${job}:a` });
      emit('llm-token', { jobId: job, text: `${job}:b` });
      return null;
    });
    const a: string[] = [];
    const b: string[] = [];
    const d: string[] = [];
    await Promise.all([
      stream_generation('p', 'openai/x', (t) => a.push(t), undefined, 'tab-1#1'),
      stream_generation('p', 'openai/x', (t) => b.push(t), undefined, 'tab-2#2'),
      stream_generation('p', 'openai/x', (t) => d.push(t)),
    ]);
    expect(a).toEqual(['tab-1#1:a', 'tab-1#1:b']);
    expect(b).toEqual(['tab-2#2:a', 'tab-2#2:b']);
    expect(d).toEqual(['default:a', 'default:b']);
    expect(host.calls.filter(([c]) => c === 'generate_lesson_stream').map(([, args]) => args)).toContainEqual({
      prompt: 'p',
      model: 'openai/x',
      jobId: 'default',
    });
    expect(host.listening('llm-token')).toBe(0);
  });

  it('stops the pieces at an abort but waits for the native end, then fails with the marker', async () => {
    let finish!: () => void;
    let emit_piece!: (text: string) => void;
    install_bridge(
      (args, emit) =>
        new Promise((resolve) => {
          emit_piece = (text) => emit('llm-token', { jobId: args.jobId, text });
          finish = () => resolve(null);
        }),
    );
    const controller = new AbortController();
    const pieces: string[] = [];
    let settled = false;
    const run = stream_generation('p', 'openai/x', (t) => pieces.push(t), controller.signal, 'j#1').finally(() => {
      settled = true;
    });
    await tick();
    emit_piece('one');
    controller.abort();
    emit_piece('two');
    await tick();
    expect(settled).toBe(false);
    finish();
    await expect(run).rejects.toThrow(GENERATION_CANCELLED);
    expect(pieces).toEqual(['one']);
  });

  it.each([
    ['a native cancellation', GENERATION_CANCELLED, GENERATION_CANCELLED],
    ['any other failure, even one that mentions an abort', 'Could not reach x: connection aborted', 'Could not reach x: connection aborted'],
  ])('passes %s on as it is', async (_what, native, expected) => {
    install_bridge(async () => {
      throw native;
    });
    const failure = await stream_generation('p', 'openai/x', () => {}, undefined, 'j#1').then(
      () => 'resolved',
      (e: unknown) => (e instanceof Error ? e.message : e),
    );
    expect(failure).toBe(expected);
  });

  it('refuses an empty model and an aborted signal before asking; blanks go to the native side', async () => {
    const host = install_bridge(async () => null);
    await expect(stream_generation('p', '', () => {})).rejects.toThrow('Select a model first.');
    const aborted = new AbortController();
    aborted.abort();
    await expect(stream_generation('p', 'openai/x', () => {}, aborted.signal)).rejects.toThrow(GENERATION_CANCELLED);
    expect(host.calls.some(([c]) => c === 'generate_lesson_stream')).toBe(false);
    await stream_generation('p', '  ', () => {});
    expect(host.calls.some(([c, args]) => c === 'generate_lesson_stream' && args?.model === '  ')).toBe(true);
  });
});

describe('stream_generation in a plain browser', () => {
  beforeEach(() => {
    window.localStorage.clear();
  });

  function body_of(pieces: string[]): ReadableStream<Uint8Array> {
    const bytes = pieces.map((p) => new TextEncoder().encode(p));
    return new ReadableStream({
      pull(controller) {
        const next = bytes.shift();
        if (next) controller.enqueue(next);
        else controller.close();
      },
    });
  }

  it('posts to the page\'s Ollama path and reads lines split across pieces; the unfinished last line is dropped', async () => {
    const fetch = vi.fn(async () => new Response(
      body_of(['{"response":"Hel', 'lo"}\n{"response":""}\nnot json\n{"resp', 'onse":" world"}\n{"response":"lost"}']),
      { status: 200 },
    ));
    vi.stubGlobal('fetch', fetch);
    const pieces: string[] = [];
    await stream_generation('Teach tides.', 'llama3.2', (t) => pieces.push(t));
    expect(pieces).toEqual(['Hello', ' world']);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/ollama/api/generate');
    expect(JSON.parse(String(init.body))).toEqual({
      model: 'llama3.2',
      prompt: 'Teach tides.',
      stream: true,
      options: { temperature: 0.8, num_ctx: 16384 },
    });
  });

  it('fails with the status of a refused request', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('busy', { status: 503 })));
    await expect(stream_generation('p', 'llama3.2', () => {})).rejects.toThrow('Ollama generate failed (503)');
  });
});

describe('the other calls', () => {
  it('cancels every native generation when no job id is given', async () => {
    const host = install_bridge(async () => null);
    await cancel_native_generation();
    await cancel_native_generation('tab#3');
    expect(host.calls.filter(([c]) => c === 'cancel_generation').map(([, a]) => a)).toEqual([{ jobId: null }, { jobId: 'tab#3' }]);
  });

  it('answers vision questions only in the desktop shell and never rejects', async () => {
    expect(await ask_vision_model('openai/x', 'q', 's', 'AAAA')).toEqual({
      ok: false,
      message: 'Vision answers are only available in the desktop app.',
    });
    install_bridge(async () => {
      throw 'This model can\'t read images.';
    });
    expect(await ask_vision_model('  ', 'q', 's', 'AAAA')).toEqual({ ok: false, message: 'Select a model first.' });
    expect(await ask_vision_model('openai/x', 'q', 's', 'AAAA')).toEqual({ ok: false, message: 'This model can\'t read images.' });
  });

  it('passes every statistics event to each listener until it is removed', async () => {
    const host = install_bridge(async () => null);
    const first: unknown[] = [];
    const second: unknown[] = [];
    const off = on_generation_stats((s) => first.push(s));
    on_generation_stats((s) => second.push(s));
    await tick();
    host.emit('llm-stats', { jobId: 'a#1', tokens: 5 });
    off();
    host.emit('llm-stats', { jobId: 'b#2', tokens: 7 });
    expect(first).toEqual([{ jobId: 'a#1', tokens: 5 }]);
    expect(second).toEqual([{ jobId: 'a#1', tokens: 5 }, { jobId: 'b#2', tokens: 7 }]);
  });
});

describe('concurrency_gate', () => {
  it.each([0, 0.5, -3])('treats a limit of %s as 1', async (limit) => {
    const gate = concurrency_gate(limit);
    let release!: () => void;
    const first = gate.run(() => new Promise<void>((r) => (release = r)));
    const second = gate.run(async () => {});
    await tick();
    expect([gate.active, gate.pending]).toEqual([1, 1]);
    release();
    await Promise.all([first, second]);
    expect([gate.active, gate.pending]).toEqual([0, 0]);
  });

  it('starts waiting tasks in the order they asked, never more than the limit at once', async () => {
    const gate = concurrency_gate(2);
    const started: number[] = [];
    const releases: Array<() => void> = [];
    let peak = 0;
    const runs = [1, 2, 3, 4].map((n) =>
      gate.run(
        () =>
          new Promise<void>((resolve) => {
            started.push(n);
            peak = Math.max(peak, gate.active);
            releases[n] = resolve;
          }),
      ),
    );
    await tick();
    expect(started).toEqual([1, 2]);
    releases[2]();
    await tick();
    // a newcomer waits behind the tasks already waiting
    const late = gate.run(async () => {
      started.push(5);
    });
    await tick();
    expect(started).toEqual([1, 2, 3]);
    releases[1]();
    await tick();
    expect(started).toEqual([1, 2, 3, 4]);
    releases[3]();
    releases[4]();
    await Promise.all([...runs, late]);
    expect(started).toEqual([1, 2, 3, 4, 5]);
    expect(peak).toBe(2);
  });
});
