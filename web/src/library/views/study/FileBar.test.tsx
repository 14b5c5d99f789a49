import fs from 'node:fs';
import path from 'node:path';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { install_bridge, remove_bridge } from '../../../app/testing/fake_bridge';
import { default_sidecar, type StudyNode } from '../../study/document';
import { sample_essay } from '../../study/testing/essay';
import { StudyEditor } from './StudyEditor';

const hooks = vi.hoisted(() => ({
  build: null as null | (() => Promise<Uint8Array>),
  print: null as null | (() => Promise<void>),
  downloads: [] as { name: string; type: string; size: number }[],
}));

vi.mock('../../study/word_file', async (actual) => {
  const real = await actual<typeof import('../../study/word_file')>();
  return { ...real, build_word_file: (doc: StudyNode) => (hooks.build ? hooks.build() : real.build_word_file(doc)) };
});
vi.mock('../../study/print_page', async (actual) => {
  const real = await actual<typeof import('../../study/print_page')>();
  return { ...real, print_document: (doc: StudyNode) => (hooks.print ? hooks.print() : real.print_document(doc)) };
});
vi.mock('../../../export/delivery', async (actual) => ({
  ...(await actual<typeof import('../../../export/delivery')>()),
  download_blob: (file: Blob, name: string) => hooks.downloads.push({ name, type: file.type, size: file.size }),
}));

// Reading and building Word files can take seconds on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const FIXTURE = path.resolve(__dirname, '../../../../../tests/fixtures/study/picture_link_heading.docx');

beforeEach(() => {
  hooks.build = null;
  hooks.print = null;
  hooks.downloads = [];
});

afterEach(() => {
  cleanup();
  remove_bridge();
});

async function setup(doc: StudyNode = sample_essay()) {
  const bridge = install_bridge('tessellon-study');
  bridge.replies.set('write_study_file', () => Date.now());
  render(<StudyEditor document={{ id: 'Essay.tesdoc', title: 'Essay', doc, sidecar: default_sidecar(), readable: true }} on_dirty={() => {}} />);
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  return bridge;
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const pending = () => {
  let release!: () => void;
  const done = new Promise<void>((resolve) => (release = resolve));
  return { done, release };
};

/** A chosen file; jsdom's files have no arrayBuffer(), the web view's do. */
function chosen(bytes: Uint8Array, name: string): File {
  const file = new File([bytes as Uint8Array<ArrayBuffer>], name);
  Object.defineProperty(file, 'arrayBuffer', { value: () => Promise.resolve(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength)) });
  return file;
}

function choose(file: File): HTMLInputElement {
  const input = screen.getByLabelText('Word file to open') as HTMLInputElement;
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  fireEvent.change(input);
  return input;
}

describe('the file bar', () => {
  it('downloads the Word file under the document title', async () => {
    await setup();
    fireEvent.click(button('Word'));
    await waitFor(() => expect(hooks.downloads).toHaveLength(1), { timeout: 30_000 });
    expect(hooks.downloads[0]).toMatchObject({ name: 'Tides and the Moon.docx', type: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document' });
    expect(hooks.downloads[0].size).toBeGreaterThan(1000);
  });

  it('disables all three controls while one works, naming the work on its own', async () => {
    await setup();
    const work = pending();
    hooks.build = () => work.done.then(() => new Uint8Array([1]));
    fireEvent.click(button('Word'));
    expect(button('Building…').hasAttribute('disabled')).toBe(true);
    expect(button('PDF').hasAttribute('disabled')).toBe(true);
    expect(button('Open .docx').hasAttribute('disabled')).toBe(true);
    await act(async () => work.release());
    await waitFor(() => expect(button('Word').hasAttribute('disabled')).toBe(false));
  });

  it.each([
    // An error without a text gives the control's own sentence.
    ['Word', 'Could not build the Word file.', 'build'],
    ['Word', 'disk full', 'build'],
    ['PDF', 'Could not open a print view.', 'print'],
    ['PDF', 'This system could not open a print view.', 'print'],
  ] as const)('%s shows "%s" beside the controls', async (control, message, hook) => {
    await setup();
    const reason = message.startsWith('Could not') ? new Error('') : new Error(message);
    if (hook === 'build') hooks.build = () => Promise.reject(reason);
    else hooks.print = () => Promise.reject(reason);
    fireEvent.click(button(control));
    expect((await screen.findByRole('alert', {}, { timeout: 30_000 })).textContent).toBe(message);
  });

  it('reports a file that is not a Word file and leaves the document alone', async () => {
    const bridge = await setup();
    const input = choose(chosen(new TextEncoder().encode('not a zip'), 'notes.docx'));
    expect(input.value).toBe('');
    const alert = await screen.findByRole('alert', {}, { timeout: 30_000 });
    expect(alert.textContent).toMatch(/^Could not read that file\. .*zip/i);
    expect(bridge.calls.filter(([cmd]) => cmd === 'write_study_file')).toEqual([]);
  });

  it('reports an opened Word file; Cancel changes nothing, Open it keeps the current text in History first', async () => {
    const bridge = await setup();
    const file = () => chosen(new Uint8Array(fs.readFileSync(FIXTURE)), 'tides.docx');
    choose(file());
    const report = await screen.findByRole('dialog', { name: 'Import report' }, { timeout: 30_000 });
    expect(within(report).getByText('Opening tides.docx')).toBeTruthy();
    expect(within(report).getByRole('heading').textContent).toBe('The text came through. 2 things were left out, and 2 were simplified.');
    expect(within(report).getByText('13 words came through.')).toBeTruthy();
    expect([...report.querySelectorAll('li')].map((li) => [li.className, li.querySelector('strong')!.textContent])).toEqual([
      ['is-dropped', 'Images'], ['is-dropped', 'Page layout'], ['is-simplified', 'Links'], ['is-simplified', 'Deep headings'], ['is-kept', 'Paragraphs'],
    ]);
    expect(within(report).getByText('This replaces what is open. The version you have now is kept in History.')).toBeTruthy();
    fireEvent.click(within(report).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.calls.filter(([cmd]) => cmd === 'write_study_file')).toEqual([]);

    choose(file());
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Import report' }, { timeout: 30_000 })).getByRole('button', { name: 'Open it' }));
    await waitFor(() => expect(bridge.calls.filter(([cmd]) => cmd === 'write_study_file')).toHaveLength(2), { timeout: 30_000 });
    const [kept, opened] = bridge.calls
      .filter(([cmd]) => cmd === 'write_study_file')
      .map(([, args]) => ({ snapshot: args!.snapshot, text: JSON.stringify(JSON.parse(args!.contents as string).body) }));
    expect([kept.snapshot, kept.text.includes('Tides and the Moon')]).toEqual([true, true]);
    expect([opened.text.includes('A fifth-level heading'), opened.text.includes('Tides and the Moon')]).toEqual([true, false]);
    expect(document.querySelector('.study-prose')!.textContent).toContain('the tide tables');
  });
});
