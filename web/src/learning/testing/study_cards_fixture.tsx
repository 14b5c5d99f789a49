// Under --automation only: browser tests mount the study cards dialog as the main window hosts
// it, through window.__TESSELLON_STUDY_CARDS__, with a course shown or none. A normal start never
// loads this.

import { useEffect } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { use_study_cards_host, type StudyCardsHost } from '../study_cards_host';
import { parse_pasted_cards } from '../../model/card_import';
import { albums_snapshot, deck_snapshot, load_albums, load_deck, save_deck } from '../../model/study_deck_store';

export type StudyHostHandle = Pick<StudyCardsHost, 'open_study_cards' | 'send_selection_to_cards'>;

export function HostedStudyCards({
  course,
  model,
  onReady,
}: {
  course: { id: string; topic: string } | null;
  model: string;
  onReady(handle: StudyHostHandle): void;
}) {
  const host = use_study_cards_host(course, model);
  useEffect(() => onReady(host));
  return <main className="chat-workspace">{host.dialog}</main>;
}

let root: Root | null = null;
let handle: StudyHostHandle | null = null;

function container(): Root {
  if (root) return root;
  const el = document.createElement('div');
  el.id = 'study-cards-fixture';
  document.body.append(el);
  root = createRoot(el);
  return root;
}

export function install_study_cards_fixture(): void {
  const api = Object.freeze({
    /** The main window's hold on the dialog, with the given course shown (or none) and model. */
    mount: (course: { id: string; topic: string } | null, model: string): Promise<void> =>
      new Promise((ready) => {
        container().render(
          <HostedStudyCards
            course={course}
            model={model}
            onReady={(h) => {
              handle = h;
              ready();
            }}
          />,
        );
      }),
    open: (): void => handle?.open_study_cards(),
    send_selection: (text: string): Promise<void> => handle?.send_selection_to_cards(text) ?? Promise.resolve(),
    deck: async () => {
      await load_deck();
      return deck_snapshot();
    },
    /** The floor of an import: reading the pasted text and one save of the deck as it stands; in ms. */
    import_floor: async (text: string): Promise<number> => {
      const list = deck_snapshot();
      const start = performance.now();
      parse_pasted_cards(text, { documentId: '', documentTitle: 'Study cards' });
      await save_deck(list);
      return performance.now() - start;
    },
    albums: async () => {
      await load_albums();
      return albums_snapshot();
    },
  });
  Object.defineProperty(window, '__TESSELLON_STUDY_CARDS__', { value: api, configurable: false, writable: false });
}
