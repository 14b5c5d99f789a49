// Practice rounds over study cards: a queue of the due cards, of all cards shuffled or of the
// cards missed last round, answered as flashcards, by multiple choice or by typing. Each answer
// is handed to the host as the updated list; nothing is stored here.

import { useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import {
  answers_match,
  apply_card_answer,
  card_stats,
  choice_options,
  due_cards,
  is_ai_card,
  shuffle_list,
  squash_spaces,
  type StudyCard,
} from '../model/study_cards';

export type PracticeMode = 'flip' | 'choice' | 'type';

export const PRACTICE_MODES: ReadonlyArray<{ id: PracticeMode; label: string }> = [
  { id: 'flip', label: 'Flashcards' },
  { id: 'choice', label: 'Multiple choice' },
  { id: 'type', label: 'Type the answer' },
];

/** How long a right multiple-choice pick stays shown before the next card. */
export const CHOICE_ADVANCE_MS = 900;
export const PRACTICE_QUEUE_LIMIT = 500;

interface RoundResult {
  id: string;
  front: string;
  back: string;
  correct: boolean;
}

export interface CardPracticeProps {
  cards: StudyCard[];
  onChange(cards: StudyCard[]): void;
  onOpenOrigin?(documentId: string): void;
}

/** "<n> card" or "<n> cards". */
export const cards_label = (n: number): string => `${n} ${n === 1 ? 'card' : 'cards'}`;

export function CardPractice({ cards, onChange, onOpenOrigin }: CardPracticeProps) {
  const [mode, set_mode] = useState<PracticeMode>('flip');
  const [queue, set_queue] = useState<string[]>([]);
  const [position, set_position] = useState(0);
  const [turned, set_turned] = useState(false);
  const [typed, set_typed] = useState('');
  const [picked, set_picked] = useState<string | null>(null);
  const [results, set_results] = useState<RoundResult[]>([]);
  const latest = useRef({ cards, onChange });
  latest.current = { cards, onChange };
  const advance = useRef<number | null>(null);
  const answer_field = useRef<HTMLInputElement | null>(null);

  const now = Date.now();
  const stats = card_stats(cards, now);
  const current = position < queue.length ? cards.find((c) => c.id === queue[position]) : undefined;

  const cancel_advance = (): void => {
    if (advance.current !== null) window.clearTimeout(advance.current);
    advance.current = null;
  };
  useEffect(() => cancel_advance, []);

  const start = (which: 'due' | 'all' | string[]): void => {
    cancel_advance();
    const list = latest.current.cards;
    const ids =
      which === 'due'
        ? due_cards(list, Date.now(), PRACTICE_QUEUE_LIMIT).map((c) => c.id)
        : which === 'all'
          ? shuffle_list(list.map((c) => c.id))
          : which;
    set_queue(ids);
    set_position(0);
    set_turned(false);
    set_typed('');
    set_picked(null);
    set_results([]);
  };

  useEffect(() => {
    if (queue.length > 0) return;
    const any_due = cards.some((c) => c.dueAt <= Date.now());
    start(any_due ? 'due' : 'all');
    // Only a change in the number of cards starts a round by itself.
  }, [cards.length]);

  const answer = (card: StudyCard, correct: boolean): void => {
    cancel_advance();
    const when = Date.now();
    set_results((r) => [...r, { id: card.id, front: card.front, back: card.back, correct }]);
    const list = latest.current.cards;
    latest.current.onChange(list.map((c) => (c.id === card.id ? apply_card_answer(c, correct, when) : c)));
    set_turned(false);
    set_typed('');
    set_picked(null);
    set_position((p) => p + 1);
  };

  const current_id = current?.id;
  const options = useMemo(
    () => (current && mode === 'choice' ? shuffle_list(choice_options(current, cards, 4)) : []),
    // Built again only when the card or the mode changes.
    [current_id, mode],
  );

  useEffect(() => {
    if (mode === 'type' && current && !turned) answer_field.current?.focus();
  }, [mode, current_id, turned, current]);

  const choose_mode = (next: PracticeMode): void => {
    cancel_advance();
    set_mode(next);
    set_turned(false);
    set_picked(null);
    set_typed('');
  };

  const pick = (card: StudyCard, option: string): void => {
    if (picked !== null) return;
    set_picked(option);
    if (option === squash_spaces(card.back)) {
      advance.current = window.setTimeout(() => {
        advance.current = null;
        answer(card, true);
      }, CHOICE_ADVANCE_MS);
    }
  };

  if (cards.length === 0) {
    return (
      <div className="card-practice is-empty">
        <p className="card-practice-empty">
          No cards yet. Highlight a word or a sentence and choose <strong>Send to Study Card</strong>, or use <strong>Create Study Cards</strong> to
          build a set from a topic.
        </p>
      </div>
    );
  }

  const right = results.filter((r) => r.correct).length;
  const missed = results.filter((r) => !r.correct);

  return (
    <div className="card-practice" data-mode={mode}>
      <div className="card-practice-toolbar">
        <div role="group" aria-label="Study mode" className="card-practice-modes">
          {PRACTICE_MODES.map((m) => (
            <button
              key={m.id}
              type="button"
              className={`app-btn${mode === m.id ? ' is-active' : ''}`}
              aria-pressed={mode === m.id}
              onClick={() => choose_mode(m.id)}
            >
              {m.label}
            </button>
          ))}
        </div>
        <span className="card-practice-stats">
          {stats.due} due · {stats.total} in the deck · {stats.learned} settled
        </span>
      </div>
      {!current ? (
        results.length === 0 ? (
          <div className="card-practice-summary">
            <p>Nothing to review right now.</p>
            <button type="button" className="app-btn-primary" onClick={() => start('all')}>
              Study all {cards.length}
            </button>
          </div>
        ) : (
          <div className="card-practice-summary">
            <p className="card-practice-score">
              <span className="card-practice-score-number">{right}</span>
              <small>/ {results.length}</small> <span>right this round</span>
            </p>
            {missed.length > 0 ? (
              <>
                <h3>Study these again</h3>
                <ul className="card-practice-missed">
                  {missed.map((r, i) => (
                    <li key={`${r.id}-${i}`}>
                      <span className="card-practice-front">{r.front}</span> <span className="card-practice-back">{r.back}</span>
                    </li>
                  ))}
                </ul>
              </>
            ) : (
              <p>Every card correct. Nicely done.</p>
            )}
            <div className="card-practice-actions">
              {missed.length > 0 && (
                <button type="button" className="app-btn-primary" onClick={() => start(missed.map((r) => r.id))}>
                  Study the {missed.length} missed
                </button>
              )}
              <button type="button" className="app-btn" onClick={() => start('all')}>
                Study all {cards.length} again
              </button>
            </div>
          </div>
        )
      ) : (
        <div className="card-practice-card" data-card={current.id}>
          <p className="card-practice-position">
            {position + 1} / {queue.length}
          </p>
          {is_ai_card(current) && (
            <p className="card-practice-ai">
              <span className="ai-made">AI-made</span> <span>A model wrote this answer — double-check it.</span>
            </p>
          )}
          {mode === 'choice' ? (
            <div className="card-practice-choice">
              <p className="card-practice-front">{current.front}</p>
              <div className="card-practice-options">
                {options.map((option) => {
                  const is_right = option === squash_spaces(current.back);
                  let mark = '';
                  if (picked !== null) {
                    if (option === picked) mark = is_right ? ' is-correct' : ' is-wrong';
                    else if (is_right && picked !== squash_spaces(current.back)) mark = ' is-reveal';
                  }
                  return (
                    <button key={option} type="button" className={`app-btn card-option${mark}`} disabled={picked !== null} onClick={() => pick(current, option)}>
                      {option}
                    </button>
                  );
                })}
              </div>
              {options.length < 2 && <p className="card-practice-note">Add more cards for multiple choice to have wrong answers to offer.</p>}
              {picked !== null && picked !== squash_spaces(current.back) && (
                <button type="button" className="app-btn-primary" onClick={() => answer(current, false)}>
                  Next →
                </button>
              )}
            </div>
          ) : (
            <div className={`card-practice-faces${turned ? ' is-turned' : ''}`}>
              {!turned ? (
                <div className="card-face is-front" onClick={() => mode === 'flip' && set_turned(true)}>
                  <p className="card-practice-front">{current.front}</p>
                  {mode === 'flip' ? (
                    <button
                      type="button"
                      className="app-btn-primary"
                      onClick={(e) => {
                        e.stopPropagation();
                        set_turned(true);
                      }}
                    >
                      Show answer
                    </button>
                  ) : (
                    <form
                      className="card-practice-answer"
                      onSubmit={(e: FormEvent) => {
                        e.preventDefault();
                        set_turned(true);
                      }}
                    >
                      <input
                        ref={answer_field}
                        className="app-input"
                        placeholder="Type the answer…"
                        aria-label="Your answer"
                        value={typed}
                        onChange={(e) => set_typed(e.target.value)}
                      />
                      <button type="submit" className="app-btn-primary">
                        Check
                      </button>
                    </form>
                  )}
                </div>
              ) : (
                <div className="card-face is-back">
                  {mode === 'type' && (
                    <p className="card-practice-verdict">{answers_match(typed, current.back) ? 'Matches' : 'Not an exact match'} — the answer:</p>
                  )}
                  <p className="card-practice-back">{current.back}</p>
                  {mode === 'type' && <p className="card-practice-typed">You typed: {typed === '' ? '(nothing)' : typed}</p>}
                  <div className="card-practice-actions">
                    <button type="button" className="app-btn" onClick={() => answer(current, false)}>
                      Not yet
                    </button>
                    <button type="button" className="app-btn-primary" onClick={() => answer(current, true)}>
                      Got it
                    </button>
                  </div>
                </div>
              )}
            </div>
          )}
          {current.origin.documentId && onOpenOrigin ? (
            <button type="button" className="app-btn card-practice-origin" onClick={() => onOpenOrigin(current.origin.documentId)}>
              from {current.origin.documentTitle || 'its source'}
            </button>
          ) : current.origin.documentTitle ? (
            <p className="card-practice-origin">from {current.origin.documentTitle}</p>
          ) : null}
        </div>
      )}
    </div>
  );
}
