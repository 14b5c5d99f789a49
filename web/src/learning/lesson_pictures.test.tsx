import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LessonPicture, PictureOutcome } from '../pictures/dispatch';
import type { TermPhoto } from '../library/picture_lookup';

const looked_up: string[] = [];
let photo: TermPhoto | null = null;
let picture: LessonPicture | null = null;
let outcome: PictureOutcome = { ok: true, picture: { dataUrl: 'data:image/png;base64,NEW', provider: 'comfy' } };
const stored: Array<[string, string, string]> = [];
const generated: string[] = [];

vi.mock('../library/picture_lookup', async (original) => ({
  ...(await original<typeof import('../library/picture_lookup')>()),
  lookup_term_photo: async (term: string) => {
    looked_up.push(term);
    return photo;
  },
}));
vi.mock('../generation/picture_services', async (original) => ({
  ...(await original<typeof import('../generation/picture_services')>()),
  picture_for_description: async (description: string) => {
    looked_up.push(description);
    return picture;
  },
  generatePicture: async (description: string) => {
    generated.push(description);
    return outcome;
  },
  store_cached_picture: async (key: string, dataUrl: string, provider: string) => void stored.push([key, dataUrl, provider]),
}));

const { GeneratedPictureFigure, PhotoFigure } = await import('./lesson_pictures');
const { LIGHTBOX_EVENT } = await import('../pictures/lightbox');

afterEach(cleanup);
beforeEach(() => {
  looked_up.length = 0;
  stored.length = 0;
  generated.length = 0;
});

const settle = async () => {
  for (let i = 0; i < 3; i++) await act(async () => new Promise((r) => setTimeout(r, 1)));
};

const caption = (root: HTMLElement) => root.querySelector('.lesson-diagram-note')!.textContent;

describe('PhotoFigure', () => {
  const fox: TermPhoto = { term: 'Red fox', url: 'https://img/fox.jpg', title: 'Red fox', extract: '', sourceUrl: 'https://commons.test/f', provider: 'commons' };

  it.each([
    ['without creator and licence', fox, '', 'From Wikimedia Commons: Red fox'],
    ['with both, after a dash', { ...fox, creator: 'Jane', license: 'CC BY 4.0' }, 'In snow', 'In snow · From Wikimedia Commons: Red fox — Jane · CC BY 4.0'],
  ])('credits a photo %s', async (_name, found, given_caption, text) => {
    photo = found;
    const view = render(<PhotoFigure term="Red fox" caption={given_caption} />);
    await settle();
    expect(caption(view.container)).toBe(text);
    expect(view.container.querySelector('a')!.getAttribute('href')).toBe('https://commons.test/f');
  });

  it('searches the caption for the placeholder term, links only web addresses, and opens large on a click', async () => {
    photo = { ...fox, sourceUrl: 'javascript:alert(1)' };
    const view = render(<PhotoFigure term="term" caption="Snowy owl" />);
    await settle();
    expect(looked_up).toEqual(['Snowy owl']);
    expect(view.container.querySelector('a')).toBeNull();
    const opened = vi.fn();
    window.addEventListener(LIGHTBOX_EVENT, opened);
    fireEvent.click(view.container.querySelector('.lesson-photo-open')!);
    window.removeEventListener(LIGHTBOX_EVENT, opened);
    expect((opened.mock.calls[0][0] as CustomEvent).detail).toEqual({ src: 'https://img/fox.jpg', alt: 'Red fox' });
  });

  it('says plainly when nothing was found', async () => {
    photo = null;
    const view = render(<PhotoFigure term="Quokka" caption="" />);
    await settle();
    expect([caption(view.container), view.container.querySelector('.lesson-photo-missing')!.textContent]).toEqual([
      'No photograph in the picture library yet for:',
      'Quokka',
    ]);
  });
});

describe('GeneratedPictureFigure', () => {
  it('marks a generated picture with the caution and Retry, and a redraw is stored under the first description', async () => {
    picture = { url: 'data:image/png;base64,OLD', source: 'comfy', title: 'Made locally (ComfyUI)', generator: 'comfy' };
    const view = render(<GeneratedPictureFigure description="A lighthouse" context="coasts" />);
    await settle();
    expect(caption(view.container)).toBe('Made locally (ComfyUI)');
    expect(view.container.querySelector('.ai-caution')!.textContent).toContain('Generated image — it illustrates the idea');
    fireEvent.click(screen.getByText('↻ Retry'));
    fireEvent.change(screen.getByPlaceholderText(/What should change/), { target: { value: 'at dusk' } });
    await act(async () => fireEvent.click(screen.getByText('Redraw')));
    expect(generated[0]).toContain('Change for this version: at dusk.');
    expect(stored).toEqual([['gen:a lighthouse', 'data:image/png;base64,NEW', 'comfy']]);
    expect(view.container.querySelector('.lesson-photo-image')!.getAttribute('src')).toBe('data:image/png;base64,NEW');
  });

  it('keeps the picture and shows why when a redraw fails', async () => {
    picture = { url: 'data:image/png;base64,OLD', source: 'comfy', title: 'Made locally (ComfyUI)', generator: 'comfy' };
    outcome = { ok: false, message: "Couldn't make that picture right now." };
    const view = render(<GeneratedPictureFigure description="A lighthouse" />);
    await settle();
    fireEvent.click(screen.getByText('↻ Retry'));
    await act(async () => fireEvent.click(screen.getByText('Redraw')));
    expect(screen.getByRole('alert').textContent).toBe("Couldn't make that picture right now.");
    expect(view.container.querySelector('.lesson-photo-image')!.getAttribute('src')).toBe('data:image/png;base64,OLD');
  });

  it('credits a web picture found instead, without caution or Retry', async () => {
    picture = { url: 'https://img/l.jpg', source: 'web', title: 'Lighthouse', extract: '', sourceUrl: 'https://wp.test/L', provider: 'wikipedia', license: 'CC BY-SA' };
    const view = render(<GeneratedPictureFigure description="A lighthouse" caption="Light" />);
    await settle();
    expect(caption(view.container)).toBe('Light · From Wikipedia: Lighthouse — CC BY-SA');
    expect(view.container.querySelector('.ai-caution')).toBeNull();
    expect(screen.queryByText('↻ Retry')).toBeNull();
  });

  it('says what the picture was meant to show when none could be had', async () => {
    picture = null;
    const view = render(<GeneratedPictureFigure description="A lighthouse" />);
    await settle();
    expect(view.container.querySelector('.lesson-photo-missing')!.textContent).toBe('A lighthouse');
  });

  it('waits without a request while far below the screen', async () => {
    vi.stubGlobal('IntersectionObserver', class { observe() {} disconnect() {} });
    const view = render(<GeneratedPictureFigure description="A lighthouse" />);
    await settle();
    vi.unstubAllGlobals();
    expect(caption(view.container)).toBe('Image waiting until it is on screen...');
    expect(looked_up).toEqual([]);
  });
});
