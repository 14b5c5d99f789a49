/** A manual answer: the page itself with a circle where the model points, its reasoning, the quoted text and a caution. */
import { useEffect, useState } from 'react';
import { AiCautionNote } from '../../learning/ai_caution';
import { clean_model_svg } from '../../pictures/svg_figure';
import { annotate_manual_page, readManualPageImage, type ManualAnswer } from '../manuals';

export const MANUAL_ANSWER_CAUTION =
  'A model read this page and decided where to point. Cross-check it against the manual yourself, especially for anything safety-related.';

export function ManualAnswerView({ answer, manualId, pageNumber, manualTitle }: { answer: ManualAnswer; manualId: string; pageNumber: number; manualTitle: string }) {
  const [picture, setPicture] = useState<string | null>(null);
  const [drawing, setDrawing] = useState<string | null>(null);
  const [error, setError] = useState('');
  const box = answer.boundingBox;
  const box_key = box ? `${box.x},${box.y},${box.w},${box.h}` : '';

  useEffect(() => {
    let current = true;
    setDrawing(null);
    setError('');
    void (async () => {
      const url = await readManualPageImage(manualId, pageNumber);
      if (!current) return;
      if (!url) return setError('Could not reload this manual page.');
      setPicture(url);
      try {
        const svg = await annotate_manual_page(url, box);
        if (current) setDrawing(clean_model_svg(svg));
      } catch {
        if (current) setError('Could not draw the annotation.');
      }
    })();
    return () => {
      current = false;
    };
    // The box is followed through its key.
  }, [manualId, pageNumber, box_key]);

  let page;
  if (drawing) page = <div className="manual-answer-image" dangerouslySetInnerHTML={{ __html: drawing }} />;
  else if (picture) page = <img className="manual-answer-image-fallback" src={picture} alt={`${manualTitle}, page ${pageNumber}`} />;
  else if (error) page = <p className="text-danger text-sm">{error}</p>;
  else page = <p className="text-subtle text-sm">Loading page…</p>;

  return (
    <div className="manual-answer">
      {page}
      <div className="manual-answer-panel">
        <p className="manual-answer-source">
          {manualTitle} — page {pageNumber}
        </p>
        {!answer.found && <p className="manual-answer-not-found">Not found on this page.</p>}
        <p className="manual-answer-section-label">Why</p>
        <p className="manual-answer-reasoning">{answer.reasoning}</p>
        {answer.citedText && (
          <>
            <p className="manual-answer-section-label">From the manual</p>
            <p className="manual-answer-cited">“{answer.citedText}”</p>
          </>
        )}
        <AiCautionNote className="manual-answer-disclaimer">{MANUAL_ANSWER_CAUTION}</AiCautionNote>
      </div>
    </div>
  );
}
