import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_host, remove_host, type FakeHost } from './fake_host';

type Module = typeof import('./short_generation');

let host: FakeHost;
let m: Module;

beforeEach(async () => {
  host = install_host();
  vi.resetModules();
  m = await import('./short_generation');
});

afterEach(() => {
  remove_host();
  vi.unstubAllGlobals();
});

describe('read_json_leniently', () => {
  it.each<[string, string, unknown]>([
    ['a bare object', '{"ok":true}', { ok: true }],
    ['a list with blanks around', '  \n[1, 2]\n ', [1, 2]],
    ['a fenced block tagged json', 'Here:\n```json\n{"cards":[{"front":"a"}]}\n```\nDone.', { cards: [{ front: 'a' }] }],
    ['a fence tag in capitals', '```JSON\n[3]\n```', [3]],
    ['an untagged fence', '```\n{"a":1}\n```', { a: 1 }],
    ['only the first fenced block', '```json\n{"first":1}\n```\n```json\n{"second":2}\n```', { first: 1 }],
    ['prose before the JSON', 'Sure! {"ok": true}', { ok: true }],
    ['trailing prose cut after the last brace', '{"ok":true} Hope this helps.', { ok: true }],
    ['a list opening before an object', 'x [{"a":1}] y', [{ a: 1 }]],
    ['trailing prose holding a closing bracket', '{"a":1} see [1]', null],
    ['no JSON at all', 'I cannot do that.', null],
    ['an empty text', '', null],
    ['a lone brace', '{', null],
    ['unclosed JSON', '{"a": [1, 2', null],
    ['a fence holding prose only', '```json\nnothing here\n```', null],
    ['a number is not read', '42', null],
  ])('%s', (_name, text, expected) => {
    expect(m.read_json_leniently(text)).toEqual(expected);
  });
});

describe('run_short_generation', () => {
  it('asks the native command with the JSON-only system text, and gives nothing on failure', async () => {
    host.answers.generate_short = () => '{"ok":true}';
    expect(await m.run_short_generation('llama3.2:1b', 'P')).toBe('{"ok":true}');
    expect(host.sent('generate_short')).toEqual([
      { model: 'llama3.2:1b', prompt: 'P', system: 'Reply with JSON only. No markdown fences. No commentary.' },
    ]);
    host.fail.add('generate_short');
    expect(await m.run_short_generation('llama3.2:1b', 'P')).toBeNull();
  });

  it('outside the desktop shell posts to Ollama through the page origin', async () => {
    remove_host();
    const fetch = vi.fn(async (_url: string, _init?: RequestInit) => new Response(JSON.stringify({ response: '[1]' })));
    vi.stubGlobal('fetch', fetch);
    expect(await m.run_short_generation('qwen2.5:1.5b', 'P')).toBe('[1]');
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe('/ollama/api/generate');
    expect(init?.method).toBe('POST');
    expect(init?.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(JSON.parse(String(init?.body))).toEqual({
      model: 'qwen2.5:1.5b',
      prompt: 'P',
      system: 'Reply with JSON only. No markdown fences. No commentary.',
      stream: false,
      options: { temperature: 0.2, num_ctx: 2048 },
    });

    for (const reply of [() => new Response('{}'), () => new Response('{"response":"x"}', { status: 500 }), () => {
      throw new TypeError('Failed to fetch');
    }]) {
      fetch.mockImplementationOnce(async () => reply());
      expect(await m.run_short_generation('m', 'P')).toBeNull();
    }
  });
});

describe('test_structural_model', () => {
  it('is off without a request while the small model is not used', async () => {
    host.file.providerSettings = { useStructuralSlm: false };
    const before = Date.now();
    const result = await m.test_structural_model();
    expect(result).toMatchObject({ status: 'off', model: '' });
    expect(result.at).toBeGreaterThanOrEqual(before);
    expect(host.sent('generate_short')).toEqual([]);
  });

  it.each<[string, (() => unknown) | null, string]>([
    ['JSON in a fenced block', () => '```json\n{"ok":true}\n```', 'ok'],
    ['prose', () => 'Sure, here you go: ok is true.', 'unparsable'],
    ['an empty answer', () => '', 'unreachable'],
    ['no answer', null, 'unreachable'],
  ])('%s is %s', async (_name, answer, status) => {
    host.file.providerSettings = { useStructuralSlm: true, structuralModel: 'qwen2.5:1.5b' };
    if (answer) host.answers.generate_short = answer;
    else host.fail.add('generate_short');
    expect(await m.test_structural_model()).toMatchObject({ status, model: 'qwen2.5:1.5b' });
    expect(host.sent('generate_short')[0]).toMatchObject({
      model: 'qwen2.5:1.5b',
      prompt: 'Return only this JSON and nothing else: {"ok":true}',
    });
  });
});

describe('ask_structural_json', () => {
  it('asks nothing while the small model is off', async () => {
    host.file.providerSettings = { useStructuralSlm: false };
    expect(await m.ask_structural_json('cards?')).toBeNull();
    expect(host.sent('generate_short')).toEqual([]);
  });

  it.each<[string, (() => unknown) | null, unknown]>([
    ['JSON after prose', () => 'Here: {"cards":[]}', { cards: [] }],
    ['an empty answer', () => '  ', null],
    ['no answer', null, null],
  ])('%s', async (_name, answer, expected) => {
    host.file.providerSettings = { useStructuralSlm: true, structuralModel: 'qwen2.5:1.5b' };
    if (answer) host.answers.generate_short = answer;
    else host.fail.add('generate_short');
    expect(await m.ask_structural_json('cards?')).toEqual(expected);
    expect(host.sent('generate_short')[0]).toMatchObject({ model: 'qwen2.5:1.5b', prompt: 'cards?' });
  });
});
