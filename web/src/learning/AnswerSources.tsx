// The collapsible list under a finished tutor answer: the sources it cites and the web query
// looked up for it.
import { useState } from 'react';
import type { ResearchSource } from '../model/workspace';

export function sources_label(count: number): string {
  if (count === 0) return 'No source cited';
  return count === 1 ? '1 source' : `${count} sources`;
}

/** Only web addresses open; anything else a model or a stored record carries stays plain text. */
export function is_web_address(url: string): boolean {
  return /^https?:\/\//i.test(url.trim());
}

export function AnswerSources({ sources, lookedUp }: { sources: readonly ResearchSource[]; lookedUp?: string | null }) {
  const [open, set_open] = useState(false);
  const looked = lookedUp?.trim() ?? '';
  if (sources.length === 0 && looked === '') return null;
  return (
    <div className={open ? 'answer-sources is-open' : 'answer-sources'}>
      <button
        type="button"
        className="answer-sources-toggle"
        aria-expanded={open}
        disabled={sources.length === 0}
        onClick={() => set_open((v) => !v)}
      >
        {sources_label(sources.length)}
        {looked !== '' && <span className="answer-sources-web">{` · looked up online: “${looked}”`}</span>}
      </button>
      {open && sources.length > 0 && (
        <ol className="answer-sources-list">
          {sources.map((source) => (
            <li key={source.id}>
              {is_web_address(source.url) ? (
                <a className="answer-sources-link" href={source.url} target="_blank" rel="noopener noreferrer">
                  {`[${source.id}] ${source.title}`}
                </a>
              ) : (
                <span className="answer-sources-link">{`[${source.id}] ${source.title}`}</span>
              )}
              {source.publisher && <span className="answer-sources-meta">{` — ${source.publisher}`}</span>}
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}
