// Under --automation only: browser tests mount the settings window over a long page, and the
// app tour over a page with one marked control, through window.__TESSELLON_SETTINGS__. A normal
// start never loads this.

import { useEffect, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { normalise_workspace, type TrashEntry } from '../../model/workspace';
import { GuidedTour } from '../GuidedTour';
import { SettingsDialog } from '../SettingsDialog';
import type { SettingsTabId } from '../settings_window';

declare global {
  interface Window {
    __settingsReloads?: number;
  }
}

const blank = normalise_workspace(undefined);

/** The window's side of the settings window: its open flag and tab, and Escape closing it. */
function HostedSettings({ tab: first_tab, models, trash }: { tab: SettingsTabId; models: string[]; trash: TrashEntry[] }) {
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<SettingsTabId>(first_tab);
  const [teacher, setTeacher] = useState(blank.teacher);
  const [model, setModel] = useState(models[0] ?? '');
  useEffect(() => {
    const on_key = (event: KeyboardEvent): void => {
      if (event.key === 'Escape') setOpen(false);
    };
    window.addEventListener('keydown', on_key);
    return () => window.removeEventListener('keydown', on_key);
  }, []);
  return (
    <main className="settings-fixture-page" style={{ minHeight: '4000px' }}>
      <button type="button" onClick={() => setOpen(true)}>
        Open settings
      </button>
      <SettingsDialog
        open={open}
        onClose={() => setOpen(false)}
        tab={tab}
        onTabChange={setTab}
        themeControl={null}
        studentDraft=""
        onStudentDraft={() => {}}
        studentName=""
        nameSaveNote=""
        onSaveStudentName={() => {}}
        rememberWindows
        onRememberWindows={() => {}}
        learningPresets={{ style: 'hands_on', depth: 'from_scratch', pace: 'checkpoints', audience: 'learner' }}
        onLearningPresets={() => {}}
        visualPrefs={{ enableInlineKeywordHighlighting: true, enableInlineClickableImageBadges: true, enableSideBySideVisualPanel: false, autoHideSidebar: true }}
        onVisualPref={() => {}}
        onReplayTour={() => {}}
        onRerunSetup={() => {}}
        trash={trash}
        selectedModel={model}
        models={models}
        modelError=""
        onSelectModel={setModel}
        onRefreshModels={() => (window.__settingsReloads = (window.__settingsReloads ?? 0) + 1)}
        teacher={teacher}
        teacherDraft={teacher}
        onTeacherDraft={setTeacher}
        teacherSaveNote=""
        onTeacherPhoto={() => {}}
        onSaveTeacher={() => {}}
      />
    </main>
  );
}

/** A page with one control marked for the tour's first step, placed where the test says, above a lesson's text. */
function TourPage({ left, top, lesson, tour }: { left: number; top: number; lesson: string; tour: boolean }) {
  return (
    <main style={{ position: 'relative', minHeight: '3000px', minWidth: '100%' }}>
      <div data-tour="presets" style={{ position: 'absolute', left, top, width: 200, height: 40 }} />
      {lesson && (
        <article className="lesson-body" style={{ paddingTop: top + 80, maxWidth: '60rem' }}>
          {lesson.split('\n\n').map((p, i) => (
            <p key={i}>{p}</p>
          ))}
        </article>
      )}
      {tour && <GuidedTour onDone={() => {}} />}
    </main>
  );
}

let root: Root | null = null;

function container(): Root {
  if (root) return root;
  // The fixture's page stands alone: the window's own views (with their own marked controls) go.
  document.getElementById('root')?.style.setProperty('display', 'none');
  const el = document.createElement('div');
  el.id = 'settings-fixture';
  document.body.append(el);
  root = createRoot(el);
  return root;
}

export function install_settings_fixture(): void {
  const api = Object.freeze({
    mount_settings: (tab: SettingsTabId, models: string[], trash: TrashEntry[] = []): void =>
      container().render(<HostedSettings tab={tab} models={models} trash={trash} />),
    mount_tour: (left: number, top: number, lesson = '', tour = true): void =>
      container().render(<TourPage left={left} top={top} lesson={lesson} tour={tour} />),
  });
  Object.defineProperty(window, '__TESSELLON_SETTINGS__', { value: api, configurable: false, writable: false });
}
