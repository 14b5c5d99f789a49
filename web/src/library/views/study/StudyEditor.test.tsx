import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { Editor } from '@tiptap/core';
import { afterEach, describe, expect, it } from 'vitest';

import { install_bridge, remove_bridge, type FakeBridge } from '../../../app/testing/fake_bridge';
import { default_sidecar, encode_study_document, type StudyNode } from '../../study/document';
import { StudyEditor, type OpenStudyDocument } from './StudyEditor';

afterEach(() => {
  cleanup();
  remove_bridge();
});

const body = (t: string): StudyNode => ({ type: 'doc', content: [t ? { type: 'paragraph', content: [{ type: 'text', text: t }] } : { type: 'paragraph' }] });
const comment = { id: 'c1', body: 'Is this clear?', quote: 'q', at: 1, grounding: [], resolved: false };

function open(doc: StudyNode, readable = true): OpenStudyDocument {
  return { id: 'Essays/Essay.tesdoc', title: 'Essay', doc, sidecar: { ...default_sidecar(), comments: [comment] }, readable };
}

function writes(bridge: FakeBridge) {
  return bridge.calls
    .filter(([cmd]) => cmd === 'write_study_file')
    .map(([, args]) => ({ path: args!.path, file: JSON.parse(args!.contents as string), snapshot: args!.snapshot }));
}

function editor_of(): Editor {
  const dom = document.querySelector('.study-prose') as HTMLElement & { editor?: Editor };
  return dom.editor!;
}

/** Renders the editor and waits for it to finish creating itself (the editor announces that on the next turn). */
async function setup(doc = body('Hello'), readable = true) {
  const bridge = install_bridge('tessellon-study');
  bridge.replies.set('write_study_file', () => Date.now());
  const dirty: boolean[] = [];
  const view = render(<StudyEditor document={open(doc, readable)} on_dirty={(d) => dirty.push(d)} />);
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  return { bridge, dirty, view };
}

