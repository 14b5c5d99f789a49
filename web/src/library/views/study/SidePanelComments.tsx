/** The margin: the tutor's unresolved comments on the open document. */
import { useState } from 'react';
import type { StudyComment } from '../../study/document';

export const MARGIN_EMPTY = 'Select a passage and ask for feedback. Comments appear here — the tutor writes about your draft, not in it.';
export const MARGIN_CAUTION =
  'The tutor is a model reading your writing. It can misread you, and it can be wrong about the subject — treat these as questions to consider, not corrections to apply.';

function Grounding({ grounding }: { grounding: NonNullable<StudyComment['grounding']> }) {
  const [open, set_open] = useState(false);
  return (
    <div className="study-comment-grounding">
      <button type="button" className="study-link-btn" aria-expanded={open} onClick={() => set_open(!open)}>
        {open ? '▾' : '▸'} From your course
      </button>
      {open && (
        <ul>
          {grounding.map((pair, i) => (
            <li key={i}>{`${pair.course} · ${pair.module}`}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function SidePanelComments({
  comments,
  asking,
  on_go,
  on_resolve,
}: {
  comments: readonly StudyComment[];
  asking: boolean;
  on_go: (id: string) => void;
  on_resolve: (id: string) => void;
}) {
  const shown = comments.filter((comment) => comment.resolved !== true);
  return (
    <div className="study-margin">
      {asking && <p className="study-side-note">Reading that passage…</p>}
      {shown.length === 0 && !asking && <p className="study-side-note">{MARGIN_EMPTY}</p>}
      {shown.length > 0 && <p className="study-side-caution">{MARGIN_CAUTION}</p>}
      {shown.map((comment) => (
        <article key={comment.id} className="study-comment" data-comment-id={comment.id}>
          <button type="button" className="study-comment-quote" title="Go to this passage" onClick={() => on_go(comment.id)}>
            {typeof comment.quote === 'string' ? comment.quote : ''}
          </button>
          <p className="study-comment-body">{comment.body}</p>
          {Array.isArray(comment.grounding) && comment.grounding.length > 0 && <Grounding grounding={comment.grounding} />}
          <button type="button" className="app-btn" onClick={() => on_resolve(comment.id)}>
            Done with this
          </button>
        </article>
      ))}
    </div>
  );
}
