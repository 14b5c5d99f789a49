import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Module = typeof import('./provider_settings');
type Call = [string, Record<string, unknown> | undefined];

interface FakeHost {
  calls: Call[];
  file: Record<string, unknown>;
  keychain: Record<string, string>;
  fail: Set<string>;
  sent(cmd: string): Array<Record<string, unknown> | undefined>;
}

let host: FakeHost;
let m: Module;

function install(): FakeHost {
  const fake: FakeHost = {
    calls: [],
    file: {},
    keychain: {},
    fail: new Set(),
    sent: (cmd) => fake.calls.filter(([c]) => c === cmd).map(([, a]) => a),
  };
  const reply = (cmd: string, args: Record<string, unknown> = {}): unknown => {
    if (fake.fail.has(cmd)) throw `${cmd} failed`;
    switch (cmd) {
      case 'plugin:store|get': {
        const key = String(args.key);
        return [fake.file[key] ?? null, key in fake.file];
      }
      case 'plugin:store|set':
        fake.file[String(args.key)] = structuredClone(args.value);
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
      try {
        return Promise.resolve(reply(cmd, args));
      } catch (reason) {
        return Promise.reject(reason);
      }
    },
    on: () => () => {},
  });
  Object.defineProperty(window, '__TESSELLON__', { value: bridge, configurable: true, enumerable: false, writable: false });
  return fake;
}

function remove_host(): void {
  delete (window as { __TESSELLON__?: unknown }).__TESSELLON__;
}

beforeEach(async () => {
  host = install();
  window.localStorage.clear();
  vi.resetModules();
  m = await import('./provider_settings');
});

afterEach(remove_host);

const ALL_KEYS = { openai: 'sk-o', anthropic: 'sk-a', gemini: 'g', xai: 'x', deepseek: 'd', qwen: 'q', runway: 'r' };

describe('normalise_provider_settings', () => {
  it.each<[string, Record<string, unknown>, Partial<Record<string, unknown>>]>([
    ['numCtx as numeric text', { numCtx: '20000' }, { numCtx: 16384 }],
    ['numCtx with a fraction below the floor', { numCtx: 12000.4 }, { numCtx: 12288 }],
    ['numCtx above the ceiling', { numCtx: 1_000_000 }, { numCtx: 32768 }],
    ['numCtx rounded inside the range', { numCtx: 20000.6 }, { numCtx: 20001 }],
    ['numCtx not finite', { numCtx: Infinity }, { numCtx: 16384 }],
    ['concurrency 0', { moduleGenerationConcurrency: 0 }, { moduleGenerationConcurrency: 1 }],
    ['concurrency 7', { moduleGenerationConcurrency: 7 }, { moduleGenerationConcurrency: 3 }],
    ['concurrency as text', { moduleGenerationConcurrency: '3' }, { moduleGenerationConcurrency: 2 }],
    ['unknown mode', { mode: 'hybrid' }, { mode: 'auto' }],
    ['offlineOnly truthy but not true', { offlineOnly: 1 }, { offlineOnly: false }],
    ['other structural model', { structuralModel: 'phi3:mini', useStructuralSlm: 'yes' }, { structuralModel: 'llama3.2:1b', useStructuralSlm: false }],
    ['kept choices', { mode: 'local', structuralModel: 'qwen2.5:1.5b', moduleGenerationMode: 'parallel', webResearch: 'off' },
      { mode: 'local', structuralModel: 'qwen2.5:1.5b', moduleGenerationMode: 'parallel', webResearch: 'off' }],
    ['unknown generation mode and research', { moduleGenerationMode: 'burst', webResearch: 'never' }, { moduleGenerationMode: 'sequential', webResearch: 'auto' }],
    ['profile override dropped', { profileOverride: 'high-perf' }, { profileOverride: '' }],
    ['model prompts filtered', { modelPrompts: { 'a/b': 'Be brief.', '  ': 'x', c: 3 } }, { modelPrompts: { 'a/b': 'Be brief.' } }],
    ['model prompts as a list', { modelPrompts: ['x'] }, { modelPrompts: {} }],
    ['non-text key and model', { openaiKey: 5, runwayKey: ' rk ', defaultModel: null }, { openaiKey: '', runwayKey: ' rk ', defaultModel: '' }],
  ])('%s', (_name, raw, expected) => {
    expect(m.normalise_provider_settings(raw)).toEqual({ ...m.default_provider_settings(), ...expected });
  });

  it.each([null, [], 'x', 42])('a stored %j gives every default', (raw) => {
    expect(m.normalise_provider_settings(raw)).toEqual(m.default_provider_settings());
    expect(m.default_provider_settings()).toMatchObject({ numCtx: 16384, moduleGenerationConcurrency: 2, structuralModel: 'llama3.2:1b' });
  });
});

