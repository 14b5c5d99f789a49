import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ImportProgress, ImportResult, Manual } from '../library/manuals';

const store = vi.hoisted(() => ({
  manuals: [] as Manual[],
  progress: null as ((p: ImportProgress) => void) | null,
  finish: null as ((r: ImportResult) => void) | null,
  deletable: true,
}));

vi.mock('../library/manuals', () => ({
  listManuals: vi.fn(async () => [...store.manuals]),
  importManualFromFile: vi.fn(
    (_file: File, onProgress?: (p: ImportProgress) => void) =>
      new Promise<ImportResult>((resolve) => {
        store.progress = onProgress ?? null;
        store.finish = resolve;
      }),
  ),
  deleteManual: vi.fn(async (id: string) => {
    if (!store.deletable) return false;
    store.manuals = store.manuals.filter((m) => m.id !== id);
    return true;
  }),
}));

import { ManualsTab } from './ManualsTab';

beforeEach(() => {
  store.manuals = [];
  store.deletable = true;
});
afterEach(cleanup);

const choose = (file: File | null) => {
  const input = document.querySelector('input[type=file]') as HTMLInputElement;
  Object.defineProperty(input, 'files', { value: file ? [file] : [], configurable: true });
  fireEvent.change(input);
};

describe('the Reference Manuals tab', () => {
  it('reads a 40-page manual page by page, lists it and reports the change', async () => {
    const changed = vi.fn();
    render(<ManualsTab onChanged={changed} />);
    expect(await screen.findByText('No manuals uploaded yet.')).toBeTruthy();
    const button = screen.getByRole('button', { name: 'Upload a manual (PDF)' });

    choose(null);  // the dialog cancelled
    expect((button as HTMLButtonElement).disabled).toBe(false);

    await act(async () => choose(new File(['%PDF'], 'Engine.PDF')));
    expect(button.textContent).toBe('Reading manual…');
    expect((button as HTMLButtonElement).disabled).toBe(true);
    await act(async () => store.progress?.({ page: 3, total: 40 }));
    expect(button.textContent).toBe('Reading page 3 of 40…');
    store.manuals = [{ id: 'manual-1', title: 'Engine', filename: 'Engine.PDF', pageCount: 40, createdAt: 1 }];
    await act(async () => store.finish?.({ ok: true, manualId: 'manual-1', pageCount: 40 }));
    expect(screen.getByRole('status').textContent).toBe('Added "Engine.PDF" (40 pages).');
    expect(button.textContent).toBe('Upload a manual (PDF)');
    expect(screen.getByText('Engine')).toBeTruthy();
    expect(screen.getByText('40 pages')).toBeTruthy();
    expect(changed).toHaveBeenCalledTimes(1);

    store.deletable = false;
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete' })));
    expect(screen.getByRole('status').textContent).toBe('Could not delete "Engine".');
    store.deletable = true;
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete' })));
    expect(screen.getByText('No manuals uploaded yet.')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Could not delete "Engine".');  // left as it was
    expect(changed).toHaveBeenCalledTimes(2);
  });

  it('shows the importer failure as it comes', async () => {
    render(<ManualsTab />);
    await act(async () => choose(new File(['x'], 'Bad.pdf')));
    await act(async () => store.finish?.({ ok: false, message: 'Could not read that PDF.' }));
    expect(screen.getByRole('status').textContent).toBe('Could not read that PDF.');
  });
});
