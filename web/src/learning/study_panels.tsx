// The two panels beside a module lesson: encyclopedia cards for the terms the lesson
// flagged, and the sources the lesson cites.

import { useEffect, useState } from 'react';
import type { ResearchSource, StudyTerm } from '../model/workspace';
import { use_visual_preferences } from '../generation/provider_settings';
import { lookup_term_card, picture_provider_label, type TermCard } from '../library/picture_lookup';
import { web_address } from './lesson_links';

/** A cited source with the fields the research layer may add to it. */
export type LessonSource = ResearchSource;

function CardLink({ className, href, children }: { className: string; href: unknown; children: string }) {
  const address = web_address(href);
  if (!address) return <span className={className}>{children}</span>;
  return (
    <a className={className} href={address} target="_blank" rel="noreferrer noopener">
      {children}
    </a>
  );
}

export function VisualCard({ card }: { card: TermCard }) {
  const [pictureFailed, setPictureFailed] = useState(false);
  const credit = `${picture_provider_label(card.provider) || card.provider}${card.license ? ` · ${card.license}` : ''}`;
  return (
    <article className="visual-card">
      {card.url && !pictureFailed && (
        <img className="visual-card-image" src={card.url} alt="" onError={() => setPictureFailed(true)} />
      )}
      <p className="visual-card-title">{card.term}</p>
      {card.extract && <p className="visual-card-extract">{card.extract}</p>}
      {card.creator && <p className="visual-card-credit">{card.creator}</p>}
      <CardLink className="visual-card-link" href={card.sourceUrl}>
        {credit}
      </CardLink>
    </article>
  );
}

export interface StudyTermsPanelProps {
  streaming?: boolean;
  studyTerms?: readonly StudyTerm[];
  topic?: string;
}

export function StudyTermsPanel({ streaming = false, studyTerms = [], topic = '' }: StudyTermsPanelProps) {
  const { enableSideBySideVisualPanel: on } = use_visual_preferences();
  const [cards, setCards] = useState<TermCard[]>([]);
  const [loading, setLoading] = useState(false);
  const [open, setOpen] = useState(true);
  const termKey = studyTerms.map((t) => `${t.term}|${t.needsPhoto ? 1 : 0}`).join('~');

  useEffect(() => {
    if (!on || !studyTerms.length) {
      setCards([]);
      setLoading(false);
      return;
    }
    let live = true;
    setLoading(true);
    Promise.all(studyTerms.map((t) => lookup_term_card(t.term, topic, t.needsPhoto).catch(() => null))).then((answers) => {
      if (!live) return;
      setCards(answers.filter((card): card is TermCard => card !== null));
      setLoading(false);
    });
    return () => {
      live = false;
    };
    // The term key stands for the list's contents.
  }, [on, termKey, topic]);

  if (!on) return null;
  const count = cards.length || studyTerms.length;
  return (
    <aside className={open ? 'visual-panel terms-rail is-open' : 'visual-panel terms-rail'} aria-label="Study terms" data-tour="sources">
      <button type="button" className="visual-panel-toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {`Study terms${!open && count ? ` (${count})` : ''}`}
      </button>
      {open && (
        <div className="visual-panel-body">
          {cards.length === 0 ? (
            <p className="visual-panel-empty">
              {loading || streaming
                ? 'Waiting for the teacher to flag key terms...'
                : 'Key terms appear here after the lesson marks them. No random photos.'}
            </p>
          ) : (
            <div className="visual-panel-grid">
              {cards.map((card) => (
                <VisualCard key={`${card.term}|${card.title}`} card={card} />
              ))}
            </div>
          )}
        </div>
      )}
    </aside>
  );
}

const KIND_LABELS: Record<string, string> = { curated: 'Open textbook', paper: 'Peer-reviewed', book: 'Public domain' };

export function source_byline(source: LessonSource): string {
  return [source.authors, source.year === undefined || source.year === null ? undefined : String(source.year)]
    .filter((part): part is string => !!part)
    .join(', ');
}

export function SourcesRail({ sources }: { sources: readonly LessonSource[] }) {
  const [open, setOpen] = useState(false);
  if (!sources.length) return null;
  return (
    <aside className={open ? 'sources-rail is-open' : 'sources-rail'} aria-label="Lesson sources" data-tour="sources">
      <button type="button" className="sources-rail-toggle" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {`Sources${open ? '' : ` (${sources.length})`}`}
      </button>
      {open && (
        <div className="sources-rail-body">
          <p className="sources-rail-note">Citations for the claims in this module, strongest first. Every source is free to read.</p>
          <ol className="sources-list">
            {sources.map((source) => {
              const byline = source_byline(source);
              const kind = source.kind && Object.hasOwn(KIND_LABELS, source.kind) ? KIND_LABELS[source.kind] : undefined;
              const address = web_address(source.url);
              return (
                <li key={`${source.id}|${source.url}`} className="sources-item">
                  <p className="sources-item-title">{`[${source.id}] ${source.title}`}</p>
                  <p className="sources-item-meta">{`${byline ? `${byline} · ` : ''}${source.publisher ?? ''}`}</p>
                  {(kind || source.license) && (
                    <p className="sources-badges">
                      {kind && <span className="source-badge is-kind">{kind}</span>}
                      {source.license && <span className="source-badge">{source.license}</span>}
                    </p>
                  )}
                  {source.note && <p className="sources-item-note">{source.note}</p>}
                  <p className="sources-item-extract">{source.extract}</p>
                  {address && (
                    <a className="sources-item-link" href={address} target="_blank" rel="noreferrer noopener">
                      Open source
                    </a>
                  )}
                </li>
              );
            })}
          </ol>
        </div>
      )}
    </aside>
  );
}
