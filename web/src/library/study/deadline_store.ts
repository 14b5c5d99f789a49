// The learner's deadlines: one list per window, kept in the settings file under
// `studyAssignments` and mirrored in local storage, by the same rules as the study cards.

import { MirrorFirstStore } from '../../model/study_deck_store';
import { accepted_deadlines, type Deadline } from './deadlines';
import { window_scoped_key } from '../../model/window_mode';

export const DEADLINES_KEY = 'studyAssignments';
export const DEADLINES_MIRROR_KEY = 'quillmoor-study-assignments';

export function parse_deadlines_text(text: string): Deadline[] {
  try {
    return accepted_deadlines(JSON.parse(text));
  } catch {
    return [];
  }
}

// Both keys are the window's own ("…::study" in the study window), read when the page starts.
const deadlines = new MirrorFirstStore<Deadline[]>(
  window_scoped_key(DEADLINES_KEY),
  window_scoped_key(DEADLINES_MIRROR_KEY),
  parse_deadlines_text,
  () => [],
);

export const load_deadlines = (): Promise<Deadline[]> => deadlines.load();
export const save_deadlines = (list: Deadline[]): Promise<void> => deadlines.save(list);
export const subscribe_deadlines = (listener: (list: Deadline[]) => void): (() => void) => deadlines.cell.subscribe(listener);
