import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, install_host, remove_host, type FakeHost } from '../generation/fake_host';

let host: FakeHost;

beforeEach(() => {
  host = install_host({ providerSettings: { mode: 'local', offlineOnly: true } });
  window.localStorage.clear();
  vi.resetModules();
});

afterEach(() => {
  cleanup();
  remove_host();
});

const cells = () =>
  screen.getAllByRole('listitem').map((li) => [li.textContent, li.classList.contains('is-up')] as const);
const select = (name: string) => screen.getByRole('combobox', { name }) as HTMLSelectElement;

describe('ExpressStep', () => {
  async function mount() {
    const { ExpressStep } = await import('./ExpressStep');
    const onNext = vi.fn();
    const onBack = vi.fn();
    render(<ExpressStep onBack={onBack} onNext={onNext} />);
    return { onNext, onBack };
  }

  it('probes on opening and shows each port checking, then up or down', async () => {
    const probe = deferred<unknown>();
    host.answers.probe_ai_services = () => probe.promise;
    await mount();
    screen.getByText('Attach and go');
    expect(screen.getByRole('list', { name: 'Local service ports' })).toBeTruthy();
    expect(cells()).toEqual([
      ['Ollama :11434 checking', false],
      ['LiteLLM :4000 checking', false],
      ['SearXNG :8080 checking', false],
      ['ComfyUI :8188 checking', false],
    ]);
    await act(async () => probe.resolve({ ollama: true, litellm: false, searxng: true, comfyui: false }));
    await waitFor(() =>
      expect(cells()).toEqual([
        ['Ollama :11434 up', true],
        ['LiteLLM :4000 down', false],
        ['SearXNG :8080 up', true],
        ['ComfyUI :8188 down', false],
      ]),
    );
    expect(host.sent('probe_ai_services')).toHaveLength(1);
  });

  it('starts at the saved routing and saves the choice with the trimmed key of the chosen provider', async () => {
    const { onNext } = await mount();
    await waitFor(() => expect(select('Routing').value).toBe('local'));
    expect(select('Internet access').value).toBe('offline');
    expect(select('Provider').value).toBe('openaiKey');
    fireEvent.change(select('Routing'), { target: { value: 'cloud' } });
    expect(screen.queryByRole('combobox', { name: 'Internet access' })).toBeNull();
    fireEvent.change(select('Provider'), { target: { value: 'anthropicKey' } });
    fireEvent.change(screen.getByPlaceholderText('Paste a key, or leave blank'), { target: { value: '  sk-ant  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));

    await waitFor(() => expect(onNext).toHaveBeenCalledWith({ mode: 'cloud', offlineOnly: true, note: '' }));
    expect(host.keychain).toEqual({ anthropic: 'sk-ant' });
    expect(host.file.providerSettings).toMatchObject({ mode: 'cloud', offlineOnly: true, anthropicKey: '' });
  });

  it('a blank key sends no key; a failed save says the key lasts this session and goes on', async () => {
    const { onNext, onBack } = await mount();
    await waitFor(() => expect(select('Routing').value).toBe('local'));
    fireEvent.change(select('Internet access'), { target: { value: 'online' } });
    host.fail.add('plugin:store|save');
    fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await waitFor(() =>
      expect(onNext).toHaveBeenCalledWith({ mode: 'local', offlineOnly: false, note: 'Key saved in this session only.' }),
    );
    screen.getByText('Key saved in this session only.');
    expect(host.sent('save_api_key')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(onBack).toHaveBeenCalledTimes(1);
  });
});

describe('ReadinessCheck', () => {
  async function mount(mode: 'auto' | 'local' | 'cloud', offline = false) {
    const { ReadinessCheck } = await import('./ReadinessCheck');
    const onNext = vi.fn();
    render(<ReadinessCheck kicker="Express" mode={mode} offline={offline} onBack={() => {}} onNext={onNext} />);
    return { onNext };
  }
  const forward = () => screen.getByRole('button', { name: /^(Next|Continue anyway)$/ }) as HTMLButtonElement;

  it('asks for the model list, then names the model that will write', async () => {
    const list = deferred<unknown>();
    host.answers.list_available_models = () => list.promise;
    const { onNext } = await mount('auto');
    screen.getByText('Checking what is available…');
    screen.getByText('Asking your provider what it can see.');
    expect(screen.getByRole('button', { name: 'Checking…' })).toBeTruthy();
    expect(forward().disabled).toBe(true);
    expect(forward().textContent).toBe('Continue anyway');

    await act(async () => list.resolve(['llama3.2:1b', 'openai/gpt-4o']));
    await screen.findByText('You are ready');
    screen.getByText('llama3.2:1b will write your lessons. openai/gpt-4o is there when you switch to it.');
    screen.getByText(/^Both are available\./);
    expect(forward().textContent).toBe('Next');
    fireEvent.click(forward());
    expect(onNext).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: 'Save key and check' })).toBeNull();
  });

  it('a failed list counts as empty; local mode offers no key form', async () => {
    host.fail.add('list_available_models');
    await mount('local', true);
    await screen.findByText('Not ready yet');
    screen.getByText('No local model found, and offline mode allows no fallback.');
    expect(forward().disabled).toBe(false);
    expect(forward().textContent).toBe('Continue anyway');
    expect(screen.queryByRole('button', { name: 'Save key and check' })).toBeNull();

    host.fail.delete('list_available_models');
    host.answers.list_available_models = () => ['qwen2.5:7b'];
    fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    await screen.findByText('qwen2.5:7b will write your lessons, on this machine.');
  });

  it('saves a pasted key, Gemini first, and checks again', async () => {
    host.answers.list_available_models = () => (host.keychain.gemini ? ['gemini/gemini-2.0-flash'] : []);
    await mount('cloud');
    await screen.findByText('No API key yet, so there is nothing to send lessons to.');
    expect(select('Provider').value).toBe('geminiKey');
    const save = screen.getByRole('button', { name: 'Save key and check' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('Paste a key'), { target: { value: ' gm-key ' } });
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await screen.findByText('gemini/gemini-2.0-flash will write your lessons, over the internet.');
    expect(host.keychain).toEqual({ gemini: 'gm-key' });
    expect(host.sent('list_available_models')).toHaveLength(2);
  });

  it('a key that could not be saved works for this session and the check runs again', async () => {
    host.answers.list_available_models = () => [];
    await mount('auto');
    await screen.findByText('No model available yet, local or cloud.');
    host.fail.add('plugin:store|save');
    fireEvent.change(screen.getByPlaceholderText('Paste a key'), { target: { value: 'k' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save key and check' }));
    await screen.findByText('Could not save the key to the keychain. It will work for this session only.');
    await waitFor(() => expect(host.sent('list_available_models')).toHaveLength(2));
  });
});
