import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { Editor } from '@tiptap/core';
import { afterEach, describe, expect, it } from 'vitest';

import { install_bridge, remove_bridge } from './testing/fake_bridge';
import { default_sidecar, encode_study_document, type StudyNode } from '../library/study/document';
import { StudyWindowFrame } from './StudyWindowFrame';

// The editor scrolls its cursor into view when focused; the test document has no layout to measure.
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();
Element.prototype.scrollIntoView ??= function scroll_into_view() {};

configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  remove_bridge();
  window.history.replaceState(null, '', '/');
});

const body: StudyNode = { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'The tide rises twice a day.' }] }] };
const card = {
  id: 'k-1', front: 'The tide rises ____ a day.', back: 'twice', origin: { documentId: 'Essay.tesdoc', documentTitle: 'Essay' },
  streak: 0, lastSeen: 0, dueAt: 0, misses: 0, source: 'highlight',
};

describe('the study window frame', { timeout: 30_000 }, () => {
  it("a link to the open document keeps its unsaved changes and the question before leaving", async () => {
    window.history.replaceState(null, '', '/?mode=study&doc=Essay.tesdoc');
    const bridge = install_bridge('tessellon-study');
    bridge.replies.set('get_study_root', () => '/home/learner/Study');
    bridge.replies.set('read_study_file', () => encode_study_document(body, { ...default_sidecar(), cards: [card] }));
    // the save never finishes, so the changes stay unsaved
    bridge.replies.set('write_study_file', () => new Promise(() => {}));
    render(<StudyWindowFrame />);
    await waitFor(() => expect(document.querySelector('.study-prose')).toBeTruthy());
    const editor = (document.querySelector('.study-prose') as HTMLElement & { editor: Editor }).editor;
    await act(() => void editor.commands.insertContentAt(1, 'Unsaved. '));
    const leaving = () => {
      const event = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(leaving()).toBe(true);
    fireEvent.click(screen.getByRole('tab', { name: 'Revise' }));
    fireEvent.click(screen.getByText('Show'));
    fireEvent.click(screen.getByText('from Essay'));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(bridge.commands().filter((cmd) => cmd === 'read_study_file')).toHaveLength(1);
    expect(editor.getText()).toContain('Unsaved. The tide');
    expect(leaving()).toBe(true);
  });
});
