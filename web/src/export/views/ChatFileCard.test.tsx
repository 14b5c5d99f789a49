import { Blob as NodeBlob, File as NodeFile } from 'node:buffer';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatAttachment } from '../../model/workspace';
import { LIGHTBOX_EVENT } from '../../pictures/lightbox';
import { ChatFileCard } from './ChatFileCard';
import { install_bridge, remove_bridge } from '../testing/bridge';

vi.stubGlobal('Blob', NodeBlob);
vi.stubGlobal('File', NodeFile);
const downloads = vi.hoisted(() => [] as string[]);
vi.mock('file-saver', () => ({ saveAs: (_file: Blob, name: string) => void downloads.push(name) }));

const report: ChatAttachment = { id: 'a1', filename: 'report.docx', mime: '', data: 'AAEC', sourcePath: '/home/l/report.docx' };
const picture: ChatAttachment = { id: 'p1', filename: 'cell_diagram.png', mime: 'image/png', data: 'AAEC', sourcePath: '/home/l/c.png' };

afterEach(() => {
  cleanup();
  downloads.length = 0;
  remove_bridge();
});

describe('the chat file card', () => {
  it('names the file for assistive technology and shows kind, name, extension and size', () => {
    render(<ChatFileCard attachment={report} />);
    const card = screen.getByRole('group', { name: 'Word attachment report.docx' });
    expect(card.textContent).toContain('Wordreport.docx.docx · 3 B');
  });

  it.each([
    ['a document inside the program', report, true, true],
    ['a picture inside the program', picture, true, false],
    ['a document outside the program', report, false, false],
    ['a document without a source', { ...report, sourcePath: undefined }, true, false],
  ])('offers "Save beside the original" for %s: %s', (_name, attachment, native, offered) => {
    if (native) install_bridge(async () => null);
    render(<ChatFileCard attachment={attachment} />);
    expect(screen.queryByRole('button', { name: 'Save beside the original' }) !== null).toBe(offered);
  });

  it('saves beside the original with the decoded bytes and says where', async () => {
    const calls = install_bridge(async () => '/home/l/report (2).docx');
    render(<ChatFileCard attachment={report} />);
    fireEvent.click(screen.getByRole('button', { name: 'Save beside the original' }));
    await screen.findByText('Saved /home/l/report (2).docx — the original is untouched.');
    expect(calls).toEqual([['save_beside_original', { originalPath: '/home/l/report.docx', name: 'report.docx', contents: [0, 1, 2] }]]);
  });

  it('Save As shows the delivery message; a closed dialog clears the status', async () => {
    let answer: string | null = '/home/l/Documents/report.docx';
    install_bridge(async () => answer);
    render(<ChatFileCard attachment={report} />);
    fireEvent.click(screen.getByRole('button', { name: 'Save As...' }));
    await screen.findByText('Saved to /home/l/Documents/report.docx.');
    answer = null;
    fireEvent.click(screen.getByRole('button', { name: 'Save As...' }));
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
  });

  it('Download hands the file to the browser download', async () => {
    render(<ChatFileCard attachment={report} />);
    fireEvent.click(screen.getByRole('button', { name: 'Download' }));
    await screen.findByText('Downloaded report.docx.');
    expect(downloads).toEqual(['report.docx']);
  });

  it('a picture opens in the lightbox under its file name', () => {
    const opened: unknown[] = [];
    const listener = (e: Event) => opened.push((e as CustomEvent).detail);
    window.addEventListener(LIGHTBOX_EVENT, listener);
    render(<ChatFileCard attachment={picture} />);
    expect(screen.getByRole('img').getAttribute('alt')).toBe('cell diagram');
    fireEvent.click(screen.getByTitle('Enlarge'));
    window.removeEventListener(LIGHTBOX_EVENT, listener);
    expect(opened).toEqual([{ src: 'data:image/png;base64,AAEC', alt: 'cell_diagram.png' }]);
  });
});

describe('the redraw control of a generated picture', () => {
  it.each([
    ['a generated picture with a handler', { prompt: 'a fox' }, true, true],
    ['no handler', { prompt: 'a fox' }, false, false],
    ['a picture without a prompt', {}, true, false],
  ])('shows for %s: %s', (_name, fields, handler, shown) => {
    const attachment = { id: 'a', filename: 'fox.png', mime: 'image/png', data: 'AAAA', ...fields };
    const view = render(<ChatFileCard attachment={attachment} onRedraw={handler ? async () => {} : undefined} />);
    expect(view.container.querySelector('.picture-retry-btn') !== null).toBe(shown);
    view.unmount();
  });
});
