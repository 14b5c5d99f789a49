/** The sources panel: finding papers and books, the kept sources with their references, citing and the bibliography. */
import { useState, type FormEvent } from 'react';
import type { ScholarReply } from '../../research';
import {
  bibliography,
  CATALOGUE_UNREACHABLE,
  find_study_sources,
  missing_details,
  reference_entry,
  STYLE_LABELS,
} from '../../study/citations';
import { CITATION_STYLES, citation_style, type CitationStyle, type StudySource } from '../../study/document';

export const NO_SOURCES =
  'Nothing kept yet. Search above, or add one by hand — entries you type are marked as your own rather than as looked-up.';

function provenance_line(source: StudySource): string {
  const from = source.provenance === 'manual' ? 'Typed by you' : `From ${typeof source.provenance === 'string' ? source.provenance : 'a search'}`;
  const missing = missing_details(source);
  return missing.length > 0 ? `${from} · missing ${missing.join(', ')}` : from;
}

function result_line(result: ScholarReply): string {
  return [result.authors, result.year === null || result.year === undefined ? '' : String(result.year), result.publisher]
    .filter((part) => typeof part === 'string' && part !== '')
    .join(' · ');
}

export function SidePanelSources({
  sources,
  style,
  on_keep,
  on_remove,
  on_style,
  on_cite,
}: {
  sources: readonly StudySource[];
  style: CitationStyle;
  on_keep: (result: ScholarReply) => void;
  on_remove: (id: string) => void;
  on_style: (style: CitationStyle) => void;
  on_cite: (source: StudySource) => void;
}) {
  const [query, set_query] = useState('');
  const [searching, set_searching] = useState(false);
  const [results, set_results] = useState<ScholarReply[] | null>(null);
  const [error, set_error] = useState('');
  const [bibliography_open, set_bibliography_open] = useState(false);

  const search = (event: FormEvent): void => {
    event.preventDefault();
    const q = query.trim();
    if (q === '' || searching) return;
    set_searching(true);
    set_error('');
    find_study_sources(q).then(
      (found) => set_results(found),
      (reason: unknown) => {
        set_results(null);
        set_error(typeof reason === 'string' && reason !== '' ? reason : CATALOGUE_UNREACHABLE);
      },
    ).finally(() => set_searching(false));
  };

  const keep = (result: ScholarReply): void => {
    on_keep(result);
    set_results((shown) => shown?.filter((r) => r.url !== result.url) ?? null);
  };

  return (
    <div className="study-sources">
      <form className="study-sources-search" onSubmit={search}>
        <input
          type="search"
          value={query}
          placeholder="Search papers and books"
          aria-label="Search papers and books"
          onChange={(event) => set_query(event.target.value)}
        />
        <button type="submit" className="app-btn" aria-label="Search" disabled={searching}>
          Search
        </button>
      </form>
      {error && (
        <p className="study-side-error" role="alert">
          {error}
        </p>
      )}
      {results !== null && (
        <div className="study-sources-results">
          <p className="study-side-label">{results.length > 0 ? 'Found' : 'Nothing found'}</p>
          {results.map((result, i) => (
            <article key={`${result.url}-${i}`} className="study-source-result">
              <p className="study-source-title">{result.title}</p>
              {result_line(result) && <p className="study-source-line">{result_line(result)}</p>}
              {result.license && <p className="study-source-line">{result.license}</p>}
              <button type="button" className="app-btn" onClick={() => keep(result)}>
                Keep
              </button>
            </article>
          ))}
        </div>
      )}
      <div className="study-sources-head">
        <p className="study-side-label">{`Sources (${sources.length})`}</p>
        <select aria-label="Citation style" value={style} onChange={(event) => on_style(citation_style(event.target.value))}>
          {CITATION_STYLES.map((s) => (
            <option key={s} value={s}>
              {STYLE_LABELS[s]}
            </option>
          ))}
        </select>
      </div>
      {sources.length === 0 ? (
        <p className="study-side-note">{NO_SOURCES}</p>
      ) : (
        sources.map((source) => (
          <article key={source.id} className="study-source" data-source-id={source.id}>
            <p className="study-source-entry">{reference_entry(source, style)}</p>
            <p className="study-source-line">{provenance_line(source)}</p>
            <button type="button" className="app-btn" onClick={() => on_cite(source)}>
              Cite here
            </button>{' '}
            <button type="button" className="app-btn" onClick={() => on_remove(source.id)}>
              Remove
            </button>
          </article>
        ))
      )}
      {sources.length > 0 && (
        <div className="study-bibliography">
          <button type="button" className="study-link-btn" aria-expanded={bibliography_open} onClick={() => set_bibliography_open(!bibliography_open)}>
            {bibliography_open ? '▾' : '▸'} Bibliography
          </button>
          {bibliography_open && (
            <ol>
              {bibliography(sources, style).map((entry, i) => (
                <li key={i}>{entry}</li>
              ))}
            </ol>
          )}
        </div>
      )}
    </div>
  );
}
