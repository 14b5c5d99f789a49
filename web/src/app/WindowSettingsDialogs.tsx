/**
 * The learning window's wiring of the settings window, the first-run set-up and the tour: the
 * editable copies of the learner's name and the teacher, when the set-up shows, and what each of
 * them stores. The window places the three views where its regions say.
 */
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { use_learning_presets } from '../generation/prompts/presets_store';
import {
  current_onboarding_state,
  onboarding_state_loaded,
  save_onboarding_state,
  set_default_model,
  set_visual_preference,
  use_onboarding_state,
  use_visual_preferences,
} from '../generation/provider_settings';
import { automation_skips_first_run } from '../host';
import { make_square_cover } from '../learning/square_cover';
import type { TutorProfile } from '../model/workspace';
import { update_workspace, use_workspace } from '../model/workspace_store';
import type { GeneralPanelProps } from '../settings/GeneralPanel';
import { GuidedTour } from '../settings/GuidedTour';
import { SettingsDialog } from '../settings/SettingsDialog';
import { SetupDialog } from '../settings/SetupDialog';
import { first_setup_step, type SetupNames } from '../settings/setup';
import { setup_shows, type FrameState, type LearningFrame } from './learning_frame';
import { ThemePicker } from './ThemePicker';
import { read_window_registry, set_remember_windows } from './window_registry';

export const SAVED_FOR_MS = 1800;

/** A "Saved" note that clears itself after 1,800 ms. */
function use_saved_note(): [string, () => void, () => void] {
  const [note, setNote] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const show = (): void => {
    setNote('Saved');
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setNote(''), SAVED_FOR_MS);
  };
  return [note, show, () => setNote('')];
}

/** The names the set-up reports, stored when not blank. */
function store_names(names: SetupNames): void {
  const student = names.studentName.trim();
  const teacher = names.teacherName.trim();
  update_workspace((ws) => ({
    ...ws,
    studentName: student || ws.studentName,
    teacher: teacher ? { ...ws.teacher, name: teacher } : ws.teacher,
  }));
}

const store_onboarding = (change: { path?: 'guided' | 'express' | null; tourSeen: boolean }): void => {
  const before = current_onboarding_state();
  void save_onboarding_state({ completed: true, path: change.path === undefined ? before.path : change.path, tourSeen: change.tourSeen }).catch(
    () => {},
  );
};

export interface WindowSettingsViews {
  settingsDialog: ReactNode;
  setupDialog: ReactNode;
  tour: ReactNode;
}

/** The recycle bin's entry menu, which the window's library menus own. */
export interface RecycleMenuWiring {
  open: NonNullable<GeneralPanelProps['onOpenRecycleMenu']>;
  openEntryId: string | null;
}

export function use_window_settings_dialogs(
  frame: LearningFrame,
  state: FrameState,
  onManualsChanged?: () => void,
  recycle?: RecycleMenuWiring,
): WindowSettingsViews {
  const ws = use_workspace();
  const visual = use_visual_preferences();
  const onboarding = use_onboarding_state();
  const [presets, set_presets] = use_learning_presets();
  const [remember, setRemember] = useState(() => read_window_registry().rememberWindows);
  const [student_draft, setStudentDraft] = useState(ws.studentName);
  const [name_note, show_name_note, clear_name_note] = use_saved_note();
  const [teacher_draft, setTeacherDraft] = useState<TutorProfile>(ws.teacher);
  const [teacher_note, show_teacher_note, clear_teacher_note] = use_saved_note();

  // The copies start over from the saved values whenever the window opens on, or switches to, their tab.
  const { settingsOpen: open, settingsTab: tab } = state;
  useEffect(() => {
    if (!open) return;
    if (tab === 'general') {
      setStudentDraft(ws.studentName);
      clear_name_note();
    }
    if (tab === 'prompts') {
      setTeacherDraft(ws.teacher);
      clear_teacher_note();
    }
    // Only opening and switching reset the copies, not every change of the saved values.
  }, [open, tab]);

  const model = frame.effective_model();

  const settingsDialog = (
    <SettingsDialog
      open={open}
      onClose={() => frame.close_settings()}
      tab={tab}
      onTabChange={(next) => frame.open_settings(next)}
      onManualsChanged={onManualsChanged}
      themeControl={<ThemePicker />}
      studentDraft={student_draft}
      onStudentDraft={(text) => {
        setStudentDraft(text);
        clear_name_note();
      }}
      studentName={ws.studentName}
      nameSaveNote={name_note}
      onSaveStudentName={() => {
        const name = student_draft.trim();
        if (!name) return;
        update_workspace((w) => ({ ...w, studentName: name }));
        setStudentDraft(name);
        show_name_note();
      }}
      rememberWindows={remember}
      onRememberWindows={(value) => setRemember(set_remember_windows(value).rememberWindows)}
      learningPresets={presets}
      onLearningPresets={set_presets}
      visualPrefs={visual}
      onVisualPref={(key, value) => void set_visual_preference(key, value).catch(() => {})}
      onReplayTour={() => frame.start_tour()}
      onRerunSetup={() => frame.rerun_setup()}
      trash={ws.trash}
      onOpenRecycleMenu={recycle?.open}
      recycleMenuItemId={recycle?.openEntryId ?? null}
      selectedModel={model}
      models={state.models}
      modelError={state.modelMessage}
      onSelectModel={(id) => {
        frame.choose_model(id);
        void set_default_model(id).catch(() => {});
      }}
      onRefreshModels={() => void frame.reload_models()}
      teacher={ws.teacher}
      teacherDraft={teacher_draft}
      onTeacherDraft={(draft) => {
        setTeacherDraft(draft);
        clear_teacher_note();
      }}
      teacherSaveNote={teacher_note}
      onTeacherPhoto={(file) =>
        void make_square_cover(file).then(
          (url) => setTeacherDraft((d) => ({ ...d, photoDataUrl: url })),
          () => {},
        )
      }
      onSaveTeacher={() => {
        update_workspace((w) => ({ ...w, teacher: teacher_draft }));
        show_teacher_note();
      }}
    />
  );

  const shows = !automation_skips_first_run() && setup_shows({
    tourRunning: state.tourRunning,
    setupReplay: state.setupReplay,
    studentName: ws.studentName,
    nameAtLoad: state.nameAtLoad,
    onboardingLoaded: onboarding_state_loaded(),
    onboardingCompleted: onboarding.completed,
  });

  const after_names = (names: SetupNames): void => {
    store_names(names);
    if (names.studentName.trim()) setStudentDraft(names.studentName.trim());
    if (names.teacherName.trim()) setTeacherDraft((d) => ({ ...d, name: names.teacherName.trim() }));
    frame.setup_done();
  };

  const setupDialog = shows ? (
    <SetupDialog
      initialStudentName={ws.studentName}
      initialTeacherName={ws.teacher.name}
      startStep={first_setup_step(ws.studentName, state.setupReplay)}
      onComplete={(done) => {
        after_names(done);
        store_onboarding({ path: done.path, tourSeen: !done.startTour });
        if (done.startTour) frame.start_tour();
      }}
      onSkip={(names) => {
        after_names(names);
        store_onboarding({ tourSeen: true });
      }}
    />
  ) : null;

  const tour = state.tourRunning ? (
    <GuidedTour
      onDone={() => {
        frame.end_tour();
        store_onboarding({ tourSeen: true });
      }}
    />
  ) : null;

  return { settingsDialog, setupDialog, tour };
}
