import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const invoked: Array<[string, Record<string, unknown>]> = [];
let comfy_reachable = false;
vi.mock('../../host', async (original) => ({
  ...(await original<typeof import('../../host')>()),
  in_desktop_shell: () => true,
  invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
    invoked.push([cmd, args]);
    if (cmd === 'probe_ai_services') return { ollama: true, litellm: false, searxng: false, comfyui: comfy_reachable };
    if (cmd === 'describe_image_edit') return `Redraws at ${String(args.strength)}.`;
    if (cmd === 'edit_image') return { dataUrl: 'data:image/png;base64,EDITED' };
    throw new Error(`unexpected ${cmd}`);
  },
}));

const { RedrawButton } = await import('./RedrawButton');
const { Lightbox } = await import('./Lightbox');
const { ImageEditor, NOTHING_CAN_EDIT } = await import('./ImageEditor');
const { open_lightbox } = await import('../lightbox');
const { probe_services } = await import('../../generation/services');

afterEach(cleanup);
beforeEach(() => {
  invoked.length = 0;
});

describe('the redraw form', () => {
  it('opens, sends the trimmed note, and closes on success', async () => {
    const retry = vi.fn(async () => {});
    render(<RedrawButton onRetry={retry} />);
    fireEvent.click(screen.getByTitle('Redraw this picture, optionally with a note on what to change'));
    const input = screen.getByPlaceholderText(/What should change\?/);
    expect(document.activeElement).toBe(input);
    expect(input.getAttribute('maxLength')).toBe('300');
    fireEvent.change(input, { target: { value: '  at dusk  ' } });
    await act(async () => fireEvent.click(screen.getByText('Redraw')));
    expect(retry).toHaveBeenCalledWith('at dusk');
    expect(screen.getByText('↻ Retry')).toBeTruthy();
  });

  it('shows a failure and stays open; Cancel clears it', async () => {
    render(<RedrawButton onRetry={async () => Promise.reject(new Error('The picture service is busy.'))} label="Again" />);
    fireEvent.click(screen.getByText('↻ Again'));
    await act(async () => fireEvent.click(screen.getByText('Redraw')));
    expect(screen.getByRole('alert').textContent).toBe('The picture service is busy.');
    fireEvent.click(screen.getByText('Cancel'));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the image editor', () => {
  it.each([
    ['a model that cannot see and no ComfyUI', 'llama3:8b', false, null],
    ['only ComfyUI', 'llama3:8b', true, 'Redraw'],
    ['a model that can see and ComfyUI', 'openai/gpt-4o', true, 'Mark up'],
  ])('with %s opens on %s', async (_name, model, comfy, first) => {
    comfy_reachable = comfy;
    await act(async () => void (await probe_services()));
    render(<ImageEditor src="data:image/png;base64,AAAA" model={model} onClose={() => {}} onResult={() => {}} />);
    await act(async () => {});
    if (first === null) {
      expect(screen.getByRole('alert').textContent).toBe(NOTHING_CAN_EDIT);
      expect(screen.queryByRole('tablist')).toBeNull();
    } else {
      expect(screen.getByRole('tab', { selected: true }).textContent).toBe(first);
    }
  });

  it('asks about ComfyUI again on opening, so one started since the last probe is used', async () => {
    comfy_reachable = false;
    await act(async () => void (await probe_services()));
    comfy_reachable = true; // started after the program's probe
    invoked.length = 0;
    render(<ImageEditor src="data:image/png;base64,AAAA" model="llama3:8b" onClose={() => {}} onResult={() => {}} />);
    await act(async () => {});
    expect(invoked.filter(([cmd]) => cmd === 'probe_ai_services')).toHaveLength(1);
    expect(screen.queryByText(NOTHING_CAN_EDIT)).toBeNull();
    expect(screen.getByRole('tab', { selected: true }).textContent).toBe('Redraw');
  });

  it('describes the redraw, sends the picture to edit_image, and hands a kept result on', async () => {
    comfy_reachable = true;
    await act(async () => void (await probe_services()));
    const kept = vi.fn();
    const closed = vi.fn();
    render(<ImageEditor src="data:image/png;base64,AAAA" model="llama3:8b" onClose={closed} onResult={kept} />);
    await act(async () => {});
    expect(screen.getByText('Redraws at 0.55.')).toBeTruthy();
    const run = screen.getByText('Redraw', { selector: '.image-editor-run' }) as HTMLButtonElement;
    expect(run.disabled).toBe(true); // no request yet
    fireEvent.change(screen.getByPlaceholderText('What it should look like'), { target: { value: 'a red sail' } });
    await act(async () => fireEvent.click(run));
    expect(invoked.find(([cmd]) => cmd === 'edit_image')![1]).toEqual({
      mode: 'edit',
      prompt: 'a red sail',
      imageUrl: 'data:image/png;base64,AAAA',
      maskUrl: null,
      strength: 0.55,
      factor: 2,
    });
    expect(screen.getByText('Done.')).toBeTruthy();
    fireEvent.click(screen.getByText('Keep this'));
    expect(kept).toHaveBeenCalledWith('data:image/png;base64,EDITED');
    expect(closed).toHaveBeenCalled();
  });
});

describe('the lightbox', () => {
  it('opens on the window event, ignores one without a picture, and closes on the backdrop or Escape', async () => {
    comfy_reachable = true;
    await act(async () => void (await probe_services()));
    render(<Lightbox />);
    act(() => open_lightbox(''));
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => open_lightbox('data:image/png;base64,AAAA', 'A fox'));
    const dialog = screen.getByRole('dialog', { name: 'A fox' });
    fireEvent.click(dialog.querySelector('img')!);
    expect(screen.queryByRole('dialog')).not.toBeNull();
    fireEvent.click(dialog);
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => open_lightbox('data:image/png;base64,AAAA'));
    expect(screen.getByRole('dialog', { name: 'Image' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('closes the editor and itself on one Escape, and a kept edit changes only the lightbox', async () => {
    comfy_reachable = true;
    await act(async () => void (await probe_services()));
    render(<Lightbox />);
    act(() => open_lightbox('data:image/png;base64,AAAA', 'A fox'));
    fireEvent.click(screen.getByText('Edit'));
    await act(async () => {});
    fireEvent.change(screen.getByPlaceholderText('What it should look like'), { target: { value: 'snow' } });
    await act(async () => fireEvent.click(screen.getByText('Redraw', { selector: '.image-editor-run' })));
    fireEvent.click(screen.getByText('Keep this'));
    expect(screen.queryByRole('dialog', { name: 'Edit image' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'A fox' }).querySelector('img')!.getAttribute('src')).toBe('data:image/png;base64,EDITED');
    fireEvent.click(screen.getByText('Edit'));
    expect(screen.getByRole('dialog', { name: 'Edit image' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => open_lightbox('data:image/png;base64,AAAA', 'A fox'));
    expect(screen.getByRole('dialog', { name: 'A fox' }).querySelector('img')!.getAttribute('src')).toBe('data:image/png;base64,AAAA');
  });
});
