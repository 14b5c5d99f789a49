import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, install_host, remove_host, type FakeHost } from '../generation/fake_host';
import { EXTRAS_FALLBACK_TEXT } from '../generation/provider_settings';

let host: FakeHost;

beforeEach(() => {
  host = install_host();
  window.localStorage.clear();
  vi.resetModules();
});

afterEach(() => {
  cleanup();
  remove_host();
});

async function mount(props: { signedIn?: boolean; onOpenSettings?: () => void } = {}) {
  const { ServiceBanner } = await import('./ServiceBanner');
  const services = await import('../generation/services');
  const notices = await import('../generation/notices');
  render(<ServiceBanner signedIn={props.signedIn ?? false} onOpenSettings={props.onOpenSettings ?? (() => {})} />);
  return { services, notices };
}

const banner = () => screen.queryByRole('complementary', { name: 'Service checklist' });
const lines = () => screen.getAllByRole('listitem').map((li) => li.textContent);

describe('ServiceBanner', () => {
  it('waits for the dismissed notices, then shows the checklist before and after the probe', async () => {
    const held = deferred<void>();
    host.gate = (cmd, args) => (cmd === 'plugin:store|get' && args.key === 'dismissedNotices' ? held.promise : undefined);
    host.answers.probe_ai_services = () => ({ ollama: true, litellm: false, searxng: false, comfyui: true });
    const { services } = await mount();
    await waitFor(() => expect(host.sent('plugin:store|get')).toContainEqual(expect.objectContaining({ key: 'dismissedNotices' })));
    expect(banner()).toBeNull();

    await act(async () => held.resolve());
    await waitFor(() => expect(banner()).not.toBeNull());
    expect(screen.getByRole('heading').textContent).toBe('Local services');
    screen.getByText('Checking Ollama, SearXNG, and ComfyUI in the background. You can keep using the app.');
    expect(screen.queryAllByRole('listitem')).toEqual([]);

    await act(async () => void (await services.probe_services()));
    screen.getByText('Ollama, a cloud key, or Tessellon Cloud is ready. SearXNG and ComfyUI are optional attach-only extras.');
    expect(lines()).toEqual([
      'Ollama connected required unless you use a cloud key',
      'Cloud key none required unless Ollama is connected',
      'SearXNG not running optional',
      'ComfyUI connected optional',
    ]);
  });

  it.each<[string, Record<string, string>, boolean, string, boolean]>([
    ['nothing to write with', {}, false, 'none', false],
    ['a saved Gemini key', { gemini: 'g' }, false, 'saved', true],
    ['only an xAI key', { xai: 'x' }, false, 'none', true],
    ['signed in to the cloud account', { openai: 'o' }, true, 'Tessellon Cloud', true],
  ])('%s', async (_name, keys, signedIn, cloud_state, ready) => {
    host.keychain = keys;
    host.answers.probe_ai_services = () => ({ ollama: false, litellm: false, searxng: false, comfyui: false });
    const { services } = await mount({ signedIn });
    await act(async () => void (await services.probe_services()));
    await waitFor(() => expect(lines()[1]).toBe(`Cloud key ${cloud_state} required unless Ollama is connected`));
    const body = screen.getByRole('complementary').querySelector('.service-banner-body')?.textContent ?? '';
    expect(body.startsWith('Ollama, a cloud key, or Tessellon Cloud is ready.')).toBe(ready);
    if (!ready) expect(body).toMatch(/Ollama.*cloud key.*Tessellon Cloud.*SearXNG and ComfyUI are optional/);
  });

  it('opens the settings and the extras guide, with the fallback text when the guide will not open', async () => {
    const onOpenSettings = vi.fn();
    await mount({ onOpenSettings });
    await waitFor(() => expect(banner()).not.toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Open Settings → Primary Model' }));
    expect(onOpenSettings).toHaveBeenCalledTimes(1);

    host.fail.add('open_extras_guide');
    fireEvent.click(screen.getByRole('button', { name: 'How to attach extras' }));
    await waitFor(() => expect(screen.getByRole('note').textContent).toBe(EXTRAS_FALLBACK_TEXT));
    host.fail.delete('open_extras_guide');
    fireEvent.click(screen.getByRole('button', { name: 'How to attach extras' }));
    await waitFor(() => expect(screen.queryByRole('note')).toBeNull());
    expect(host.sent('open_extras_guide')).toHaveLength(2);
  });

  it('stays dismissed across a restart until the settings bring it back', async () => {
    await mount();
    await waitFor(() => expect(banner()).not.toBeNull());
    screen.getByText('Settings → Primary Model can bring this back');
    fireEvent.click(screen.getByRole('button', { name: "Don't show this again" }));
    await waitFor(() => expect(banner()).toBeNull());
    await waitFor(() => expect(host.file.dismissedNotices).toEqual(['service-banner']));
    expect(JSON.parse(window.localStorage.getItem('quillmoor-dismissed-notices') ?? 'null')).toEqual(['service-banner']);

    // A new start: the saved settings file, a fresh page (its mirror gone too).
    cleanup();
    remove_host();
    host = install_host(host.file);
    window.localStorage.clear();
    vi.resetModules();
    const { notices } = await mount();
    await waitFor(() => expect(host.sent('plugin:store|get')).toContainEqual(expect.objectContaining({ key: 'dismissedNotices' })));
    await act(async () => void (await notices.load_dismissed_notices()));
    expect(banner()).toBeNull();

    await act(async () => void (await notices.restore_notice(notices.SERVICE_BANNER_NOTICE)));
    expect(banner()).not.toBeNull();
    expect(host.file.dismissedNotices).toEqual([]);
  });
});
