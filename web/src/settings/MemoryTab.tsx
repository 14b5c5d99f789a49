/** The Memory tab: what the tutor remembers between sessions, the semantic index, and forgetting. */
import { useEffect, useRef, useState } from 'react';
import {
  EMPTY_EMBEDDING_STATS,
  forget_memories,
  forget_memory,
  list_memory_records,
  read_embedding_stats,
  type EmbeddingStats,
  type Memory,
  type MemoryKind,
} from '../library/memory';
import { SettingRow } from './settings_rows';

const GROUPS: ReadonlyArray<{ kind: MemoryKind; heading: string; text: string; empty: string }> = [
  {
    kind: 'memory',
    heading: 'About you',
    text: 'What the teacher has noticed about what you know and how you learn.',
    empty: 'Nothing remembered yet. This fills in as you work through modules.',
  },
  {
    kind: 'skill',
    heading: 'What has worked',
    text: 'Ways of explaining that landed well with you, reused across topics.',
    empty: 'No explaining patterns saved yet.',
  },
];

function usage_line(m: Memory): string {
  let line = m.topic ? `${m.topic} · ` : '';
  line += m.useCount > 0 ? `used ${m.useCount}×` : 'not used yet';
  if (m.lastUsedAt > 0) {
    line += ` · last ${new Date(m.lastUsedAt).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' })}`;
  }
  return line;
}

function index_line(stats: EmbeddingStats): string {
  if (stats.vectors <= 0) {
    return 'Nothing has been embedded yet. It fills in the first time a lesson recalls a memory or you search a reference manual.';
  }
  const count = `${stats.vectors.toLocaleString()} ${stats.vectors === 1 ? 'vector' : 'vectors'} cached · ${stats.model}`;
  return stats.dims !== 0 ? `${count} · ${stats.dims} dimensions` : count;
}

export function MemoryTab() {
  const [memories, setMemories] = useState<Memory[]>([]);
  const [stats, setStats] = useState<EmbeddingStats>(EMPTY_EMBEDDING_STATS);
  const [loading, setLoading] = useState(true);
  const [asking, setAsking] = useState(false);
  const shown = useRef(true);

  const reload = async (): Promise<void> => {
    setLoading(true);
    const [list, next] = await Promise.all([list_memory_records(), read_embedding_stats()]);
    if (!shown.current) return;
    setMemories(list);
    setStats(next);
    setLoading(false);
  };

  useEffect(() => {
    shown.current = true;
    void reload();
    return () => {
      shown.current = false;
    };
  }, []);

  const forget = async (id: string): Promise<void> => {
    await forget_memory(id);
    await reload();
  };

  const forget_all = async (): Promise<void> => {
    await forget_memories();
    setAsking(false);
    await reload();
  };

  const total = memories.length;
  return (
    <div className="settings-stack" data-testid="memory-tab">
      <p className="settings-note">
        Tessellon remembers a little between sessions so it stops re-explaining what you already proved you know. This is plain text
        stored on this device — nothing is sent anywhere to train anything, and no model is modified. Delete any of it at any time.
      </p>
      <SettingRow>
        <div className="memory-index">
          <span className={stats.vectors > 0 ? 'memory-index-dot is-lit' : 'memory-index-dot'} aria-hidden="true" />
          <div>
            <p className="memory-index-title">{stats.vectors > 0 ? 'Semantic index active' : 'Semantic index empty'}</p>
            <p className="settings-note">{index_line(stats)}</p>
          </div>
          <button type="button" className="app-btn-link" onClick={() => void reload()}>
            Refresh
          </button>
        </div>
      </SettingRow>
      {loading ? (
        <p className="settings-note" role="status">
          Loading…
        </p>
      ) : (
        GROUPS.map((g) => {
          const items = memories.filter((m) => m.kind === g.kind);
          return (
            <SettingRow key={g.kind} label={g.heading} help={g.text}>
              {items.length === 0 ? (
                <p className="settings-note">{g.empty}</p>
              ) : (
                <ul className="manual-list" data-memory-kind={g.kind}>
                  {items.map((m) => (
                    <li key={m.id} className="manual-list-item" data-memory-id={m.id}>
                      <div className="manual-list-text">
                        <p className="manual-list-title">{m.content}</p>
                        <p className="manual-list-pages">{usage_line(m)}</p>
                      </div>
                      <button type="button" className="app-btn-link" aria-label={`Forget: ${m.content}`} onClick={() => void forget(m.id)}>
                        Forget
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </SettingRow>
          );
        })
      )}
      {total > 0 &&
        (asking ? (
          <div className="memory-forget-all" role="group">
            <p className="settings-note">
              Forget all {total} {total === 1 ? 'item' : 'items'}? This can't be undone.
            </p>
            <button type="button" className="app-btn" onClick={() => void forget_all()}>
              Forget everything
            </button>
            <button type="button" className="app-btn-link" onClick={() => setAsking(false)}>
              Keep
            </button>
          </div>
        ) : (
          <button type="button" className="app-btn" onClick={() => setAsking(true)}>
            Forget everything
          </button>
        ))}
    </div>
  );
}
