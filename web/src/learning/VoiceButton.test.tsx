import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { VoiceButton } from './VoiceButton';
import { forget_server_status } from '../generation/voice';

/** A recorder that delivers one piece of `size` bytes per stop, and counts its starts. */
class FakeRecorder {
  static started = 0;
  static size = 5000;
  static isTypeSupported = (t: string) => t === 'audio/webm';
  state = 'inactive';
  mimeType = 'audio/webm';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onerror: (() => void) | null = null;
  start() {
    FakeRecorder.started += 1;
    this.state = 'recording';
  }
  stop() {
    this.state = 'inactive';
    this.ondataavailable?.({ data: new Blob([new Uint8Array(FakeRecorder.size)]) });
    this.onstop?.();
  }
}

let microphone: 'allowed' | 'refused' | 'absent';
let sent: FormData[];

beforeEach(() => {
  forget_server_status();
  FakeRecorder.started = 0;
  FakeRecorder.size = 5000;
  microphone = 'allowed';
  sent = [];
  vi.stubGlobal('MediaRecorder', FakeRecorder);
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    get: () =>
      microphone === 'absent'
        ? undefined
        : {
            getUserMedia: () =>
              microphone === 'refused' ? Promise.reject(new DOMException('no', 'NotAllowedError')) : Promise.resolve({ getTracks: () => [{ stop() {} }] }),
            enumerateDevices: () => Promise.resolve([]),
          },
  });
  // A speech server answering at its root and transcribing every upload as "word".
  vi.stubGlobal('fetch', (_url: string, init?: RequestInit) => {
    if (init?.method === 'POST') {
      sent.push(init.body as FormData);
      return Promise.resolve(new Response(JSON.stringify({ text: 'word' }), { status: 200 }));
    }
    return Promise.resolve(new Response('', { status: 404 }));
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function mount(model = 'medium.en') {
  let box = 'Dear tutor.';
  render(<VoiceButton modelId={model} onUpdate={(change) => (box = change(box))} />);
  return { box: () => box };
}

describe('the voice button', () => {
  it('shows a crossed-out microphone with no microphone access, and a click checks again', async () => {
    microphone = 'absent';
    mount();
    const button = await screen.findByRole('button', { name: 'Voice input unavailable' });
    expect(button.title).toContain('Windows voice typing (Win+H)');
    microphone = 'allowed';
    fireEvent.click(button);
    await screen.findByRole('button', { name: 'Hold to talk, or click to dictate hands-free' });
  });

  it('turns a held recording into text appended to the box, sent with the button model', async () => {
    const view = mount('medium.en');
    const button = await screen.findByRole('button', { name: 'Hold to talk, or click to dictate hands-free' });
    await waitFor(() => expect(button.title).toContain('local speech server'));
    const now = vi.spyOn(Date, 'now');
    now.mockReturnValue(1_000);
    await act(async () => fireEvent.pointerDown(button));
    expect(screen.getByText('Listening…')).toBeTruthy();
    now.mockReturnValue(3_000);
    await act(async () => fireEvent.pointerUp(button));
    fireEvent.click(button); // the click that ends a counted hold starts nothing
    await waitFor(() => expect(view.box()).toBe('Dear tutor. Word'));
    expect(sent).toHaveLength(1);
    expect(sent[0].get('model')).toBe('medium.en');
    expect(FakeRecorder.started).toBe(1);
    now.mockRestore();
  });

  it('ends a press shorter than 350 ms at once, and its click starts hands-free dictation', async () => {
    mount();
    const button = await screen.findByRole('button', { name: 'Hold to talk, or click to dictate hands-free' });
    await act(async () => fireEvent.pointerDown(button));
    // The browser sends the release and its click in one task, with no drawing between them.
    await act(async () => {
      fireEvent.pointerUp(button);
      fireEvent.click(button);
    });
    expect(await screen.findByRole('button', { name: 'Stop hands-free dictation' })).toBeTruthy();
    expect(screen.getByText('Listening — click to stop')).toBeTruthy();
  });

  it('drops a recording under 1200 bytes without sending it', async () => {
    FakeRecorder.size = 1199;
    mount();
    const button = await screen.findByRole('button', { name: 'Hold to talk, or click to dictate hands-free' });
    await act(async () => fireEvent.click(button));
    await act(async () => fireEvent.click(await screen.findByRole('button', { name: 'Stop hands-free dictation' })));
    await act(async () => {});
    expect(sent).toEqual([]);
  });

  it('says the microphone was refused and stays idle', async () => {
    microphone = 'refused';
    mount();
    const button = await screen.findByRole('button', { name: 'Hold to talk, or click to dictate hands-free' });
    await act(async () => fireEvent.click(button));
    expect((await screen.findByRole('alert')).textContent).toBe('Microphone permission was refused.');
    expect(button.getAttribute('aria-pressed')).toBe('false');
  });

  it('hands-free restarts the recorder every 4 s, so each piece is a whole recording', async () => {
    const view = mount();
    const button = await screen.findByRole('button', { name: 'Hold to talk, or click to dictate hands-free' });
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await act(async () => fireEvent.click(button));
    await act(async () => vi.advanceTimersByTime(8_000));
    await act(async () => fireEvent.click(button));
    await vi.waitFor(() => expect(sent).toHaveLength(3));
    expect(FakeRecorder.started).toBe(3);
    await vi.waitFor(() => expect(view.box()).toBe('Dear tutor. Word word word'));
  });
});
