import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { install_bridge, remove_bridge } from '../app/testing/fake_bridge';
import type { Memory } from '../library/memory';
import { MemoryTab } from './MemoryTab';

afterEach(() => {
  cleanup();
  remove_bridge();
});

const memory = (id: string, kind: string, content: string, extra: Partial<Memory> = {}): Memory => ({
  id,
  kind,
  content,
  topic: '',
  source: '',
  createdAt: 1,
  lastUsedAt: 0,
  useCount: 0,
  ...extra,
});

function with_store(rows: Memory[], stats = { vectors: 0, model: '', dims: 0, lastIndexedAt: 0 }) {
  const bridge = install_bridge();
  let stored = [...rows];
  bridge.replies.set('list_memories', () => [...stored]);
  bridge.replies.set('embedding_stats', () => stats);
  bridge.replies.set('delete_memory', (args) => {
    stored = stored.filter((m) => m.id !== (args as { id: string }).id);
    return null;
  });
  bridge.replies.set('clear_memories', () => {
    stored = [];
    return null;
  });
  return bridge;
}

describe('the Memory tab', () => {
  it('lists both kinds with their use, and says when nothing is embedded', async () => {
    with_store([
      memory('m1', 'memory', 'Knows tides', { topic: 'Oceans' }),
      memory('m2', 'memory', 'Likes maps', { useCount: 1, lastUsedAt: Date.UTC(2026, 2, 4, 12) }),
    ]);
    render(<MemoryTab />);
    expect(screen.getByText('Loading…')).toBeTruthy();
    expect(await screen.findByText('Knows tides')).toBeTruthy();
    expect(screen.getByText('Oceans · not used yet')).toBeTruthy();
    expect(screen.getByText(/^used 1× · last /)).toBeTruthy();
    expect(screen.getByText('Semantic index empty')).toBeTruthy();
    expect(screen.getByText(/Nothing has been embedded yet\./)).toBeTruthy();
    expect(screen.getByText('No explaining patterns saved yet.')).toBeTruthy();
  });

  it('shows the index count and forgets one memory, then everything after asking', async () => {
    const bridge = with_store([memory('m1', 'memory', 'Knows tides'), memory('s1', 'skill', 'Diagrams first')], {
      vectors: 1234,
      model: 'ollama/nomic-embed-text',
      dims: 768,
      lastIndexedAt: 5,
    });
    render(<MemoryTab />);
    expect(await screen.findByText('Semantic index active')).toBeTruthy();
    expect(screen.getByText(`${(1234).toLocaleString()} vectors cached · ollama/nomic-embed-text · 768 dimensions`)).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Forget: Knows tides' }));
    await waitFor(() => expect(screen.queryByText('Knows tides')).toBeNull());
    expect(bridge.calls).toContainEqual(['delete_memory', { id: 'm1' }]);

    fireEvent.click(screen.getByRole('button', { name: 'Forget everything' }));
    expect(screen.getByText("Forget all 1 item? This can't be undone.")).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Keep' }));
    expect(screen.queryByText(/Forget all/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Forget everything' }));
    fireEvent.click(screen.getByRole('button', { name: 'Forget everything' }));
    await waitFor(() => expect(screen.getByText('Nothing remembered yet. This fills in as you work through modules.')).toBeTruthy());
    expect(bridge.calls).toContainEqual(['clear_memories', { kind: null }]);
    expect(screen.queryByRole('button', { name: 'Forget everything' })).toBeNull();
  });
});
