// The main window's hold on the study cards dialog: it stays mounted, opens from the sidebar
// and from "Send to Study Card", and gives cards the shown course as their origin.

import { useCallback, useMemo, useState, type ReactNode } from 'react';
import { make_cloze_card, type CardOrigin } from '../model/study_cards';
import { add_cards_to_deck } from '../model/study_deck_store';
import type { Course } from '../model/workspace';
import { StudyCardsDialog } from './StudyCardsDialog';

/** A selection of this many words or more becomes a card at once; a shorter one starts a card. */
export const CLOZE_SELECTION_WORDS = 4;
export const HIGHLIGHTS_DECK = 'Highlights';

export function cards_origin(course: Pick<Course, 'id' | 'topic'> | null | undefined): CardOrigin {
  return course ? { documentId: course.id, documentTitle: course.topic } : { documentId: '', documentTitle: 'Study cards' };
}

export interface StudyCardsHost {
  open_study_cards(): void;
  send_selection_to_cards(text: string): Promise<void>;
  dialog: ReactNode;
}

export function use_study_cards_host(course: Pick<Course, 'id' | 'topic'> | null | undefined, model: string): StudyCardsHost {
  const [open, set_open] = useState(false);
  const [prefill, set_prefill] = useState<string | undefined>(undefined);
  const id = course?.id;
  const topic = course?.topic;
  const origin = useMemo(() => cards_origin(id === undefined || topic === undefined ? null : { id, topic }), [id, topic]);

  const open_study_cards = useCallback(() => set_open(true), []);
  const close = useCallback(() => {
    set_open(false);
    set_prefill(undefined);
  }, []);

  const send_selection_to_cards = useCallback(
    async (text: string) => {
      const selection = text.trim();
      if (selection === '') return;
      if (selection.split(/\s+/).length >= CLOZE_SELECTION_WORDS) {
        await add_cards_to_deck([make_cloze_card(selection, origin, 'highlight', topic ?? HIGHLIGHTS_DECK)]).catch(() => 0);
        set_prefill(undefined);
      } else {
        set_prefill(selection);
      }
      set_open(true);
    },
    [origin, topic],
  );

  const dialog = <StudyCardsDialog open={open} onClose={close} model={model} origin={origin} prefill={prefill} />;
  return { open_study_cards, send_selection_to_cards, dialog };
}