describe('the study editor', () => {
  it('shows the toolbar, the document area, the side tabs and the footer', async () => {
    await setup();
    const toolbar = screen.getByRole('toolbar', { name: 'Formatting' });
    for (const name of ['Undo', 'Redo', 'Heading 1', 'Heading 2', 'Bold', 'Italic', 'Underline', 'Bulleted list', 'Numbered list', 'Quotation', 'Insert table', 'Insert image']) {
      expect(toolbar.querySelector(`[aria-label="${name}"]`)).not.toBeNull();
    }
    expect(screen.getByLabelText('Undo').hasAttribute('disabled')).toBe(true);
    expect(screen.getByLabelText('Bold').getAttribute('aria-pressed')).toBe('false');
    expect(screen.getByRole('textbox', { name: 'Document' }).classList.contains('study-prose')).toBe(true);
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['Comments', 'Sources', 'Reading', 'My writing', 'Revise']);
    expect(document.querySelector('.study-word-line')!.textContent).toBe('1 words, all yours');
  });

  it('saves the typed text with its side data after the pause, and says so', async () => {
    const { bridge, dirty } = await setup();
    act(() => {
      editor_of().chain().setTextSelection(6).insertContent(' world').run();
    });
    expect(screen.getByRole('status').textContent).toBe('Unsaved changes');
    await waitFor(() => expect(writes(bridge)).toHaveLength(1), { timeout: 4000 });
    const [write] = writes(bridge);
    expect(write.path).toBe('Essays/Essay.tesdoc');
    expect(write.snapshot).toBe(false);
    expect(write.file.words).toBe(2);
    expect(write.file.sidecar.comments).toEqual([comment]);
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('Saved just now'));
    expect(dirty).toEqual([true, false]);
  });

  it('Ctrl+S saves at once; a bold press shows pressed', async () => {
    const { bridge } = await setup();
    act(() => {
      editor_of().chain().setTextSelection({ from: 1, to: 6 }).toggleBold().run();
    });
    expect(screen.getByLabelText('Bold').getAttribute('aria-pressed')).toBe('true');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(writes(bridge)).toHaveLength(1));
  });

  it('closing right after typing writes the last text', async () => {
    const { bridge, view } = await setup();
    act(() => {
      editor_of().commands.insertContent('!');
    });
    view.unmount();
    await waitFor(() => expect(writes(bridge)).toHaveLength(1));
    expect(JSON.stringify(writes(bridge)[0].file.body)).toContain('!');
  });

  it('closing with nothing typed writes nothing, and an unreadable file stays as it is until typing', async () => {
    const { bridge, view } = await setup(body(''), false);
    view.unmount();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(writes(bridge)).toHaveLength(0);
  });

  it('History lists versions and restores one, keeping the text on screen as a version first', async () => {
    const { bridge } = await setup(body('today'));
    bridge.replies.set('list_study_versions', () => [{ id: 7, at: Date.now() - 3 * 60_000, words: 1 }]);
    bridge.replies.set('read_study_version', () => encode_study_document(body('yesterday'), default_sidecar()));
    fireEvent.click(screen.getByText('History'));
    await screen.findByText('Earlier versions');
    expect(screen.getByText('3 min ago')).toBeTruthy();
    expect(screen.getByText('1 words')).toBeTruthy();
    fireEvent.click(screen.getByText('Restore'));
    await waitFor(() => expect(writes(bridge)).toHaveLength(2));
    const [kept, restored] = writes(bridge);
    expect([kept.snapshot, JSON.stringify(kept.file.body).includes('today')]).toEqual([true, true]);
    expect(JSON.stringify(restored.file.body)).toContain('yesterday');
    expect(restored.file.sidecar.comments).toEqual([comment]);
    expect(bridge.calls).toContainEqual(['read_study_version', { versionId: 7 }]);
    await waitFor(() => expect(screen.queryByText('Earlier versions')).toBeNull());
    expect(document.querySelector('.study-prose')!.textContent).toBe('yesterday');
  });

  it('History with no versions says so', async () => {
    const { bridge } = await setup();
    bridge.replies.set('list_study_versions', () => []);
    fireEvent.click(screen.getByText('History'));
    await screen.findByText('No snapshots yet. One is kept every few minutes while you write.');
  });
});

describe('cards made in the editor', () => {
  it('asks for a sentence, then makes a card from the selection, shows Revise and writes it at once; a grade waits for the next save', async () => {
    const { bridge } = await setup(body('Photosynthesis turns light into sugar. Short.'));
    act(() => {
      editor_of().commands.setTextSelection({ from: 40, to: 46 });
    });
    fireEvent.click(screen.getByText('Make a card'));
    expect(screen.getByText('Select a sentence to make a card from.')).toBeTruthy();
    expect(writes(bridge)).toHaveLength(0);
    act(() => {
      editor_of().commands.setTextSelection({ from: 1, to: 39 });
    });
    fireEvent.click(screen.getByText('Make a card'));
    await waitFor(() => expect(writes(bridge)).toHaveLength(1));
    const [card] = writes(bridge)[0].file.sidecar.cards;
    expect(card).toMatchObject({
      front: '______ turns light into sugar.',
      back: 'Photosynthesis turns light into sugar.',
      origin: { documentId: 'Essays/Essay.tesdoc', documentTitle: 'Essay' },
      source: 'highlight',
    });
    expect(screen.getByRole('tab', { name: 'Revise' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.queryByText('Select a sentence to make a card from.')).toBeNull();
    fireEvent.click(screen.getByText('Show'));
    fireEvent.click(screen.getByText('Got it'));
    await screen.findByText(/^0 due · 1 in the deck/);
    expect(writes(bridge)).toHaveLength(1);
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await waitFor(() => expect(writes(bridge)).toHaveLength(2));
    expect(writes(bridge)[1].file.sidecar.cards[0]).toMatchObject({ id: card.id, streak: 1 });
  });
});
