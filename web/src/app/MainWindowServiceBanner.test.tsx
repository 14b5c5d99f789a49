import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_host, remove_host, type FakeHost } from '../generation/fake_host';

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

describe('MainWindowServiceBanner', () => {
  it.each<[string, string, boolean]>([
    ['a blank name', '', false],
    ['a name of spaces', '   ', false],
    ['a name', 'Ada', true],
  ])('with %s the window probes and loads the settings once, and the checklist shows only for a name', async (_case, name, shown) => {
    host.answers.probe_ai_services = () => ({ ollama: false, litellm: false, searxng: false, comfyui: true });
    const { MainWindowServiceBanner } = await import('./MainWindowServiceBanner');
    const { workspace_session } = await import('../model/workspace_store');
    const { normalise_workspace } = await import('../model/workspace');
    const { load_dismissed_notices } = await import('../generation/notices');
    const { current_service_state } = await import('../generation/services');
    workspace_session.record.publish({ ...normalise_workspace(undefined), studentName: name });

    render(<MainWindowServiceBanner />);
    // Everything the checklist waits for has ended: it would be on screen now unless the name hides it.
    await act(async () => {
      await vi.waitFor(() => expect(current_service_state().probed).toBe(true));
      await load_dismissed_notices();
    });

    expect(host.sent('probe_ai_services')).toHaveLength(1);
    expect(host.sent('plugin:store|get')).toContainEqual(expect.objectContaining({ key: 'providerSettings' }));
    const banner = screen.queryByRole('complementary', { name: 'Service checklist' });
    expect(banner !== null).toBe(shown);
    if (shown) expect(screen.getByText('ComfyUI').parentElement?.textContent).toBe('ComfyUI connected optional');
  });
});
