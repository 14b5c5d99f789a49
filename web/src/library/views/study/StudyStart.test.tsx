import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { install_bridge, remove_bridge } from '../../../app/testing/fake_bridge';
import { save_deadlines } from '../../study/deadline_store';
import { default_sidecar, empty_study_document, encode_study_document } from '../../study/document';
import { file_row_detail, moved_text, StudyStart } from './StudyStart';

afterEach(() => {
  window.localStorage.clear();
  cleanup();
  remove_bridge();
});

const file = (path: string, words: number, drafted = 0, bytes = 2048, ago = 60_000) => ({
  path,
  name: path.slice(path.lastIndexOf('/') + 1).replace(/\.tesdoc$/, ''),
  words,
  draftedWords: drafted,
  updatedAt: Date.now() - ago,
  bytes,
});

describe('list rows and messages', () => {
  it.each([
    [file('Essay.tesdoc', 1, 0, 500), '1 word · 500 B'],
    [file('Essays/Week 3/Essay.tesdoc', 480, 120, 3000), 'Essays/Week 3 · 480 words · 3 KB · 120 from the tutor'],
  ])('row detail %#', (info, expected) => {
    expect(file_row_detail(info)).toBe(expected);
  });

  it.each([
    [1, 'Moved 1 earlier document into this folder.'],
    [3, 'Moved 3 earlier documents into this folder.'],
  ])('moved %i', (n, expected) => {
    expect(moved_text(n)).toBe(expected);
  });
});

describe('the start view', () => {
  it('asks for a folder when there is none', async () => {
    const bridge = install_bridge('tessellon-study');
    bridge.replies.set('get_study_root', () => null);
    render(<StudyStart on_open={() => {}} />);
    await screen.findByText('Where should your documents live?');
    expect(screen.getByText('Choose a folder…')).toBeTruthy();
  });

  it('lists documents, carries on the newest and starts a new one', async () => {
    const bridge = install_bridge('tessellon-study');
    bridge.replies.set('get_study_root', () => '/home/a/Study');
    bridge.replies.set('list_study_files', () => [file('Essays/Essay.tesdoc', 480, 120), file('Notes.tesdoc', 1, 0, 10, 3 * 86_400_000)]);
    bridge.replies.set('create_study_file', () => 'Untitled.tesdoc');
    const on_open = vi.fn();
    render(<StudyStart on_open={on_open} />);
    await screen.findByText('Carry on — Essay');
    expect(screen.getByText('Study')).toBeTruthy();
    expect(screen.getByText('Last edited 1 min ago')).toBeTruthy();
    expect(screen.getByTitle('/home/a/Study').textContent).toBe('/home/a/Study');
    expect(screen.getByText('3 days ago')).toBeTruthy();
    fireEvent.click(screen.getByText('Carry on — Essay'));
    expect(on_open).toHaveBeenLastCalledWith('Essays/Essay.tesdoc');
    fireEvent.click(screen.getByText('Notes'));
    expect(on_open).toHaveBeenLastCalledWith('Notes.tesdoc');
    fireEvent.click(screen.getByText('New document'));
    await waitFor(() => expect(on_open).toHaveBeenLastCalledWith('Untitled.tesdoc'));
    expect(bridge.calls).toContainEqual([
      'create_study_file',
      { name: 'Untitled', contents: encode_study_document(empty_study_document(), default_sidecar()) },
    ]);
  });

  it('renames with the trimmed name and tells where the document went; deletes after asking', async () => {
    const bridge = install_bridge('tessellon-study');
    bridge.replies.set('get_study_root', () => '/r');
    bridge.replies.set('list_study_files', () => [file('Essay.tesdoc', 1)]);
    bridge.replies.set('rename_study_file', () => 'Notes 2.tesdoc');
    bridge.replies.set('delete_study_file', () => {
      throw 'Could not delete: busy';
    });
    const due = { id: 'd', title: 'Essay due', dueAt: Date.now() - 60_000, documentId: 'Essay.tesdoc', course: '', done: false, createdAt: 1 };
    await save_deadlines([due]);
    render(<StudyStart on_open={() => {}} />);
    fireEvent.click(await screen.findByLabelText('Rename Essay'));
    await screen.findByText('1 overdue');
    expect(screen.getByText('Rename “Essay”')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: '   ' } });
    expect(screen.getByText('Rename').hasAttribute('disabled')).toBe(true);
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: '  Notes ' } });
    fireEvent.click(screen.getByText('Rename'));
    await waitFor(() =>
      expect(JSON.parse(window.localStorage.getItem('quillmoor-study-assignments')!)).toEqual([{ ...due, documentId: 'Notes 2.tesdoc' }]),
    );
    expect(bridge.calls).toContainEqual(['rename_study_file', { path: 'Essay.tesdoc', name: 'Notes' }]);
    fireEvent.click(screen.getByLabelText('Delete Essay'));
    expect(screen.getByText('1 word, and every earlier version of it. This cannot be undone.')).toBeTruthy();
    fireEvent.click(screen.getByText('Delete'));
    await screen.findByText('Could not delete that file.');
  });
});
