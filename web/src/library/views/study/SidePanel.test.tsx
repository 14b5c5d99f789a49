import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { Editor } from '@tiptap/core';
import { afterEach, describe, expect, it } from 'vitest';

import { install_bridge, remove_bridge, type FakeBridge } from '../../../app/testing/fake_bridge';
import { AI_OUTPUT_EVENT } from '../../../generation/engine';
import { default_sidecar, type StudyNode, type StudySidecar } from '../../study/document';
import { StudyEditor } from './StudyEditor';

// The editor scrolls its cursor into view when focused; the test document has no layout to measure.
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();
Element.prototype.scrollIntoView ??= function scroll_into_view() {};

// The editor is slow to build in a loaded test run; waits give it room, and pass as soon as their effect shows.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  remove_bridge();
});

const TEXT = 'The tide rises twice a day because the moon pulls.';
const body = (t: string): StudyNode => ({ type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: t }] }] });
const HIT = { course: 'Tides', module: 'The moon', text: 'The moon pulls the sea toward it.' };

function writes(bridge: FakeBridge) {
  return bridge.calls.filter(([cmd]) => cmd === 'write_study_file').map(([, args]) => JSON.parse(args!.contents as string));
}

function editor_of(): Editor {
  return (document.querySelector('.study-prose') as HTMLElement & { editor: Editor }).editor;
}

async function setup({ sidecar = default_sidecar(), model = 'ollama/tutor', desktop = true }: { sidecar?: StudySidecar; model?: string; desktop?: boolean } = {}) {
  const bridge = install_bridge('tessellon-study');
  bridge.replies.set('write_study_file', () => Date.now());
  if (!desktop) remove_bridge();
  render(<StudyEditor document={{ id: 'Essay.tesdoc', title: 'Essay', doc: body(TEXT), sidecar, readable: true }} on_dirty={() => {}} chat_model={model} />);
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  return bridge;
}

const select = (from: number, to: number) => act(() => void editor_of().commands.setTextSelection({ from, to }));
const ask = (question = '') => {
  fireEvent.change(screen.getByPlaceholderText('Ask about the selected passage — is this clear? does it follow?'), { target: { value: question } });
  fireEvent.click(screen.getByRole('button', { name: 'Ask the tutor' }));
};

