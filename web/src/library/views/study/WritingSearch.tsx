/** The side panel's "My writing" tab: index every study document by meaning, then ask where something was written. */
import { useEffect, useRef, useState } from 'react';
import { use_provider_settings } from '../../../generation/provider_settings';
import { embedding_destination, nothing_indexed_text } from '../../embedding_destination';
import {
  build_writing_index,
  gather_writing,
  HIT_PREVIEW_LENGTH,
  passages_text,
  search_writing,
  writing_disclosure,
  type GatheredWriting,
  type WritingHit,
  type WritingIndex,
} from '../../study/writing_search';

export const NOTHING_LONG_ENOUGH = 'Nothing long enough to index yet. Write a paragraph or two first.';
export const NOTHING_CLOSE =
  'Nothing close enough to show. This looks for meaning rather than exact words, and returns only what it is confident about.';

export function WritingSearch({ chat_model, on_open }: { chat_model: string; on_open: (path: string) => void }) {
  const settings = use_provider_settings();
  const destination = embedding_destination(chat_model, settings);
  const [count, set_count] = useState<GatheredWriting | null>(null);
  const [index, set_index] = useState<WritingIndex | null>(null);
  const [progress, set_progress] = useState<{ done: number; total: number } | null>(null);
  const [error, set_error] = useState('');
  const [query, set_query] = useState('');
  const [hits, set_hits] = useState<WritingHit[]>([]);
  const [searched, set_searched] = useState(false);
  const run = useRef(0);

  useEffect(() => {
    let live = true;
    void gather_writing().then(
      (gathered) => live && set_count(gathered),
      () => live && set_count({ passages: [], documents: 0 }),
    );
    return () => {
      live = false;
      run.current += 1;
    };
  }, []);

  const build = async (): Promise<void> => {
    const mine = ++run.current;
    const aborted = (): boolean => run.current !== mine;
    set_error('');
    set_hits([]);
    set_searched(false);
    set_progress({ done: 0, total: count?.passages.length ?? 0 });
    try {
      const gathered = await gather_writing();
      if (aborted()) return;
      set_count(gathered);
      set_progress({ done: 0, total: gathered.passages.length });
      const built = await build_writing_index(gathered, chat_model, (done, total) => !aborted() && set_progress({ done, total }), aborted);
      if (aborted()) return;
      set_index(built.entries.length > 0 ? built : null);
      if (built.entries.length === 0) set_error(nothing_indexed_text(destination, 'the learning app'));
    } catch (reason) {
      if (aborted()) return;
      set_error(typeof reason === 'string' && reason !== '' ? reason : reason instanceof Error && reason.message ? reason.message : 'Could not index your notes.');
    }
    set_progress(null);
  };

  const find = async (): Promise<void> => {
    if (!index) return;
    const asked = query;
    set_error('');
    const found = await search_writing(index, asked, chat_model);
    set_hits(found);
    set_searched(asked.trim() !== '');
  };

  const indexing = progress !== null;
  const index_label = indexing ? `Indexing ${progress.done} of ${progress.total}…` : 'Index my writing';
  const error_line = error && (
    <p className="study-error" role="alert">
      {error}
    </p>
  );

  if (!index)
    return (
      <div className="study-writing">
        <p className="study-note">Ask where you wrote about something, across every document.</p>
        <p className="study-note">
          {count === null ? 'Reading your documents…' : writing_disclosure(count.passages.length, count.documents, chat_model, destination)}
        </p>
        <button
          type="button"
          className="app-btn"
          disabled={count === null || count.passages.length === 0 || indexing || chat_model.trim() === ''}
          onClick={() => void build()}
        >
          {index_label}
        </button>
        {count !== null && count.passages.length === 0 && <p className="study-note">{NOTHING_LONG_ENOUGH}</p>}
        {error_line}
      </div>
    );

  return (
    <div className="study-writing">
      <form
        className="study-writing-ask"
        onSubmit={(event) => {
          event.preventDefault();
          void find();
        }}
      >
        <input
          className="app-input"
          aria-label="Where did I write about…"
          placeholder="Where did I write about…"
          value={query}
          onChange={(event) => set_query(event.target.value)}
        />
        <button type="submit" className="app-btn">
          Find
        </button>
      </form>
      <p className="study-note study-writing-count">
        {passages_text(index.entries.length, index.documents)}
        {' · '}
        <button type="button" className="study-link" disabled={indexing} onClick={() => void build()}>
          {indexing ? index_label : 're-index'}
        </button>
      </p>
      {error_line}
      {hits.length > 0 ? (
        <ul className="study-writing-hits">
          {hits.map((hit) => (
            <li key={`${hit.passage.documentId}#${hit.passage.position}`} className="study-writing-hit">
              <button type="button" className="study-link" onClick={() => on_open(hit.passage.documentId)}>
                {hit.passage.documentTitle} <span className="study-writing-score">{`${Math.round(hit.score * 100)}%`}</span>
              </button>
              <p>{hit.passage.text.slice(0, HIT_PREVIEW_LENGTH)}</p>
            </li>
          ))}
        </ul>
      ) : (
        searched && <p className="study-note">{NOTHING_CLOSE}</p>
      )}
    </div>
  );
}
