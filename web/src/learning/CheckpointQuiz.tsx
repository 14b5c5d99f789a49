// The five-question checkpoint under a module's lesson. It keeps one pick and one mark per
// question, checks all picks at once, and tells its host what was graded, whether everything
// is right, or which questions were missed. It stores nothing itself.

import { useEffect, useId, useRef, useState, type SyntheticEvent } from 'react';
import type { QuizQuestion } from '../model/workspace';
import { AiCautionNote } from './ai_caution';

export type QuestionState = 'idle' | 'right' | 'wrong';

export interface GradedAnswer {
  questionIndex: number;
  correct: boolean;
  /** Right from an earlier check and only reported again. */
  alreadyRight: boolean;
}

export interface MissedQuestion {
  question: string;
  /** The picked option's text; empty when nothing was picked. */
  choice: string;
}

export interface CheckpointQuizProps {
  quiz: readonly QuizQuestion[];
  disabled?: boolean;
  onCorrect: () => void;
  onIncorrect: (missed: MissedQuestion[]) => void;
  /** Every check, before onCorrect or onIncorrect: one answer per question, in order. */
  onGraded?: (answers: GradedAnswer[]) => void;
  /** The learner opened the quiz; the quiz then brings its first question into view. */
  onOpen?: () => void;
}

const ALL_RIGHT = 'All 5 correct. The next module is unlocked.';

function option_class(picked: boolean, state: QuestionState, correct: boolean): string {
  let name = 'checkpoint-quiz-option';
  if (picked) name += ' is-picked';
  if (state === 'right' && correct) name += ' is-right';
  if (state === 'wrong' && picked) name += ' is-wrong';
  return name;
}

// The lesson's selection menu and outside-click handlers must not see presses inside the quiz.
const keep_inside = (event: SyntheticEvent): void => event.stopPropagation();

export function CheckpointQuiz({ quiz, disabled = false, onCorrect, onIncorrect, onGraded, onOpen }: CheckpointQuizProps) {
  const name = useId();
  const [open, set_open] = useState(false);
  const box = useRef<HTMLElement | null>(null);
  const opened_here = useRef(false);
  const [picks, set_picks] = useState<Array<number | null>>(() => quiz.map(() => null));
  const [states, set_states] = useState<QuestionState[]>(() => quiz.map(() => 'idle'));

  const state_of = (q: number): QuestionState => states[q] ?? 'idle';
  const pick_of = (q: number): number | null => picks[q] ?? null;
  const all_right = quiz.length > 0 && quiz.every((_, q) => state_of(q) === 'right');
  const right_count = quiz.filter((_, q) => state_of(q) === 'right').length;
  const ready = quiz.every((_, q) => state_of(q) === 'right' || pick_of(q) !== null);
  const started = quiz.some((_, q) => pick_of(q) !== null || state_of(q) !== 'idle');
  const any_wrong = quiz.some((_, q) => state_of(q) === 'wrong');

  const pick = (q: number, option: number): void => {
    if (disabled || state_of(q) === 'right') return;
    set_picks((before) => quiz.map((_, i) => (i === q ? option : (before[i] ?? null))));
    if (state_of(q) === 'wrong') set_states((before) => quiz.map((_, i) => (i === q ? 'idle' : (before[i] ?? 'idle'))));
  };

  const check = (): void => {
    if (disabled || all_right || !ready) return;
    const next: QuestionState[] = quiz.map((question, q) =>
      state_of(q) === 'right' || pick_of(q) === question.correctIndex ? 'right' : 'wrong',
    );
    set_states(next);
    onGraded?.(next.map((s, q) => ({ questionIndex: q, correct: s === 'right', alreadyRight: state_of(q) === 'right' })));
    const missed = quiz.flatMap((question, q) => {
      if (next[q] !== 'wrong') return [];
      const picked = pick_of(q);
      return [{ question: question.question, choice: picked === null ? '' : (question.options[picked] ?? '') }];
    });
    if (missed.length === 0) onCorrect();
    else onIncorrect(missed);
  };

  // Opened by the learner: the quiz starts at its first question, not wherever the page was.
  useEffect(() => {
    if (!open || !opened_here.current) return;
    opened_here.current = false;
    box.current?.scrollIntoView?.({ block: 'start' });
  }, [open]);
  const open_quiz = (): void => {
    opened_here.current = true;
    onOpen?.();
    set_open(true);
  };

  const frame = {
    ref: box,
    'aria-label': 'Module checkpoint',
    'data-tour': 'checkpoint',
    onPointerDown: keep_inside,
    onMouseDown: keep_inside,
  };

  if (!open) {
    return (
      <section className="checkpoint-quiz is-collapsed" {...frame}>
        <p className="checkpoint-quiz-kicker">Checkpoint</p>
        <p className="checkpoint-quiz-progress">
          {all_right ? ALL_RIGHT : 'Keep asking questions. Open the quiz when you want to unlock the next module.'}
        </p>
        <button type="button" className="app-btn-primary checkpoint-quiz-start" onClick={open_quiz}>
          {all_right ? 'Show checkpoint' : started ? 'Continue the quiz' : 'I am ready to take the quiz'}
        </button>
      </section>
    );
  }

  return (
    <section className="checkpoint-quiz" {...frame}>
      <button type="button" className="checkpoint-quiz-toggle" aria-expanded="true" onClick={() => set_open(false)}>
        Checkpoint
      </button>
      <p className="checkpoint-quiz-progress">
        {all_right ? ALL_RIGHT : `Answer all 5 questions. ${right_count} of 5 correct.`}
      </p>
      {quiz.map((question, q) => {
        const state = state_of(q);
        const label = `Question ${q + 1} answers`;
        return (
          <div key={q} className={`checkpoint-quiz-question is-${state}`}>
            <p className="checkpoint-quiz-text">{`${q + 1}. ${question.question}`}</p>
            <div role="radiogroup" aria-label={label} className="checkpoint-quiz-options">
              {question.options.map((option, o) => {
                const picked = pick_of(q) === o;
                return (
                  <label key={o} className={option_class(picked, state, o === question.correctIndex)}>
                    <input
                      type="radio"
                      name={`${name}-${q}`}
                      checked={picked}
                      disabled={disabled || state === 'right'}
                      // A click, not a change: picking the same option again still clears a red mark.
                      onClick={() => pick(q, o)}
                      onChange={() => {}}
                    />
                    <span>{option}</span>
                  </label>
                );
              })}
            </div>
          </div>
        );
      })}
      {any_wrong && (
        <p className="checkpoint-quiz-status is-wrong" role="status">
          Not quite. Check the lesson, fix the ones in red, then try again.
        </p>
      )}
      {all_right ? (
        <p className="checkpoint-quiz-status is-right" role="status">
          You got all five. The next module is unlocked.
        </p>
      ) : (
        <button type="button" className="app-btn-primary checkpoint-quiz-check" disabled={disabled || !ready} onClick={check}>
          Check answers
        </button>
      )}
      <AiCautionNote className="checkpoint-quiz-caution">
        A model wrote these questions and their answers. If you are marked wrong on something you are sure of, check the lesson — the
        answer key can be the thing that is mistaken.
      </AiCautionNote>
    </section>
  );
}