describe('the ask bar and the margin', { timeout: 30_000 }, () => {
  it('asks about the selection, anchors the comment on it, shows it with its course and saves', async () => {
    const bridge = await setup();
    let answer: (text: string) => void = () => {};
    bridge.replies.set('search_course_text', () => [HIT]);
    bridge.replies.set('generate_module_content', () => new Promise<string>((resolve) => (answer = resolve)));
    let announced = 0;
    const count = (): void => void (announced += 1);
    window.addEventListener(AI_OUTPUT_EVENT, count);
    expect(screen.getByText(/Select a passage and ask for feedback/)).toBeTruthy();
    // The voice button sits in the ask bar (without a microphone here it says it is unavailable).
    expect(within(document.querySelector('.study-ask') as HTMLElement).getByRole('button', { name: /^Voice input/ })).toBeTruthy();
    select(1, 15);
    ask('Is this clear?');
    await screen.findByRole('button', { name: 'Asking…' });
    expect(screen.getByText('Reading that passage…')).toBeTruthy();
    expect((screen.getByPlaceholderText(/Ask about the selected passage/) as HTMLInputElement).value).toBe('');
    // The learner moves the cursor while the tutor reads; the comment still lands on the passage asked about.
    select(30, 30);
    await act(async () => answer('Feedback: "Which tide do you mean?"'));
    const margin = await screen.findByText('Which tide do you mean?');
    window.removeEventListener(AI_OUTPUT_EVENT, count);
    const card = margin.closest('article')!;
    expect(within(card).getByTitle('Go to this passage').textContent).toBe('The tide rises');
    expect(screen.getByText(/The tutor is a model reading your writing/)).toBeTruthy();
    fireEvent.click(within(card).getByText(/From your course/));
    expect(within(card).getByText('Tides · The moon')).toBeTruthy();
    const prompt = bridge.calls.find(([cmd]) => cmd === 'generate_module_content')![1]!.prompt as string;
    expect(prompt).toContain('  · Tides / The moon: The moon pulls the sea toward it.');
    expect(prompt).toContain('"""The tide rises"""');
    expect(prompt).toContain('They asked: Is this clear?');
    expect(announced).toBe(1);
    const id = card.getAttribute('data-comment-id')!;
    expect(document.querySelector(`.study-prose span[data-comment="${id}"]`)!.textContent).toBe('The tide rises');
    await waitFor(() => expect(writes(bridge)).toHaveLength(1));
    const [file] = writes(bridge);
    expect(file.sidecar.comments).toEqual([
      { id, body: 'Which tide do you mean?', quote: 'The tide rises', at: expect.any(Number), grounding: [{ course: 'Tides', module: 'The moon' }], resolved: false },
    ]);
    expect(JSON.stringify(file.body)).toContain(`"studyComment","attrs":{"id":"${id}"}`);
  });

  it('keeps a card made from the selection when a comment arrives after it', async () => {
    const bridge = await setup();
    bridge.replies.set('search_course_text', () => []);
    bridge.replies.set('generate_module_content', () => 'Feedback: "Say which moon."');
    select(1, TEXT.length + 1);
    fireEvent.click(screen.getByRole('button', { name: 'Make a card' }));
    await waitFor(() => expect(writes(bridge)).toHaveLength(1));
    ask('Is this clear?');
    fireEvent.click(screen.getByRole('tab', { name: 'Comments' }));
    await screen.findByText('Say which moon.');
    await waitFor(() => expect(writes(bridge).at(-1).sidecar.comments).toHaveLength(1));
    const last = writes(bridge).at(-1);
    expect(last.sidecar.cards).toHaveLength(1);
    expect(last.sidecar.cards[0].back).toBe(TEXT);
  });

  it.each([
    ['nothing selected', 5, 5, 'ollama/tutor', 'Select the passage you want feedback on first.'],
    ['eleven characters', 1, 12, 'ollama/tutor', 'Select a sentence or two to ask about.'],
    ['no model', 1, 20, '', 'No model is selected. Pick one in Settings before asking for feedback.'],
  ])('says so and sends nothing with %s', async (_name, from, to, model, message) => {
    const bridge = await setup({ model });
    select(from, to);
    ask();
    await screen.findByText(message);
    expect(bridge.commands().filter((cmd) => cmd !== 'write_study_file')).toEqual([]);
  });

  it('"Done with this" hides the comment and takes off its own mark, whatever is selected', async () => {
    const comment = { id: 'c-1', body: 'Why twice?', quote: 'The tide', at: 1, grounding: [], resolved: false };
    const other = { id: 'c-2', body: 'Which moon?', quote: 'the moon', at: 2, grounding: [], resolved: false };
    const doc = body(TEXT);
    doc.content![0].content = [
      { type: 'text', text: 'The tide', marks: [{ type: 'studyComment', attrs: { id: 'c-1' } }] },
      { type: 'text', text: TEXT.slice(8, 36) },
      { type: 'text', text: TEXT.slice(36), marks: [{ type: 'studyComment', attrs: { id: 'c-2' } }] },
    ];
    const bridge = install_bridge('tessellon-study');
    bridge.replies.set('write_study_file', () => Date.now());
    render(<StudyEditor document={{ id: 'Essay.tesdoc', title: 'Essay', doc, sidecar: { ...default_sidecar(), comments: [comment, other] }, readable: true }} on_dirty={() => {}} />);
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    // Going to the passage flashes its span for a moment.
    fireEvent.click(screen.getAllByTitle('Go to this passage')[0]);
    const span = document.querySelector('.study-prose span[data-comment="c-1"]')!;
    expect(span.classList.contains('is-flash')).toBe(true);
    await waitFor(() => expect(span.classList.contains('is-flash')).toBe(false));
    // the selection lies inside the other comment's passage
    select(40, 45);
    fireEvent.click(within(screen.getByText('Why twice?').closest('article')!).getByText('Done with this'));
    await waitFor(() => expect(writes(bridge)).toHaveLength(1));
    expect(screen.queryByText('Why twice?')).toBeNull();
    const [file] = writes(bridge);
    expect(file.sidecar.comments).toEqual([{ ...comment, resolved: true }, other]);
    expect(document.querySelector('.study-prose span[data-comment="c-1"]')).toBeNull();
    expect(document.querySelector('.study-prose span[data-comment="c-2"]')!.textContent).toBe(TEXT.slice(36));
    expect(JSON.stringify(file.body)).not.toContain('"id":"c-1"');
  });
});