describe('helpers', () => {
  it.each([
    ['openai/gpt-4o', 'OpenAI'], ['anthropic/claude', 'Anthropic'], ['gemini/pro', 'Gemini'], ['litellm/x', 'LiteLLM'],
    ['tessellon/fast', 'Tessellon Cloud'], ['xai/grok', 'xAI'], ['deepseek/chat', 'DeepSeek'], ['qwen/max', 'Qwen'],
    ['llama3.2:1b', 'Ollama'], ['OpenAI/gpt', 'Ollama'],
  ])('provider_label(%s) is %s', (id, label) => {
    expect(m.provider_label(id)).toBe(label);
  });

  it.each([
    ['local', true, true], ['local', false, false], ['auto', true, false],
  ] as const)('is_offline_only with mode %s and offlineOnly %s', (mode, offlineOnly, expected) => {
    expect(m.is_offline_only({ ...m.default_provider_settings(), mode, offlineOnly })).toBe(expected);
  });
});

describe('loading the provider settings', () => {
  it('reads the file and the keychain once per window, shared by concurrent callers', async () => {
    host.file.providerSettings = { mode: 'cloud', numCtx: 20000, openaiKey: 'leaked' };
    host.keychain = { openai: 'sk-o', runway: 'r' };
    const seen: unknown[] = [];
    m.on_provider_settings_change((s) => seen.push(s.mode));
    const [a, b] = await Promise.all([m.load_page_provider_settings(), m.load_page_provider_settings()]);
    await m.load_page_provider_settings();
    expect(a).toBe(b);
    expect(a).toMatchObject({ mode: 'cloud', numCtx: 20000, openaiKey: 'sk-o', runwayKey: 'r', geminiKey: '' });
    expect(host.sent('plugin:store|get')).toHaveLength(1);
    expect(host.sent('get_api_key')).toHaveLength(7);
    expect(seen).toEqual(['cloud']);
  });

  it.each([undefined, null, false, 0, ''])('a stored %j is replaced by the defaults, written with blank keys', async (stored) => {
    if (stored !== undefined) host.file.providerSettings = stored;
    host.keychain = { gemini: 'g' };
    const loaded = await m.load_page_provider_settings();
    expect(loaded).toEqual({ ...m.default_provider_settings(), geminiKey: 'g' });
    expect(host.file.providerSettings).toEqual(m.default_provider_settings());
    expect(host.sent('plugin:store|save')).toHaveLength(1);
  });

  it('a failing keychain read counts as no key', async () => {
    host.file.providerSettings = { mode: 'local' };
    host.fail.add('get_api_key');
    expect(await m.load_page_provider_settings()).toEqual({ ...m.default_provider_settings(), mode: 'local' });
  });

  it('unsubscribed listeners hear nothing more', async () => {
    const seen: string[] = [];
    const off = m.on_provider_settings_change((s) => seen.push(s.defaultModel));
    await m.set_default_model('a');
    off();
    await m.set_default_model('b');
    expect(seen).toEqual(['a']);
    expect(m.current_provider_settings().defaultModel).toBe('b');
  });
});

