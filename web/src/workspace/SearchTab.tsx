/**
 * The explorer's "Search" tab: index the open project by meaning (after saying where the code
 * goes) and list the files that best match a question; a hit opens its file at its line.
 */
import { useEffect, useRef, useState } from 'react';
import { embedOne } from '../library/embeddings';
import { highlight_code } from '../learning/highlight';
import { use_provider_settings } from '../generation/provider_settings';
import { embedding_destination, nothing_indexed_text } from '../library/embedding_destination';
import { use_reading_prefs } from '../learning/reading_prefs';
import { VoiceButton } from '../learning/VoiceButton';
import { failure_text, scan_codebase, type ScanReport } from './commands';
import { disclosure, embed_chunks, left_out_summary, rank_hits, type CodeIndex, type SearchHit } from './code_index';
import { language_for } from './workspace_text';

function HitPreview({ hit }: { hit: SearchHit }) {
  const [html, set_html] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const language = language_for(hit.chunk.path);
    if (language) void highlight_code(hit.preview, language).then((out) => live && set_html(out));
    return () => {
      live = false;
    };
  }, [hit]);
  return html ? (
    <pre className="ws-hit-preview" dangerouslySetInnerHTML={{ __html: html }} />
  ) : (
    <pre className="ws-hit-preview">{hit.preview}</pre>
  );
}

export function SearchTab({ chat_model, on_open }: { chat_model: string; on_open: (path: string, line: number) => void }) {
  const [report, set_report] = useState<ScanReport | null>(null);
  const [index, set_index] = useState<CodeIndex | null>(null);
  const [progress, set_progress] = useState<{ done: number; total: number } | null>(null);
  const [error, set_error] = useState('');
  const [query, set_query] = useState('');
  const [hits, set_hits] = useState<SearchHit[]>([]);
  const reading = use_reading_prefs();
  const [searched, set_searched] = useState(false);
  const [searching, set_searching] = useState(false);
  const build_id = useRef(0);
  const destination = embedding_destination(chat_model, use_provider_settings());

  useEffect(() => {
    let live = true;
    void scan_codebase().then(
      (scan) => live && set_report(scan.report),
      () => {},
    );
    return () => {
      live = false;
      build_id.current += 1;
    };
  }, []);

  const build = async (): Promise<void> => {
    const mine = ++build_id.current;
    const aborted = (): boolean => build_id.current !== mine;
    set_error('');
    set_hits([]);
    set_searched(false);
    set_progress({ done: 0, total: report?.chunks ?? 0 });
    try {
      const scan = await scan_codebase();
      if (aborted()) return;
      const built = await embed_chunks(scan.chunks, chat_model, (done, total) => !aborted() && set_progress({ done, total }), aborted);
      if (aborted()) return;
      set_report(scan.report);
      set_index({ model: built.model, entries: built.entries, report: scan.report, builtAt: Date.now() });
      if (built.entries.length === 0)
        set_error(nothing_indexed_text(destination, 'Settings → Primary Model'));
    } catch (reason) {
      if (aborted()) return;
      set_error(failure_text(reason, 'Could not index this project.'));
    }
    set_progress(null);
  };

  const search = async (): Promise<void> => {
    if (!index || query.trim() === '') return;
    set_searching(true);
    set_error('');
    try {
      const vector = await embedOne(query, chat_model);
      set_hits(rank_hits(index.entries, vector, query));
      set_searched(true);
    } catch {
      set_error('Could not run that search.');
    }
    set_searching(false);
  };

  const left_out = report ? left_out_summary(report) : '';
  const building = progress !== null;

  if (!index || index.entries.length === 0)
    return (
      <div className="ws-search">
        <h2 className="ws-search-title">Search this project by meaning</h2>
        <p className="ws-note">
          Ask where something is handled and get the files that do it, not the files that happen to contain the word.
        </p>
        {report === null ? (
          <p className="ws-note">Reading the project…</p>
        ) : (
          <>
            <p className="ws-note">{disclosure(chat_model, report.chunks, destination)}</p>
            <p className="ws-note">
              {`${report.files} files. `}
              {left_out}
              {report.truncated && ' This project is larger than one index holds, so only part of it will be covered.'}
            </p>
          </>
        )}
        <button
          type="button"
          className="app-btn is-primary"
          disabled={report === null || report.chunks === 0 || building || chat_model === ''}
          onClick={() => void build()}
        >
          {building ? `Indexing ${progress.done} of ${progress.total}…` : 'Index this project'}
        </button>
        {error && <p className="ws-banner" role="alert">{error}</p>}
      </div>
    );

  return (
    <div className="ws-search">
      <form
        className="ws-search-form"
        onSubmit={(event) => {
          event.preventDefault();
          void search();
        }}
      >
        <input
          className="ws-search-query"
          aria-label="Search this project"
          placeholder="Where is the login handled?"
          value={query}
          onChange={(event) => set_query(event.target.value)}
        />
        <VoiceButton microphoneId={reading.microphoneId} onUpdate={(change) => set_query(change)} />
        <button type="submit" className="app-btn is-primary" disabled={searching || query.trim() === ''}>
          {searching ? 'Searching…' : 'Search'}
        </button>
        <button
          type="button"
          className="app-btn"
          title="Re-read the project and rebuild the index"
          disabled={building}
          onClick={() => void build()}
        >
          {building ? `${progress.done}/${progress.total}` : 'Re-index'}
        </button>
      </form>
      <p className="ws-note">
        {`${index.entries.length} excerpts from ${index.report.files} files`}
        {index.report.truncated && ', and this project was too large to cover whole'}
        {'.'}
        {left_out && ` ${left_out}`}
      </p>
      {error && <p className="ws-banner" role="alert">{error}</p>}
      <ul className="ws-hits">
        {hits.map((hit) => (
          <li key={hit.chunk.path}>
            <button type="button" className="ws-hit" onClick={() => on_open(hit.chunk.path, hit.previewLine)}>
              <span className="ws-hit-path">{hit.chunk.path}</span>{' '}
              <span className="ws-hit-line">line {hit.previewLine}</span>{' '}
              <span className="ws-hit-score">{Math.round(hit.score * 100)}%</span>
              <HitPreview hit={hit} />
            </button>
          </li>
        ))}
      </ul>
      {searched && hits.length === 0 && (
        <p className="ws-note">
          Nothing close enough to show. Semantic search returns what it is confident about rather than the nearest thing
          it can find.
        </p>
      )}
    </div>
  );
}
