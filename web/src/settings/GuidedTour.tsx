/**
 * The four-step tour of the main window: a spotlight over each marked control and a card beside
 * it, or a centred card when the control is not on screen. Measured again 80 ms after each step
 * change, on every resize and on every scroll anywhere in the page.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { place_tour_card, REMEASURE_MS, TOUR_MISSING_LINE, TOUR_STEPS, tour_target, type Box, type TourPlacement } from './tour';

function measure(index: number, scroll: boolean): TourPlacement {
  const target = tour_target(document, TOUR_STEPS[index]!.id);
  if (target && scroll) target.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  const rect = target?.getBoundingClientRect() ?? null;
  const box: Box | null = rect ? { left: rect.left, top: rect.top, width: rect.width, height: rect.height } : null;
  return place_tour_card(box, { width: window.innerWidth, height: window.innerHeight });
}

export function GuidedTour({ onDone }: { onDone: () => void }) {
  const [index, setIndex] = useState(0);
  const [place, setPlace] = useState<TourPlacement>(() => measure(0, false));
  const card = useRef<HTMLDivElement | null>(null);
  const last = index === TOUR_STEPS.length - 1;
  const step = TOUR_STEPS[index]!;

  const next = useCallback((): void => {
    if (last) onDone();
    else setIndex((i) => i + 1);
  }, [last, onDone]);

  useLayoutEffect(() => {
    setPlace(measure(index, true));
    const again = setTimeout(() => setPlace(measure(index, false)), REMEASURE_MS);
    const remeasure = (): void => setPlace(measure(index, false));
    window.addEventListener('resize', remeasure);
    // Capture: a scroll of any element, not only the page's, moves the target.
    window.addEventListener('scroll', remeasure, true);
    return () => {
      clearTimeout(again);
      window.removeEventListener('resize', remeasure);
      window.removeEventListener('scroll', remeasure, true);
    };
  }, [index]);

  useEffect(() => {
    const on_key = (event: KeyboardEvent): void => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        onDone();
      } else if (event.key === 'Enter') {
        event.preventDefault();
        next();
      }
    };
    window.addEventListener('keydown', on_key, true);
    return () => window.removeEventListener('keydown', on_key, true);
  }, [next, onDone]);

  useEffect(() => {
    card.current?.focus();
  }, [index]);

  const spot = place.spotlight;
  return (
    <div className="guided-tour" data-step={step.id}>
      {spot ? (
        <div
          className="tour-spotlight"
          style={{ left: spot.left, top: spot.top, width: spot.width, height: spot.height }}
          aria-hidden="true"
        />
      ) : (
        <div className="tour-dim" aria-hidden="true" />
      )}
      <div
        ref={card}
        className="tour-card"
        role="dialog"
        aria-modal="false"
        aria-labelledby="tour-title"
        tabIndex={-1}
        style={{ left: place.card.left, top: place.card.top }}
      >
        <p className="tour-count">
          Step {index + 1} of {TOUR_STEPS.length}
        </p>
        <h2 id="tour-title" className="tour-title">
          {step.title}
        </h2>
        <p className="tour-text">{step.text}</p>
        {!spot && <p className="tour-missing">{TOUR_MISSING_LINE}</p>}
        <div className="tour-actions">
          <button type="button" className="app-btn" onClick={onDone}>
            Skip tour
          </button>
          {index > 0 && (
            <button type="button" className="app-btn" onClick={() => setIndex((i) => i - 1)}>
              Back
            </button>
          )}
          <button type="button" className="app-btn-primary" onClick={next}>
            {last ? 'Done' : 'Next'}
          </button>
        </div>
      </div>
    </div>
  );
}
