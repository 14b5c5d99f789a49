import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_host, remove_host, type FakeHost } from './fake_host';
import { fetch_model_list, is_local_model_id, pick_default_model } from './models';

let host: FakeHost;

beforeEach(() => {
  host = install_host();
});

afterEach(() => {
  remove_host();
  vi.unstubAllGlobals();
});

describe('model ids', () => {
  it.each([
    ['', true], ['llama3.2:1b', true], ['ollama/mistral', true],
    ['openai/gpt-4o', false], ['tessellon/fast', false], ['litellm/groq/llama3', false], ['qwen/qwen-max', false],
    // a prefix that names no cloud provider is part of an Ollama model's name (provider ids
    // compare case-sensitively, so "OLLAMA/" is such a prefix too)
    ['hf.co/user/repo:Q4_K_M', true], ['user/model', true], ['OLLAMA/mistral', true], ['OpenAI/gpt-4o', true],
  ])('is_local_model_id(%j) is %s', (id, expected) => {
    expect(is_local_model_id(id)).toBe(expected);
  });

  const list = ['openai/gpt-4o', 'tessellon/fast', 'llama3.2:1b', 'qwen2.5:7b'];
  it.each<[string[], string, string]>([
    [list, 'qwen2.5:7b', 'qwen2.5:7b'],
    [list, 'openai/gpt-4o', 'openai/gpt-4o'],
    [list, 'gemini/gone', 'llama3.2:1b'],
    [list, '', 'llama3.2:1b'],
    [['openai/gpt-4o', 'xai/grok-4'], 'llama3.2:1b', 'openai/gpt-4o'],
    [[], 'openai/gpt-4o', ''],
  ])('pick_default_model(%j, %j) is %j', (models, preferred, expected) => {
    expect(pick_default_model(models, preferred)).toBe(expected);
  });
});

describe('fetch_model_list', () => {
  it('passes on the native list or its error text', async () => {
    host.answers.list_available_models = () => ['tessellon/fast', 'llama3.2:1b'];
    await expect(fetch_model_list()).resolves.toEqual(['tessellon/fast', 'llama3.2:1b']);
    host.fail.add('list_available_models');
    await expect(fetch_model_list()).rejects.toBe('list_available_models failed');
  });

  it('outside the desktop shell asks Ollama through the page origin', async () => {
    remove_host();
    const fetch = vi.fn(async (url: string) => {
      if (url !== '/ollama/api/tags') return new Response('', { status: 404 });
      return new Response(JSON.stringify({ models: [{ name: 'llama3.2:1b' }, { model: 'x' }, { name: 'qwen2.5:7b' }] }));
    });
    vi.stubGlobal('fetch', fetch);
    await expect(fetch_model_list()).resolves.toEqual(['llama3.2:1b', 'qwen2.5:7b']);

    fetch.mockImplementation(async () => new Response('{}'));
    await expect(fetch_model_list()).resolves.toEqual([]);
    fetch.mockImplementation(async () => new Response('bad gateway', { status: 502 }));
    await expect(fetch_model_list()).rejects.toBe('Ollama returned 502');
    expect(host.calls).toEqual([]);
  });
});