describe('saving the provider settings', () => {
  it('writes blank key fields to the file and sends only the keys this save changed', async () => {
    host.file.providerSettings = { mode: 'auto', profileOverride: 'high-perf' };
    host.keychain = { openai: 'sk-o', anthropic: 'sk-a', gemini: 'g' };
    const loaded = await m.load_page_provider_settings();
    const seen: number[] = [];
    m.on_provider_settings_change((s) => seen.push(s.numCtx));
    const saved = await m.save_page_provider_settings({ ...loaded, numCtx: 9000, openaiKey: '  sk-new ', anthropicKey: '', xaiKey: 'x1' });
    expect(seen).toEqual([12288]);
    expect(saved).toMatchObject({ numCtx: 12288, openaiKey: '  sk-new ', geminiKey: 'g' });
    const written = host.file.providerSettings as Record<string, unknown>;
    expect(written).toMatchObject({ numCtx: 12288, profileOverride: '' });
    m.KEY_FIELDS.forEach(([field]) => expect(written[field]).toBe(''));
    expect(host.sent('save_api_key')).toEqual(
      expect.arrayContaining([
        { provider: 'openai', key: 'sk-new' },
        { provider: 'anthropic', key: '' },
        { provider: 'xai', key: 'x1' },
      ]),
    );
    expect(host.sent('save_api_key')).toHaveLength(3);
    expect(host.keychain).toEqual({ openai: 'sk-new', gemini: 'g', xai: 'x1' });
    await m.save_page_provider_settings({ ...saved, mode: 'local' });
    expect(host.sent('save_api_key')).toHaveLength(3);
  });

  it('after a keychain failure at load, saving another setting leaves every stored key in place', async () => {
    host.file.providerSettings = { mode: 'cloud' };
    Object.entries(ALL_KEYS).forEach(([p, k]) => (host.keychain[p] = k));
    host.fail.add('get_api_key');
    const loaded = await m.load_page_provider_settings();
    host.fail.delete('get_api_key');
    await m.save_page_provider_settings({ ...loaded, webResearch: 'always' });
    expect(host.sent('save_api_key')).toEqual([]);
    expect(host.keychain).toEqual(ALL_KEYS);
    expect(host.file.providerSettings).toMatchObject({ webResearch: 'always', mode: 'cloud' });
  });

  it('a failed key write is tried again at the next save', async () => {
    await m.load_page_provider_settings();
    host.fail.add('save_api_key');
    const first = await m.save_page_provider_settings({ ...m.default_provider_settings(), qwenKey: 'q' });
    host.fail.delete('save_api_key');
    await m.save_page_provider_settings(first);
    expect(host.sent('save_api_key')).toEqual([{ provider: 'qwen', key: 'q' }, { provider: 'qwen', key: 'q' }]);
    expect(host.keychain).toEqual({ qwen: 'q' });
  });

  it.each(['plugin:store|get', 'plugin:store|load'])('after a failed load (%s) nothing is written back while reading fails', async (failing) => {
    host.file.providerSettings = { mode: 'cloud', numCtx: 30000 };
    host.keychain = { openai: 'sk-o' };
    host.fail.add(failing);
    const loaded = await m.load_page_provider_settings();
    expect(loaded).toEqual(m.default_provider_settings());
    await expect(m.save_page_provider_settings({ ...loaded, mode: 'local', openaiKey: 'typed' })).rejects.toBe(m.NOT_SAVED_AFTER_FAILED_LOAD);
    expect(m.current_provider_settings()).toMatchObject({ mode: 'local', openaiKey: 'typed' });
    await m.set_default_model('llama3.2:1b');
    expect(host.sent('plugin:store|set')).toEqual([]);
    expect(host.sent('save_api_key')).toEqual([]);
    expect(host.file.providerSettings).toEqual({ mode: 'cloud', numCtx: 30000 });
  });

  it.each(['plugin:store|get', 'plugin:store|load'])('after a failed load (%s) the next load reads again and saves then write', async (failing) => {
    host.file.providerSettings = { mode: 'cloud', numCtx: 30000 };
    host.keychain = { openai: 'sk-o' };
    host.fail.add(failing);
    expect(await m.load_page_provider_settings()).toEqual(m.default_provider_settings());
    host.fail.delete(failing);
    expect(await m.load_page_provider_settings()).toMatchObject({ mode: 'cloud', numCtx: 30000, openaiKey: 'sk-o' });
    await m.save_page_provider_settings({ ...m.current_provider_settings(), mode: 'local' });
    expect(host.file.providerSettings).toMatchObject({ mode: 'local', numCtx: 30000 });
  });

  it('a save after a failed load reads again first, and writes once the read succeeds', async () => {
    host.file.providerSettings = { mode: 'cloud', numCtx: 30000 };
    host.fail.add('plugin:store|get');
    await m.load_page_provider_settings();
    host.fail.delete('plugin:store|get');
    const saved = await m.save_page_provider_settings({ ...m.default_provider_settings(), numCtx: 20000 });
    expect(host.file.providerSettings).toMatchObject({ numCtx: 20000 });
    expect(m.current_provider_settings()).toBe(saved);
  });

  it('a save before any load reads first, writes, and is not overwritten by the read', async () => {
    host.file.providerSettings = { mode: 'cloud' };
    host.keychain = { openai: 'sk-o' };
    const saved = await m.save_page_provider_settings({ ...m.default_provider_settings(), mode: 'local' });
    expect(await m.load_page_provider_settings()).toBe(saved);
    expect(host.file.providerSettings).toMatchObject({ mode: 'local' });
    expect(host.sent('save_api_key')).toEqual([]);
    expect(host.sent('plugin:store|get')).toHaveLength(1);
  });

  it('a failing store write rejects, sends no keys, and the next save still sends the changed key', async () => {
    await m.load_page_provider_settings();
    host.fail.add('plugin:store|save');
    const input = { ...m.default_provider_settings(), xaiKey: 'x' };
    await expect(m.save_page_provider_settings(input)).rejects.toBe('plugin:store|save failed');
    expect(host.sent('save_api_key')).toEqual([]);
    host.fail.delete('plugin:store|save');
    await m.save_page_provider_settings({ ...input, mode: 'cloud' });
    expect(host.sent('save_api_key')).toEqual([{ provider: 'xai', key: 'x' }]);
  });

  it('set_default_model writes blank keys, sends none, and skips an unchanged id', async () => {
    host.file.providerSettings = { defaultModel: 'a' };
    host.keychain = { openai: 'sk-o' };
    await m.load_page_provider_settings();
    await m.set_default_model('a');
    expect(host.sent('plugin:store|set')).toEqual([]);
    await m.set_default_model('openai/gpt-4o');
    expect(host.file.providerSettings).toMatchObject({ defaultModel: 'openai/gpt-4o', openaiKey: '' });
    expect(host.sent('save_api_key')).toEqual([]);
  });
});

