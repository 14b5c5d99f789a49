import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { install_bridge, remove_bridge } from '../../../app/testing/fake_bridge';
import { make_card, type StudyCard } from '../../../model/study_cards';
import { default_sidecar, encode_study_document, type StudyNode } from '../../study/document';
import type { Deadline } from '../../study/deadlines';
import { CardReview, NO_CARDS, NOTHING_DUE } from './CardReview';
import { DeadlinesPanel } from './DeadlinesPanel';
import { NOTHING_CLOSE, NOTHING_LONG_ENOUGH, WritingSearch } from './WritingSearch';

afterEach(() => {
  cleanup();
  remove_bridge();
  window.localStorage.clear();
});

const NOW = new Date(2025, 11, 10, 12, 0).getTime();
const origin = { documentId: 'Essay.tesdoc', documentTitle: 'Essay' };

describe('the deadlines panel', () => {
  const deadline = (id: string, dueAt: number, extra: Partial<Deadline> = {}): Deadline => ({
    id,
    title: id,
    dueAt,
    documentId: null,
    course: '',
    done: false,
    createdAt: 0,
    ...extra,
  });

  it('refuses a nameless or dateless deadline, then adds one linked to a document', () => {
    const on_change = vi.fn();
    render(<DeadlinesPanel deadlines={[]} documents={[{ id: 'Essay.tesdoc', title: 'Essay' }]} on_change={on_change} on_open={() => {}} now={() => NOW} />);
    expect(screen.getByText('Nothing tracked yet.')).toBeTruthy();
    fireEvent.click(screen.getByText('+ Add'));
    fireEvent.click(screen.getByText('Add'));
    expect(screen.getByRole('alert').textContent).toBe('Give it a name.');
    fireEvent.change(screen.getByLabelText('What is due'), { target: { value: ' Essay draft ' } });
    fireEvent.click(screen.getByText('Add'));
    expect(screen.getByRole('alert').textContent).toBe('Pick a date.');
    fireEvent.change(screen.getByLabelText('Due date'), { target: { value: '2025-12-12' } });
    fireEvent.change(screen.getByLabelText('Course'), { target: { value: 'History' } });
    fireEvent.change(screen.getByLabelText('Document'), { target: { value: 'Essay.tesdoc' } });
    fireEvent.click(screen.getByText('Add'));
    expect(on_change).toHaveBeenCalledTimes(1);
    const [added] = on_change.mock.calls[0][0] as Deadline[];
    expect(added).toMatchObject({ title: 'Essay draft', documentId: 'Essay.tesdoc', course: 'History', done: false, createdAt: NOW });
    expect(added.id).toMatch(/^a-[0-9a-z]+-[0-9a-z]{5}$/);
    expect(new Date(added.dueAt).getHours()).toBe(23);
    expect(screen.queryByLabelText('What is due')).toBeNull();
    expect(screen.getByText('+ Add')).toBeTruthy();
  });

  it('lists by band with ticks, linked documents and removal', () => {
    const on_change = vi.fn();
    const on_open = vi.fn();
    const list = [
      deadline('Later essay', new Date(2026, 0, 30, 23, 59).getTime(), { course: 'History', documentId: 'Essay.tesdoc' }),
      deadline('Done one', NOW - 1000, { done: true }),
      deadline('Late one', NOW - 60_000, { documentId: 'Gone.tesdoc' }),
    ];
    render(<DeadlinesPanel deadlines={list} documents={[{ id: 'Essay.tesdoc', title: 'Essay' }]} on_change={on_change} on_open={on_open} now={() => NOW} />);
    const rows = [...document.querySelectorAll('.study-deadline')];
    expect(rows.map((row) => row.className)).toEqual(['study-deadline is-overdue', 'study-deadline is-later', 'study-deadline is-done']);
    expect(rows[1].textContent).toContain('Later · ');
    expect(rows[1].textContent).toContain(' · History');
    // A document no longer listed shows no button.
    expect(rows[0].querySelectorAll('.study-link')).toHaveLength(0);
    fireEvent.click(screen.getByText('Essay'));
    expect(on_open).toHaveBeenCalledWith('Essay.tesdoc');
    const tick = screen.getByRole('checkbox', { name: 'Mark Done one unfinished' });
    expect(tick.textContent).toBe('✓');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Mark Late one done' }));
    expect((on_change.mock.calls[0][0] as Deadline[]).find((d) => d.id === 'Late one')?.done).toBe(true);
    fireEvent.click(screen.getByLabelText('Remove Later essay'));
    expect((on_change.mock.calls[1][0] as Deadline[]).map((d) => d.id)).toEqual(['Done one', 'Late one']);
  });
});

