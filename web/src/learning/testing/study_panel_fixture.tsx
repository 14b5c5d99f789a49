// Under --automation only: browser tests and benchmarks open "Your study" on a given library,
// through window.__TESSELLON_STUDY_PANEL__. A normal start never loads this.

import { useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import type { ReviewRecord } from '../../model/review_records';
import type { Course } from '../../model/workspace';
import { StudyPanel, type StudyTab } from '../StudyPanel';

function Host({ courses, review, tab }: { courses: Course[]; review: ReviewRecord[]; tab: StudyTab }) {
  const [open, set_open] = useState<StudyTab | null>(tab);
  if (!open) return null;
  return <StudyPanel tab={open} onTabChange={set_open} courses={courses} review={review} generating={new Set()} onOpenModule={() => {}} onClose={() => set_open(null)} />;
}

let root: Root | null = null;

export function install_study_panel_fixture(): void {
  const api = Object.freeze({
    /** Opens the dialog on the library; mounting again replaces it. */
    open: (courses: Course[], review: ReviewRecord[], tab: StudyTab = 'progress'): void => {
      if (!root) {
        const el = document.createElement('div');
        el.id = 'study-panel-fixture';
        document.body.append(el);
        root = createRoot(el);
      }
      root.render(<Host key={Math.random()} courses={courses} review={review} tab={tab} />);
    },
    close: (): void => root?.render(null),
  });
  Object.defineProperty(window, '__TESSELLON_STUDY_PANEL__', { value: api, configurable: false, writable: false });
}