describe('outside the desktop shell', () => {
  beforeEach(remove_host);

  it('provider settings use the defaults and nothing is stored', async () => {
    expect(await m.load_page_provider_settings()).toEqual(m.default_provider_settings());
    const saved = await m.save_page_provider_settings({ ...m.default_provider_settings(), openaiKey: 'sk' });
    expect(m.current_provider_settings()).toBe(saved);
    expect(host.calls).toEqual([]);
    expect(JSON.stringify({ ...window.localStorage })).not.toContain('sk');
  });

  it('visual preferences and first-run state come from and go to the mirrors', async () => {
    window.localStorage.setItem('quillmoor-visual-preferences', JSON.stringify({ autoHideSidebar: false, enableSideBySideVisualPanel: 'yes' }));
    expect(await m.load_visual_preferences()).toEqual({
      enableInlineKeywordHighlighting: true, enableInlineClickableImageBadges: true, enableSideBySideVisualPanel: false, autoHideSidebar: false,
    });
    await m.set_visual_preference('enableSideBySideVisualPanel', true);
    expect(JSON.parse(window.localStorage.getItem('quillmoor-visual-preferences')!)).toMatchObject({ enableSideBySideVisualPanel: true, autoHideSidebar: false });

    expect(await m.load_onboarding_state()).toEqual({ value: { completed: false, path: null, tourSeen: false }, present: false });
    await m.save_onboarding_state({ completed: true, path: 'express', tourSeen: false });
    expect(JSON.parse(window.localStorage.getItem('quillmoor-onboarding')!)).toEqual({ completed: true, path: 'express', tourSeen: false });
    expect(host.calls).toEqual([]);
  });

  it.each([
    ['fetch_hardware_profile', () => m.fetch_hardware_profile(), null],
    ['open_extras_guide', () => m.open_extras_guide(), false],
    ['open_doc', () => m.open_doc('PRIVACY.md'), false],
  ] as const)('%s gives its empty result', async (_name, run, expected) => {
    expect(await run()).toBe(expected);
  });
});

