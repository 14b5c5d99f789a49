import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_host, remove_host, type FakeHost } from '../generation/fake_host';

let host: FakeHost;

beforeEach(() => {
  host = install_host({ providerSettings: { mode: 'local', offlineOnly: false } });
  window.localStorage.clear();
  vi.resetModules();
});

afterEach(() => {
  cleanup();
  remove_host();
});

async function mount() {
  const { ModelPanel } = await import('./ModelPanels');
  const settings = await import('../generation/provider_settings');
  await settings.load_page_provider_settings();
  const refresh = vi.fn();
  render(<ModelPanel selectedModel="" models={[]} modelError="" onSelectModel={() => {}} onRefreshModels={refresh} />);
  return { refresh, settings };
}

describe('the Primary Model tab', { timeout: 30_000 }, () => {
  it('"offlineOnly" outlives "Internet access" leaving with the mode', async () => {
    const { settings } = await mount();
    await act(async () => fireEvent.click(screen.getByRole('radio', { name: /Fully offline/ })));
    expect(settings.current_provider_settings().offlineOnly).toBe(true);
    await act(async () => fireEvent.click(screen.getByRole('radio', { name: /Cloud Only/ })));
    expect(screen.queryByRole('radiogroup', { name: 'Internet access' })).toBeNull();
    expect(host.file.providerSettings).toMatchObject({ mode: 'cloud', offlineOnly: true });
    await act(async () => fireEvent.click(screen.getByRole('radio', { name: /Private — Local Only/ })));
    expect((screen.getByRole('radio', { name: /Fully offline/ }) as HTMLInputElement).checked).toBe(true);
  });

  it('a control saves, reloads the models and says "Saved."; emptying a key and leaving it deletes it', async () => {
    host.keychain.openai = 'sk-old';
    const { refresh } = await mount();
    await act(async () => fireEvent.click(screen.getByRole('radio', { name: /^Always/ })));
    expect(host.file.providerSettings).toMatchObject({ webResearch: 'always' });
    expect(refresh).toHaveBeenCalledTimes(1);
    screen.getByText('Saved.');
    const field = screen.getByLabelText('OpenAI key') as HTMLInputElement;
    expect(field.value).toBe('sk-old');
    fireEvent.change(field, { target: { value: '  ' } });
    await act(async () => fireEvent.blur(field));
    expect(host.keychain.openai).toBeUndefined();
    expect((host.file.providerSettings as { openaiKey: string }).openaiKey).toBe('');
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it('a failed save shows no "Saved." but says why', async () => {
    const { refresh } = await mount();
    host.fail.add('plugin:store|save');
    await act(async () => fireEvent.click(screen.getByRole('radio', { name: /^Off/ })));
    expect(screen.queryByText('Saved.')).toBeNull();
    screen.getByText('plugin:store|save failed');
    expect(refresh).not.toHaveBeenCalled();
  });

  it('a save while the stored settings cannot be read says it was not saved', async () => {
    host.fail.add('plugin:store|get');
    const { settings } = await mount();
    await act(async () => fireEvent.click(screen.getByRole('radio', { name: /Cloud Only/ })));
    screen.getByText(settings.NOT_SAVED_AFTER_FAILED_LOAD);
    expect(screen.queryByText('Saved.')).toBeNull();
  });
});
