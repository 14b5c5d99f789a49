import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, install_host, remove_host, type FakeHost } from './fake_host';
import { default_provider_settings } from './provider_settings';
import type { AiServiceStatus } from './services';

type Module = typeof import('./services');

let host: FakeHost;
let m: Module;

beforeEach(async () => {
  host = install_host();
  vi.resetModules();
  m = await import('./services');
});

afterEach(remove_host);

const UP: AiServiceStatus = { ollama: true, litellm: false, searxng: true, comfyui: false };

describe('probe_services', () => {
  it('shares one probe in flight, stores its answer and probes afresh afterwards', async () => {
    const answer = deferred<unknown>();
    host.answers.probe_ai_services = () => answer.promise;
    const seen: boolean[] = [];
    m.on_service_state_change((s) => seen.push(s.probed));

    const first = m.probe_services();
    const second = m.probe_services();
    expect(m.current_service_state()).toEqual({ status: m.NO_SERVICES, probed: false });
    answer.resolve({ ...UP, extra: 1 });
    expect(await first).toEqual(UP);
    expect(await second).toEqual(UP);
    expect(host.sent('probe_ai_services')).toEqual([undefined]);
    expect(m.current_service_state()).toEqual({ status: UP, probed: true });
    expect(seen).toEqual([true]);

    host.answers.probe_ai_services = () => ({ ollama: false, litellm: true, searxng: false, comfyui: true });
    expect(await m.probe_services()).toEqual({ ollama: false, litellm: true, searxng: false, comfyui: true });
    expect(host.sent('probe_ai_services')).toHaveLength(2);
  });

  it('a failed probe keeps the last known status and still marks the window probed', async () => {
    host.answers.probe_ai_services = () => UP;
    await m.probe_services();
    host.fail.add('probe_ai_services');
    const seen: unknown[] = [];
    m.on_service_state_change((s) => seen.push(s));
    expect(await m.probe_services()).toEqual(UP);
    expect(seen).toEqual([{ status: UP, probed: true }]);
  });

  it('a first probe that fails gives all false, probed', async () => {
    host.fail.add('probe_ai_services');
    expect(await m.probe_services()).toEqual(m.NO_SERVICES);
    expect(m.current_service_state().probed).toBe(true);
  });

  it('outside the desktop shell everything is down at once, with no request', async () => {
    remove_host();
    expect(await m.probe_services()).toEqual(m.NO_SERVICES);
    expect(m.current_service_state()).toEqual({ status: m.NO_SERVICES, probed: true });
    expect(host.calls).toEqual([]);
  });
});

describe('can_generate', () => {
  const none = default_provider_settings();
  it.each<[string, Partial<AiServiceStatus>, Record<string, string>, boolean, boolean]>([
    ['nothing at all', {}, {}, false, false],
    ['Ollama connected', { ollama: true }, {}, false, true],
    ['only extras running', { litellm: true, searxng: true, comfyui: true }, {}, false, false],
    ['signed in', {}, {}, true, true],
    ['a DeepSeek key', {}, { deepseekKey: 'd' }, false, true],
    ['a blank OpenAI key', {}, { openaiKey: '  \n' }, false, false],
    ['only a Runway key', {}, { runwayKey: 'r' }, false, false],
  ])('%s', (_name, status, keys, signed_in, expected) => {
    expect(m.can_generate({ ...m.NO_SERVICES, ...status }, { ...none, ...keys }, signed_in)).toBe(expected);
  });
});

describe('assess_readiness', () => {
  const LOCAL_FIX =
    'Start Ollama, then pull a model with `ollama pull qwen2.5:7b`. Tessellon attaches to port 11434 — it will not start Ollama for you.';
  const both = ['openai/gpt-4o', 'llama3.2:1b', 'qwen2.5:7b', 'tessellon/fast'];
  it.each<[string, string, boolean, string[], boolean, ReturnType<Module['assess_readiness']>]>([
    ['local with a local model', 'local', false, both, false,
      { ready: true, model: 'llama3.2:1b', headline: 'llama3.2:1b will write your lessons, on this machine.', fix: '' }],
    ['local, none, offline', 'local', true, ['openai/gpt-4o'], true,
      { ready: false, model: '', headline: 'No local model found, and offline mode allows no fallback.', fix: LOCAL_FIX }],
    ['local, none, online', 'local', false, [], false,
      { ready: false, model: '', headline: 'No local model found.', fix: LOCAL_FIX }],
    ['cloud with a cloud model', 'cloud', false, both, false,
      { ready: true, model: 'openai/gpt-4o', headline: 'openai/gpt-4o will write your lessons, over the internet.', fix: '' }],
    ['cloud, only local models, key saved', 'cloud', false, ['llama3.2:1b', 'ollama/x'], true,
      { ready: false, model: '', headline: 'A key is saved, but the provider listed no models.',
        fix: 'Check the key is still valid and that you are online, then check again.' }],
    ['cloud, nothing, no key', 'cloud', false, [], false,
      { ready: false, model: '', headline: 'No API key yet, so there is nothing to send lessons to.',
        fix: 'Paste a key from OpenAI, Anthropic, or Google below.' }],
    ['auto with both', 'auto', false, ['llama3.2:1b', 'openai/gpt-4o'], false,
      { ready: true, model: 'llama3.2:1b', headline: 'llama3.2:1b will write your lessons. openai/gpt-4o is there when you switch to it.', fix: '' }],
    ['auto with only local', 'auto', true, ['ollama/mistral'], false,
      { ready: true, model: 'ollama/mistral', headline: 'ollama/mistral will write your lessons, on this machine.', fix: '' }],
    ['auto with only cloud', 'auto', false, ['gemini/gemini-2.5-pro'], true,
      { ready: true, model: 'gemini/gemini-2.5-pro',
        headline: 'gemini/gemini-2.5-pro will write your lessons. That is a paid API — it bills you per lesson.', fix: '' }],
    ['an unknown mode acts as auto, empty', 'hybrid', false, [], true,
      { ready: false, model: '', headline: 'No model available yet, local or cloud.',
        fix: 'Start Ollama and pull a model, or paste a cloud API key below. Either one is enough.' }],
  ])('%s', (_name, mode, offline, models, key, expected) => {
    expect(m.assess_readiness(mode, offline, models, key)).toEqual(expected);
  });
});

describe('privacy_posture_text', () => {
  const BOTH =
    'Both are available. Local models keep everything on this machine; cloud models send your prompts to the provider and bill you for them. Each tab shows which one it is using.';
  const CLOUD =
    'Your prompts and lessons are sent to your cloud provider, which bills you for them. Nothing is stored by Tessellon outside this machine.';
  it.each<[string, boolean, string]>([
    ['local', true, 'Nothing leaves this machine. Lessons are written locally, and Wikipedia lookups, web research, and update checks are all off.'],
    ['local', false, 'Your lessons are written on this machine and never sent anywhere. Only source lookups — Wikipedia, and SearXNG if you attach it — reach the internet.'],
    ['cloud', true, CLOUD],
    ['cloud', false, CLOUD],
    ['auto', true, BOTH],
    ['auto', false, BOTH],
  ])('mode %s, offline %s', (mode, offline, text) => {
    expect(m.privacy_posture_text(mode, offline)).toBe(text);
  });
});