describe('visual preferences and first-run state in the desktop shell', () => {
  it('a missing visualPreferences key is written with the defaults; a missing onboarding key is not', async () => {
    expect((await m.load_visual_preferences()).autoHideSidebar).toBe(true);
    expect(host.file.visualPreferences).toEqual(m.normalise_visual_preferences(undefined));
    expect(await m.load_onboarding_state()).toMatchObject({ present: false });
    expect('onboardingCompletionState' in host.file).toBe(false);
  });

  it('reads the stored value once and reports it present; a save writes store and mirror', async () => {
    host.file.onboardingCompletionState = { completed: 'yes', path: 'guided', tourSeen: true };
    const [a] = await Promise.all([m.load_onboarding_state(), m.load_onboarding_state()]);
    expect(a).toEqual({ value: { completed: false, path: 'guided', tourSeen: true }, present: true });
    expect(host.sent('plugin:store|get')).toHaveLength(1);
    await m.save_onboarding_state({ completed: true, path: 'other' as 'guided', tourSeen: true });
    expect(host.file.onboardingCompletionState).toEqual({ completed: true, path: null, tourSeen: true });
    expect(window.localStorage.getItem('quillmoor-onboarding')).toBe(JSON.stringify({ completed: true, path: null, tourSeen: true }));
  });

  it('a failing store read falls back to the mirror and never writes the file', async () => {
    host.file.visualPreferences = { autoHideSidebar: false };
    window.localStorage.setItem('quillmoor-visual-preferences', JSON.stringify({ enableInlineKeywordHighlighting: false }));
    host.fail.add('plugin:store|get');
    expect(await m.load_visual_preferences()).toMatchObject({ enableInlineKeywordHighlighting: false, autoHideSidebar: true });
    host.fail.delete('plugin:store|get');
    await m.set_visual_preference('autoHideSidebar', true);
    expect(host.file.visualPreferences).toEqual({ autoHideSidebar: false });
    expect(host.sent('plugin:store|set')).toEqual([]);
  });

  it.each([
    ['open_doc', () => m.open_doc('DATA_FLOW.md'), ['open_doc', { name: 'DATA_FLOW.md' }]],
    ['open_extras_guide', () => m.open_extras_guide(), ['open_extras_guide', undefined]],
  ] as const)('%s sends its command and reports success or failure', async (_name, run, call) => {
    expect(await run()).toBe(true);
    host.fail.add(call[0]);
    expect(await run()).toBe(false);
    expect(host.calls[0]).toEqual(call);
  });
});
