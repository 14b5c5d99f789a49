/** The side panel's "Revise" tab: the open document's cards, one due card at a time. */
import { useState } from 'react';
import { due_cards, type StudyCard } from '../../../model/study_cards';
import { review_line } from '../../study/document_cards';

export const NO_CARDS =
  'Highlight a sentence in a document and make a card from it. Cards come back on a schedule — tomorrow, then in three days, then a week.';
export const NOTHING_DUE = 'Nothing due. The next card comes back when its interval is up — coming back sooner would not be revision.';

export function CardReview({
  cards,
  on_grade,
  on_open,
  now = Date.now,
}: {
  cards: readonly StudyCard[];
  on_grade: (card: StudyCard, correct: boolean) => void;
  on_open: (path: string) => void;
  now?: () => number;
}) {
  const [shown, set_shown] = useState(false);
  if (cards.length === 0) return <p className="study-note study-revise">{NO_CARDS}</p>;
  const at = now();
  const card = due_cards(cards, at)[0];
  const grade = (correct: boolean): void => {
    set_shown(false);
    on_grade(card, correct);
  };
  return (
    <div className="study-revise">
      <p className="study-note">{review_line(cards, at)}</p>
      {card ? (
        <div className="study-revise-card" data-card={card.id}>
          <p className="study-revise-front">{card.front}</p>
          {shown ? (
            <>
              <p className="study-revise-back">{card.back}</p>
              {card.origin.documentId !== '' && (
                <button type="button" className="study-link" onClick={() => on_open(card.origin.documentId)}>
                  {`from ${card.origin.documentTitle}`}
                </button>
              )}
              <div className="study-revise-grades">
                <button type="button" className="app-btn" onClick={() => grade(false)}>
                  Not yet
                </button>
                <button type="button" className="app-btn" onClick={() => grade(true)}>
                  Got it
                </button>
              </div>
            </>
          ) : (
            <button type="button" className="app-btn" onClick={() => set_shown(true)}>
              Show
            </button>
          )}
        </div>
      ) : (
        <p className="study-note">{NOTHING_DUE}</p>
      )}
    </div>
  );
}