const RESULTS = [
  { title: 'Tidal forces', url: 'https://doi.org/10.1/tides', extract: '', publisher: 'Ocean Journal', license: 'cc-by', year: 2019, authors: 'Ann Moon, Bob Sea', kind: 'paper' },
  { title: 'Tidal forces (preprint)', url: 'https://doi.org/10.1/tides', extract: '', publisher: '', license: '', year: 2018, authors: 'Ann Moon', kind: 'paper' },
  { title: 'The Sea Around Us', url: 'https://www.gutenberg.org/ebooks/1', extract: '', publisher: 'Project Gutenberg', license: 'public domain', year: null, authors: 'Rachel Carson', kind: 'book' },
];

describe('the sources panel', { timeout: 30_000 }, () => {
  it('finds, keeps, cites and lists sources in the chosen style', async () => {
    const bridge = await setup();
    bridge.replies.set('search_scholar', () => RESULTS);
    fireEvent.click(screen.getByRole('tab', { name: 'Sources' }));
    expect(screen.getByText(/Nothing kept yet/)).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Search papers and books'), { target: { value: 'tides' } });
    fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    await screen.findByText('Found');
    expect(bridge.calls).toContainEqual(['search_scholar', { query: 'tides', includeBooks: true }]);
    expect(screen.getByText('Ann Moon, Bob Sea · 2019 · Ocean Journal')).toBeTruthy();
    fireEvent.click(screen.getAllByText('Keep')[0]);
    // Both results with that address go; the book stays.
    expect(screen.queryByText('Tidal forces (preprint)')).toBeNull();
    expect(screen.getAllByText('Keep')).toHaveLength(1);
    expect(screen.getByText('Sources (1)')).toBeTruthy();
    expect(screen.getByText('Ann Moon, Bob Sea (2019). Tidal forces. Ocean Journal. https://doi.org/10.1/tides')).toBeTruthy();
    expect(screen.getByText('From openalex')).toBeTruthy();
    fireEvent.click(screen.getByText('Keep'));
    expect(screen.getByText('From gutenberg · missing year')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Citation style'), { target: { value: 'mla' } });
    fireEvent.click(screen.getByText(/Bibliography/));
    const items = screen.getAllByRole('listitem').map((li) => li.textContent);
    expect(items).toEqual(['Rachel Carson. The Sea Around Us. Project Gutenberg, n.d. https://www.gutenberg.org/ebooks/1', 'Ann Moon, et al. Tidal forces. Ocean Journal, 2019. https://doi.org/10.1/tides']);
    select(TEXT.length + 1, TEXT.length + 1);
    fireEvent.click(screen.getAllByText('Cite here')[0]);
    expect(editor_of().getText()).toBe(`${TEXT} (Moon & Sea)`);
    // Kept sources and the style reach the file with the next save, without marking the document unsaved.
    await waitFor(() => expect(writes(bridge)).toHaveLength(1));
    const [file] = writes(bridge);
    expect(file.sidecar.style).toBe('mla');
    expect(file.sidecar.sources.map((s: { provenance: string }) => s.provenance)).toEqual(['openalex', 'gutenberg']);
    fireEvent.click(screen.getAllByText('Remove')[0]);
    expect(screen.getByText('Sources (1)')).toBeTruthy();
  });

  it('shows the catalogue failure and clears the results', async () => {
    const bridge = await setup();
    bridge.replies.set('search_scholar', () => RESULTS);
    fireEvent.click(screen.getByRole('tab', { name: 'Sources' }));
    fireEvent.change(screen.getByPlaceholderText('Search papers and books'), { target: { value: 'tides' } });
    fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    await screen.findByText('Found');
    bridge.replies.set('search_scholar', () => {
      throw 'Could not reach OpenAlex: timed out';
    });
    fireEvent.click(screen.getByRole('button', { name: 'Search' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not reach OpenAlex: timed out');
    expect(screen.queryByText('Found')).toBeNull();
  });
});

const MANUAL = { id: 'manual-1', title: 'Tide tables', filename: 'tides.pdf', pageCount: 2, createdAt: 1 };

describe('the reading room', { timeout: 30_000 }, () => {
  it('needs the desktop app', async () => {
    await setup({ desktop: false });
    fireEvent.click(screen.getByRole('tab', { name: 'Reading' }));
    expect(screen.getByText('The reading room needs the desktop app.')).toBeTruthy();
  });

  it('leafs through a set text and quotes a passage into the draft with its page', async () => {
    const bridge = await setup();
    bridge.replies.set('list_manuals', () => [MANUAL]);
    bridge.replies.set('list_manual_pages', () => [
      { pageNumber: 1, extractedText: 'Spring tides follow the full moon.' },
      { pageNumber: 2, extractedText: '  ' },
    ]);
    fireEvent.click(screen.getByRole('tab', { name: 'Reading' }));
    fireEvent.click(await screen.findByText('Tide tables'));
    await screen.findByText('1 of 2 · p. 1');
    expect(screen.getByLabelText('Previous page').hasAttribute('disabled')).toBe(true);
    fireEvent.click(screen.getByLabelText('Next page'));
    expect(screen.getByText('2 of 2 · p. 2')).toBeTruthy();
    expect(screen.getByText(/No text could be read from this page/)).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Previous page'));
    const text = screen.getByText('Spring tides follow the full moon.');
    expect(screen.getByText('Quote into draft').hasAttribute('disabled')).toBe(true);
    const range = document.createRange();
    range.setStart(text.firstChild!, 0);
    range.setEnd(text.firstChild!, 'Spring tides'.length);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    fireEvent.mouseUp(text);
    expect(screen.getByText('“Spring tides”')).toBeTruthy();
    select(TEXT.length + 1, TEXT.length + 1);
    fireEvent.click(screen.getByText('Quote into draft'));
    await waitFor(() => expect(writes(bridge)).toHaveLength(1));
    const [file] = writes(bridge);
    expect(file.sidecar.sources).toEqual([
      expect.objectContaining({ kind: 'manual', title: 'Tide tables', publisher: 'tides.pdf', page: '1', provenance: 'manual' }),
    ]);
    const quote = file.body.content.find((node: StudyNode) => node.type === 'blockquote');
    expect(quote.content[0].content[0].text).toBe('Spring tides (Tide tables, n.d., p. 1)');
  });

  it('says when a set text cannot be opened', async () => {
    const bridge = await setup();
    bridge.replies.set('list_manuals', () => [MANUAL]);
    bridge.replies.set('list_manual_pages', () => {
      throw 'Manual not found.';
    });
    fireEvent.click(screen.getByRole('tab', { name: 'Reading' }));
    fireEvent.click(await screen.findByText('Tide tables'));
    expect((await screen.findByRole('alert')).textContent).toBe('Manual not found.');
  });
});