describe('card review', () => {
  const card = (front: string, extra: Partial<StudyCard> = {}): StudyCard => ({ ...make_card(front, `${front} back`, origin, 'highlight'), ...extra });

  it('explains cards when there are none, and says when nothing is due', () => {
    const { rerender } = render(<CardReview cards={[]} on_grade={() => {}} on_open={() => {}} now={() => NOW} />);
    expect(screen.getByText(NO_CARDS)).toBeTruthy();
    rerender(<CardReview cards={[card('Later', { dueAt: NOW + 1000, streak: 4 })]} on_grade={() => {}} on_open={() => {}} now={() => NOW} />);
    expect(screen.getByText('0 due · 1 in the deck · 1 settled')).toBeTruthy();
    expect(screen.getByText(NOTHING_DUE)).toBeTruthy();
  });

  it('shows the most missed due card, its back on request, and grades it', () => {
    const on_grade = vi.fn();
    const on_open = vi.fn();
    const cards = [card('Plain'), card('Missed', { misses: 2 }), card('Later', { dueAt: NOW + 1000 })];
    render(<CardReview cards={cards} on_grade={on_grade} on_open={on_open} now={() => NOW} />);
    expect(screen.getByText('2 due · 3 in the deck · 0 settled')).toBeTruthy();
    expect(screen.getByText('Missed')).toBeTruthy();
    expect(screen.queryByText('Missed back')).toBeNull();
    fireEvent.click(screen.getByText('Show'));
    expect(screen.getByText('Missed back')).toBeTruthy();
    fireEvent.click(screen.getByText('from Essay'));
    expect(on_open).toHaveBeenCalledWith('Essay.tesdoc');
    fireEvent.click(screen.getByText('Got it'));
    expect(on_grade).toHaveBeenCalledWith(cards[1], true);
    expect(screen.queryByText('Missed back')).toBeNull();
  });
});

describe('searching my writing', () => {
  const long = (word: string) => `${word} ${'is a paragraph long enough to be indexed as one passage of writing. '.repeat(2)}`.trim();
  const body = (...paragraphs: string[]): StudyNode => ({
    type: 'doc',
    content: paragraphs.map((text) => ({ type: 'paragraph', content: [{ type: 'text', text }] })),
  });
  const file = (path: string) => ({ path, name: path.replace('.tesdoc', ''), words: 0, draftedWords: 0, updatedAt: 0, bytes: 0 });

  function writing_bridge(documents: Record<string, StudyNode>) {
    const bridge = install_bridge('tessellon-study');
    bridge.replies.set('list_study_files', () => Object.keys(documents).map(file));
    bridge.replies.set('read_study_file', (args) => encode_study_document(documents[String(args?.path)], default_sidecar()));
    return bridge;
  }

  it('says there is nothing to index when no document has a long paragraph', async () => {
    writing_bridge({ 'Short.tesdoc': body('A line.', 'Another line.') });
    render(<WritingSearch chat_model="llama3" on_open={() => {}} />);
    await screen.findByText(NOTHING_LONG_ENOUGH);
    expect(screen.getByText('0 passages from 1 document will be read by the embedding model on this machine. Nothing leaves the device.')).toBeTruthy();
    expect(screen.getByText('Index my writing').hasAttribute('disabled')).toBe(true);
  });

  it('waits for a model before offering to index', async () => {
    writing_bridge({ 'Essay.tesdoc': body(long('Rivers')) });
    render(<WritingSearch chat_model="" on_open={() => {}} />);
    await screen.findByText(/^Waiting to see which model is selected/);
    expect(screen.getByText('Index my writing').hasAttribute('disabled')).toBe(true);
  });

  it('indexes, finds the closest passages and opens their document', async () => {
    const bridge = writing_bridge({ 'Essay.tesdoc': body(long('Rivers'), long('Mountains')), 'Notes.tesdoc': body(long('Rivers again')) });
    // Rivers point one way and mountains the other; the question is about rivers.
    const vector = (text: string): number[] => (text.startsWith('Rivers') || text === 'water' ? [1, 0] : text === 'nothing' ? [0, -1] : [0, 1]);
    bridge.replies.set('embed_texts', (args) => {
      const texts = args?.texts as string[];
      return { model: 'ollama/nomic-embed-text', dims: 2, vectors: texts.map(vector) };
    });
    const on_open = vi.fn();
    render(<WritingSearch chat_model="llama3" on_open={on_open} />);
    await screen.findByText('3 passages from 2 documents will be read by the embedding model on this machine. Nothing leaves the device.');
    fireEvent.click(screen.getByText('Index my writing'));
    const field = await screen.findByLabelText('Where did I write about…');
    expect(screen.getByText(/^3 passages from 2 documents/)).toBeTruthy();
    expect(bridge.calls.find(([cmd]) => cmd === 'embed_texts')?.[1]).toMatchObject({ chatModel: 'llama3' });
    fireEvent.change(field, { target: { value: 'water' } });
    fireEvent.click(screen.getByText('Find'));
    await waitFor(() => expect(document.querySelectorAll('.study-writing-hit')).toHaveLength(2));
    const hits = [...document.querySelectorAll('.study-writing-hit button')].map((b) => b.textContent);
    expect(hits).toEqual(['Essay 100%', 'Notes 100%']);
    fireEvent.click(screen.getByText('Notes'));
    expect(on_open).toHaveBeenCalledWith('Notes.tesdoc');
    fireEvent.change(field, { target: { value: 'nothing' } });
    fireEvent.click(screen.getByText('Find'));
    await screen.findByText(NOTHING_CLOSE);
  });

  it('names what to check when nothing could be indexed', async () => {
    const bridge = writing_bridge({ 'Essay.tesdoc': body(long('Rivers')) });
    bridge.replies.set('embed_texts', () => {
      throw 'offline';
    });
    render(<WritingSearch chat_model="llama3" on_open={() => {}} />);
    fireEvent.click(await screen.findByText('Index my writing', { selector: 'button:not([disabled])' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Nothing could be indexed. Check that Ollama is running and has an embedding model.');
  });
});
