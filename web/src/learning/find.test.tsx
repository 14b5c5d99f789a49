import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { find_dom_matches, paint_find_highlights, type FindMatch } from './find';
import { FindBar } from './FindBar';
import { AlbumItemViewer, AlbumPage } from './AlbumPage';
import { normalise_workspace } from '../model/workspace';

function dom(html: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = html;
  document.body.append(root);
  return root;
}

const texts = (matches: FindMatch[]) => matches.map((m) => (m.kind === 'dom' ? m.range.toString() : 'draft'));

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

describe('find_dom_matches', () => {
  it('skips the find bar, scripts and styles, and never spans two text nodes', () => {
    const root = dom('<p>Tide <b>ti</b>de</p><div class="find-bar">tide</div><script>tide</script><style>.tide{}</style><p>TIDE tide</p>');
    expect(texts(find_dom_matches(root, 'tide'))).toEqual(['Tide', 'TIDE', 'tide']);
  });

  it('with an album item open, searches only that item of the album page', () => {
    const root = dom('<div class="playlist-stage"><p>tide list</p><div class="album-viewer"><p>tide item</p></div></div><p>tide outside</p>');
    expect(find_dom_matches(root, 'tide').map((m) => (m.kind === 'dom' ? m.range.startContainer.textContent : ''))).toEqual([
      'tide item',
      'tide outside',
    ]);
  });

  it('with an item open in the album viewer, the album page behind it is not searched', () => {
    const album = { id: 'a1', name: 'Tide album', coverDataUrl: '', items: [] };
    const none = () => {};
    const { container } = render(
      <AlbumPage
        album={album}
        library={{ ...normalise_workspace(undefined), playlists: [album] }}
        openItem={null}
        onOpenItem={none}
        onOpenInNewTab={none}
        onItemMenu={none}
        onAlbumMenu={none}
        onCreateAlbum={none}
        viewer={
          <AlbumItemViewer onClose={none}>
            <p>tide item</p>
          </AlbumItemViewer>
        }
      />,
    );
    expect(texts(find_dom_matches(container, 'tide'))).toEqual(['tide']);
    expect(find_dom_matches(container, 'tide').map((m) => (m.kind === 'dom' ? m.range.startContainer.textContent : ''))).toEqual(['tide item']);
  });

  it('a range after a character that grows when lower-cased stays inside its node', () => {
    const root = dom('<p>İİİ tide</p>');
    expect(texts(find_dom_matches(root, 'tide'))).toEqual(['tide']);
  });

  it('painting without a highlight registry does nothing and does not throw', () => {
    expect('highlights' in (globalThis.CSS ?? {})).toBe(false);
    const root = dom('<p>tide</p>');
    expect(() => paint_find_highlights(find_dom_matches(root, 'tide'), 0)).not.toThrow();
  });
});

function Stage({ html, draft, contentKey }: { html: string; draft: string; contentKey: string }) {
  const root = useRef<HTMLDivElement | null>(null);
  const area = useRef<HTMLTextAreaElement | null>(null);
  return (
    <div>
      <div ref={root}>
        <FindBar rootRef={root} draftRef={area} draft={draft} contentKey={contentKey} />
        <div dangerouslySetInnerHTML={{ __html: html }} />
        <textarea ref={area} aria-label="composer" value={draft} readOnly />
      </div>
    </div>
  );
}

describe('the find bar', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const key = (init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    act(() => void document.body.dispatchEvent(event));
    return event;
  };
  const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
  const count = () => document.querySelector('.find-bar-count')?.textContent;
  const composer = () => screen.getByLabelText('composer');

  it('counts and steps from the page into the composer without a highlight registry, and Escape closes', () => {
    render(<Stage html="<p>tide and tide</p>" draft="a tide" contentKey="k" />);
    expect(key({ key: 'F3' }).defaultPrevented).toBe(false); // closed: F3 does nothing
    expect(key({ key: 'f', ctrlKey: true }).defaultPrevented).toBe(true);
    wait(1);
    const input = screen.getByLabelText('Find in this tab');
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: 'tide' } });
    wait(30);
    expect(count()).toBe('1 of 3');
    expect(composer().className).toContain('find-draft-hit');
    expect(composer().className).not.toContain('find-draft-current');
    key({ key: 'F3' });
    key({ key: 'g', ctrlKey: true });
    expect(count()).toBe('3 of 3');
    expect(composer().className).toContain('find-draft-current');
    key({ key: 'F3' });
    expect(count()).toBe('1 of 3');
    key({ key: 'F3', shiftKey: true });
    expect(count()).toBe('3 of 3');
    fireEvent.keyDown(input, { key: 'Enter', shiftKey: true });
    expect(count()).toBe('2 of 3');
    const outside = vi.fn();
    document.addEventListener('keydown', outside);
    expect(key({ key: 'Escape' }).defaultPrevented).toBe(true);
    document.removeEventListener('keydown', outside);
    expect(outside).not.toHaveBeenCalled();
    expect(document.querySelector('.find-bar')).toBeNull();
    expect(composer().className).toBe('');
  });

  it('a streaming lesson keeps the current match while the count grows', () => {
    const { rerender } = render(<Stage html="<p>tide tide</p>" draft="" contentKey="1" />);
    key({ key: 'f', ctrlKey: true });
    fireEvent.change(screen.getByLabelText('Find in this tab'), { target: { value: 'tide' } });
    wait(30);
    key({ key: 'F3' });
    expect(count()).toBe('2 of 2');
    rerender(<Stage html="<p>tide tide</p><p>tide tide</p>" draft="" contentKey="2" />);
    wait(179);
    expect(count()).toBe('2 of 2');
    wait(1);
    expect(count()).toBe('2 of 4');
  });

  it('a short selection becomes the query; a long one keeps the previous query', () => {
    render(<Stage html={`<p id="w">harbour</p><p id="long">${'x'.repeat(90)}</p>`} draft="" contentKey="k" />);
    const select = (id: string) => {
      const range = document.createRange();
      range.selectNodeContents(document.getElementById(id)!);
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
    };
    select('w');
    key({ key: 'f', ctrlKey: true });
    wait(30);
    expect(screen.getByLabelText<HTMLInputElement>('Find in this tab').value).toBe('harbour');
    expect(count()).toBe('1 of 1');
    key({ key: 'Escape' });
    select('long');
    key({ key: 'f', ctrlKey: true });
    expect(screen.getByLabelText<HTMLInputElement>('Find in this tab').value).toBe('harbour');
  });

  it('no matches: the count says so and the step buttons are disabled', () => {
    render(<Stage html="<p>tide</p>" draft="" contentKey="k" />);
    key({ key: 'f', ctrlKey: true });
    fireEvent.change(screen.getByLabelText('Find in this tab'), { target: { value: 'moon' } });
    wait(30);
    expect(count()).toBe('No matches');
    expect(screen.getByLabelText<HTMLButtonElement>('Next match').disabled).toBe(true);
  });
});
