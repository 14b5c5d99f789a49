/**
 * The learning window (the main window and every pop-out tab window): the library sidebar, the
 * tab strip and the stage with the active tab's view and its header, and the window-wide
 * dialogs ("Stop generating?", the export dialog, the update notice). The frame underneath
 * starts the window and keeps its tabs and model list; this view wires the pieces to it, to the
 * learning workspace and to the generation engine.
 */
import { ExportMenu } from '../export/views/ExportMenu';
import { PacketButton } from '../export/views/PacketButton';
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { listManuals, type Manual } from '../library/manuals';
import { generation_engine } from '../generation/page_engine';
import { use_learning_presets } from '../generation/prompts/presets_store';
import {
  current_provider_settings,
  save_page_provider_settings,
  set_default_model,
  set_visual_preference,
  use_provider_settings,
  use_visual_preferences,
} from '../generation/provider_settings';
import type { Cell } from '../model/settings_store';
import { pass_and_extend } from '../learning/checkpoint_actions';
import { ConversationView, type ConversationActions } from '../learning/ConversationView';
import type { OpenTab, ShownItem } from '../learning/conversation_state';
import { LearnNewTopic } from '../learning/LearnNewTopic';
import { LibrarySidebar, type SidebarActions } from '../learning/LibrarySidebar';
import { start_topic, type TemplateChoice } from '../learning/new_topic';
import { StudyPanel } from '../learning/StudyPanel';
import { module_key } from '../learning/study_health';
import { use_study_store } from '../model/study_store';
import { LearningFrame, type FrameSlots } from './LearningFrame';
import { APP_COMMAND_EVENT, type LearningFrame as Frame, type FrameState } from './learning_frame';
import {
  busy_job_tab,
  course_progress,
  export_line,
  header_title,
  jobs_to_stop,
  module_line,
  stage_for_tab,
  update_notice,
  type StopRequest,
  type UpdateState,
} from './main_window';
import { MainWindowServiceBanner } from './MainWindowServiceBanner';
import { capabilityList } from '../pictures/capabilities';
import { use_service_status } from '../generation/services';
import { WindowSurfaces } from './WindowSurfaces';
import { SurfaceEditor } from '../learning/SurfaceEditor';
import { save_surfaces, use_surfaces } from '../learning/surfaces';
import { use_window_settings_dialogs } from './WindowSettingsDialogs';
import { active_tab, tab_title } from './tabs';
import { use_window_theme } from './theme';
import { find_content_key, StageFind, WindowCommands } from './WindowCommands';
import { use_reading_prefs } from '../learning/reading_prefs';
import { use_trap_focus } from '../learning/trap_focus';
import { use_study_cards_host } from '../learning/study_cards_host';
import { open_study_window, open_workspace_window } from './window_ops';
import { new_general_chat, toggle_course_expanded } from '../model/navigation';
import { update_workspace, use_workspace, workspace_session } from '../model/workspace_store';
import type { Course } from '../model/workspace';

function use_cell<T>(cell: Cell<T>): T {
  return useSyncExternalStore(
    (notify) => cell.subscribe(notify),
    () => cell.get(),
  );
}

// ---- the header ----

export function StageHeader({ shown, onOpenModelSettings }: { shown: ShownItem; onOpenModelSettings?: () => void }) {
  const { course, moduleNumber } = shown;
  const module_view = shown.view === 'curriculum' && course !== null;
  const line = module_view && moduleNumber !== null ? module_line(course, moduleNumber) : null;
  const progress = module_view ? course_progress(course, moduleNumber) : null;
  const title = header_title(shown).join('');
  const module = module_view ? course.modules.find((m) => m.number === moduleNumber) : undefined;
  const written = module?.messages.some((m) => m.role === 'assistant' && m.content.trim() !== '') ?? false;
  return (
    <header className="lesson-header main-header">
      <MainWindowServiceBanner open_model_settings={onOpenModelSettings} />
      <div className="main-header-row">
        <div className="main-header-titles">
          <h1 className="main-header-title" title={title}>
            {title}
          </h1>
          {line && (
            <p className="main-header-module" title={`${line.tag} ${line.title}${line.note}`}>
              <span className="main-header-tag">{line.tag}</span> <span className="main-header-module-title">{line.title}</span>
              {line.note}
            </p>
          )}
          {shown.view === 'general' && <p className="main-header-note">This thread is saved separately from your curriculum.</p>}
        </div>
        {module_view && (
          <div className="main-header-actions">
            {course.presetAudience === 'teacher' && module && written && <PacketButton course={course} module={module} />}
            <ExportMenu course={course} />
          </div>
        )}
        {progress && (
          <div className="course-progress" data-tour="checkpoint">
            <span className="course-progress-label">{progress.label.join('')}</span>
            <div
              className="course-progress-bar"
              role="progressbar"
              aria-label="Course progress"
              aria-valuemin={0}
              aria-valuemax={progress.total}
              aria-valuenow={progress.passed}
            >
              <span className="course-progress-fill" style={{ width: `${progress.percent}%` }} />
            </div>
            <ol className="course-progress-steps">
              {progress.steps.map((step) => (
                <li
                  key={step.number}
                  className={`course-progress-step is-${step.status}${step.current ? ' is-current' : ''}`}
                  data-status={step.status}
                  aria-current={step.current ? 'step' : undefined}
                  title={step.tooltip}
                />
              ))}
            </ol>
          </div>
        )}
      </div>
    </header>
  );
}

// ---- window-wide dialogs ----

export function StopGeneratingDialog({ onKeep, onDiscard }: { onKeep(): void; onDiscard(): void }) {
  const box = useRef<HTMLDivElement | null>(null);
  use_trap_focus(box, true);
  return (
    <div className="main-dialog-backdrop settings-backdrop" onClick={(e) => e.target === e.currentTarget && onKeep()}>
      <div ref={box} className="confirm-dialog" role="alertdialog" aria-modal="true" aria-labelledby="stop-generating-title" tabIndex={-1}>
        <h2 id="stop-generating-title" className="confirm-dialog-title">
          Stop generating?
        </h2>
        <p className="confirm-dialog-text">The unfinished reply will be discarded. Finished lessons and chats stay.</p>
        <div className="confirm-dialog-actions">
          <button type="button" className="app-btn" autoFocus onClick={onKeep}>
            Keep generating
          </button>
          <button type="button" className="app-btn-primary" onClick={onDiscard}>
            Discard
          </button>
        </div>
      </div>
    </div>
  );
}

/** "Export this topic": the export menu in its panel form. */
export function ExportDialog({ course, onClose }: { course: Course; onClose(): void }) {
  const box = useRef<HTMLDivElement | null>(null);
  use_trap_focus(box, true);
  return (
    <div className="main-dialog-backdrop settings-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} className="confirm-dialog export-dialog" role="dialog" aria-modal="true" aria-label={`Export ${course.topic}`} tabIndex={-1}>
        <div className="export-dialog-head">
          <div>
            <h2 className="confirm-dialog-title">Export this topic</h2>
            <p className="confirm-dialog-text">{export_line(course)}</p>
          </div>
          <button type="button" className="app-btn" aria-label="Close export" onClick={onClose}>
            Close
          </button>
        </div>
        <ExportMenu course={course} variant="panel" />
      </div>
    </div>
  );
}

export function UpdateNotice({ update, onInstall, onLater }: { update: UpdateState | null; onInstall(): void; onLater(): void }) {
  const texts = update_notice(update);
  return (
    <section className="update-banner" role="region" aria-label="App update available" aria-live="polite" hidden={!texts}>
      {texts && update && (
        <>
          <strong className="update-banner-title">Update available</strong>
          <p className="update-banner-body">{texts.body}</p>
          {texts.showProgress && <progress className="update-banner-progress" max={100} value={update.progress ?? 0} />}
          {update.error && <p className="update-banner-error is-danger">{update.error}</p>}
          <div className="update-banner-actions">
            <button type="button" className="app-btn-primary" disabled={texts.busy} onClick={onInstall}>
              {texts.button}
            </button>
            {!texts.busy && (
              <button type="button" className="app-btn" onClick={onLater}>
                Later
              </button>
            )}
          </div>
        </>
      )}
    </section>
  );
}

// ---- the window ----

interface ViewsProps {
  frame: Frame;
  state: FrameState;
  slots: FrameSlots;
}

/** The main window's views on a given frame; the automation fixtures mount them on a frame of their own. */
export function MainWindowViews({ frame, state, slots }: ViewsProps) {
  const ws = use_workspace();
  const settings = use_provider_settings();
  const visual = use_visual_preferences();
  const theme = use_window_theme();
  const [presets, set_presets] = use_learning_presets();
  const [template, set_template] = useState<TemplateChoice>('auto');
  const [text, set_text] = useState('');
  const [stop_request, set_stop_request] = useState<StopRequest | null>(null);
  const [export_course_id, set_export_course_id] = useState<string | null>(null);
  const jobs = use_cell(generation_engine.running);
  const background = use_cell(generation_engine.background);
  const cancel_open = use_cell(generation_engine.cancel_dialog);
  const reading = use_reading_prefs();
  const study = use_study_store();
  const surfaces = use_surfaces();
  const generating = useMemo(
    () => new Set(jobs.flatMap((j) => (j.courseId !== undefined && j.moduleNumber !== undefined ? [module_key(j.courseId, j.moduleNumber)] : []))),
    [jobs],
  );
  const stage_ref = useRef<HTMLDivElement | null>(null);
  const manual_list = use_manual_list();
  const dialogs = use_window_settings_dialogs(frame, state, manual_list.reload);

  const tab = active_tab(state);
  const tab_id = state.activeTabId;
  const model = frame.effective_model();
  const service_state = use_service_status();
  const capabilities = useMemo(
    () => capabilityList({ model, services: service_state.status, keys: settings }),
    [model, service_state.status, settings],
  );
  const stage = stage_for_tab(tab, ws, tab_id);
  const shown: ShownItem | null = stage.kind === 'conversation' ? stage.shown : null;
  const study_cards = use_study_cards_host(shown?.course, model);
  const open_tabs = useMemo<OpenTab[]>(() => state.tabs.map((t) => ({ id: t.id, kind: t.kind, title: tab_title(t, ws) })), [state.tabs, ws]);

  const sidebar_actions: SidebarActions = {
    toggle_settings: () => (frame.get().settingsOpen ? frame.close_settings() : frame.open_settings()),
    set_auto_hide: (value) => void set_visual_preference('autoHideSidebar', value).catch(() => {}),
    choose_model: (id) => {
      frame.choose_model(id);
      void set_default_model(id).catch(() => {});
    },
    follow_default: () => frame.follow_default(),
    refresh_models: () => void frame.reload_models(),
    show_both_models: () =>
      void save_page_provider_settings({ ...current_provider_settings(), mode: 'auto' })
        .catch(() => {})
        .then(() => frame.reload_models()),
    start_new_topic: () => {
      set_text('');
      frame.open_target_in_tab({ kind: 'new-topic' }, true);
    },
    start_new_chat: () => {
      set_text('');
      const { workspace, chat } = new_general_chat(workspace_session.record.get());
      update_workspace(() => workspace);
      frame.open_target_in_tab({ kind: 'chat', chatId: chat.id });
    },
    set_library_tab: (library_tab) => void update_workspace((w) => (w.libraryTab === library_tab ? w : { ...w, libraryTab: library_tab })),
    toggle_course: (id) => void update_workspace((w) => toggle_course_expanded(w, id)),
    open_in_current_tab: (target) => frame.navigate_current_tab(target),
    open_in_new_tab: (target) => frame.open_in_new_tab(target),
    generate_module_lesson: (topic, n, course_id, { rebuild }) =>
      void generation_engine.generate_module_lesson(topic, n, course_id, { tabId: frame.get().activeTabId, rebuild }).catch(() => {}),
    close_album_viewer: () => {},
    open_workspace_window: () => void open_workspace_window().catch(() => {}),
    open_study_window: () => void open_study_window().catch(() => {}),
    open_study_cards: study_cards.open_study_cards,
  };

  const submit = useCallback(
    (question: string) => {
      if (!shown) return;
      if (shown.view === 'new-topic') {
        if (start_topic(question, { tabId: tab_id, presets, template }, generation_engine)) set_text('');
        return;
      }
      if (shown.view === 'curriculum' && shown.course && shown.moduleNumber !== null) {
        const request = generation_engine.composer_module_request(question, {
          tabId: tab_id,
          courseId: shown.course.id,
          moduleNumber: shown.moduleNumber,
        });
        // A module command is taken (and the text cleared) even when the module is still shut.
        if (request) {
          set_text('');
          void request.catch(() => {});
        }
      }
    },
    [shown, tab_id, presets, template],
  );

  const actions: ConversationActions = {
    submit,
    generate_module_lesson: (topic, n, course_id, options) =>
      void generation_engine.generate_module_lesson(topic, n, course_id, options).catch(() => {}),
    pause_course_writing: (course_id) => generation_engine.stop_course_writing(course_id),
    resume_course_writing: (course_id) => generation_engine.resume_course_writing(course_id),
    open_in_current_tab: (course_id, n) => frame.navigate_current_tab({ kind: 'module', courseId: course_id, moduleNumber: n }),
    show_tab: (id) => frame.select_tab(id),
    open_cancel_dialog: (from) => {
      // The busy line's job is fixed now, so "Discard" stops the job the learner read about.
      const request: StopRequest =
        from === 'local-busy' && shown
          ? { from: 'local-busy', jobTabId: busy_job_tab(jobs, shown, model, state.models) }
          : { from: 'composer' };
      set_stop_request(request);
      generation_engine.cancel_dialog.publish(true);
    },
    proceed_with_cloud_model: () => {},
    clear_cloud_offer: () => {},
    set_web_research_mode: (mode) =>
      void save_page_provider_settings({ ...current_provider_settings(), webResearch: mode }).catch(() => {}),
    continue_answer: () => {
      if (!shown) return;
      const target =
        shown.view === 'general' && shown.chat
          ? { tabId: tab_id, chatId: shown.chat.id, model }
          : shown.course && shown.moduleNumber !== null
            ? { tabId: tab_id, courseId: shown.course.id, moduleNumber: shown.moduleNumber, model }
            : null;
      if (target) void generation_engine.continue_thought(target).catch(() => {});
    },
    pass_and_extend_module: () => {
      const course = shown?.course;
      const n = shown?.moduleNumber ?? null;
      if (!course || n === null) return;
      update_workspace((w) => ({ ...w, courses: w.courses.map((c) => (c.id === course.id ? pass_and_extend(c, n) : c)) }));
    },
    ask_about_missed_questions: () => {},
  };

  const close_stop = (): void => {
    set_stop_request(null);
    generation_engine.cancel_dialog.publish(false);
  };
  const discard = (): void => {
    const request = stop_request ?? { from: 'composer' as const };
    close_stop();
    const now = generation_engine.running.get();
    const targets = shown ? jobs_to_stop(request, now, shown) : [];
    for (const job_tab of targets) generation_engine.cancel_tab_job(job_tab);
  };

  const export_course = export_course_id ? ws.courses.find((c) => c.id === export_course_id) : undefined;
  const shown_course_id = stage.kind === 'album' ? null : (stage.shown.course?.id ?? null);
  useEffect(() => {
    if (!shown_course_id) return;
    const on_command = (e: Event) => {
      if ((e as CustomEvent<string>).detail === 'lesson.export') set_export_course_id(shown_course_id);
    };
    window.addEventListener(APP_COMMAND_EVENT, on_command);
    return () => window.removeEventListener(APP_COMMAND_EVENT, on_command);
  }, [shown_course_id]);

  const stage_view =
    stage.kind === 'album' ? (
      <section className="album-page" aria-label={tab_title(tab ?? { kind: 'album' }, ws)} />
    ) : (
      <ConversationView
        shown={stage.shown}
        manuals={manual_list.manuals}
        activeManualId={manual_list.activeId}
        onActiveManual={manual_list.choose}
        composerText={text}
        onComposerText={set_text}
        model={model}
        models={state.models}
        modelsListed={state.modelsListed}
        jobs={jobs}
        localJobRunning={!generation_engine.model_is_free('')}
        background={background}
        courses={ws.courses}
        chats={ws.generalChats}
        tabs={open_tabs}
        cloudOffer={null}
        stats={state.stats}
        teacher={ws.teacher}
        theme={theme}
        webResearch={settings.webResearch}
        header={<StageHeader shown={stage.shown} onOpenModelSettings={() => frame.open_settings('model')} />}
        newTopicPage={<LearnNewTopic topic={text} template={template} onTemplate={set_template} presets={presets} onPresets={set_presets} />}
        actions={actions}
      />
    );

  return (
    <div className="app-shell main-window">
      <WindowSurfaces />
      <UpdateNotice update={null} onInstall={() => {}} onLater={() => {}} />
      {dialogs.setupDialog}
      <LibrarySidebar
        workspace={ws}
        models={state.models}
        modelsListed={state.modelsListed}
        selectedModel={state.selectedModel}
        tabModel={tab?.modelId}
        hasActiveTab={tab !== undefined}
        modelError={state.modelMessage}
        providerMode={settings.mode}
        jobs={jobs}
        autoHide={visual.autoHideSidebar}
        overlayOpen={false}
        settingsOpen={state.settingsOpen}
        focusMode={reading.focusMode}
        actions={sidebar_actions}
        settingsDialog={dialogs.settingsDialog}
        capabilities={capabilities}
      />
      <div className="chat-workspace">
        {slots.tabStrip}
        <div ref={stage_ref} className="main-stage" data-active-tab={tab_id}>
          <StageFind stage={stage_ref} draft={text} contentKey={find_content_key(tab_id, stage)} />
          {stage_view}
        </div>
      </div>
      {export_course && <ExportDialog course={export_course} onClose={() => set_export_course_id(null)} />}
      {cancel_open && stop_request && <StopGeneratingDialog onKeep={close_stop} onDiscard={discard} />}
      <WindowCommands frame={frame} state={state} />
      {study_cards.dialog}
      {state.surfaceEditor && (
        <SurfaceEditor config={surfaces} onChange={(next) => void save_surfaces(next).catch(() => {})} onClose={() => frame.set_surface_editor(false)} />
      )}
      {state.studyPanel && (
        <StudyPanel
          tab={state.studyPanel}
          onTabChange={(panel) => frame.set_study_panel(panel)}
          courses={ws.courses}
          review={study.review}
          generating={generating}
          onOpenModule={(course_id, n) => frame.navigate_current_tab({ kind: 'module', courseId: course_id, moduleNumber: n })}
          onClose={() => frame.set_study_panel(null)}
        />
      )}
      {dialogs.tour}
    </div>
  );
}

/** The root of every learning window. */
export function MainWindow() {
  return <LearningFrame>{(frame, state, slots) => <MainWindowViews frame={frame} state={state} slots={slots} />}</LearningFrame>;
}

/** The reference manuals, listed at start and on every change the settings window reports; a chosen manual that is gone is unchosen. */
function use_manual_list() {
  const [manuals, setManuals] = useState<Manual[]>([]);
  const [activeId, setActiveId] = useState('');
  const reload = useCallback(() => {
    void listManuals().then((list) => {
      setManuals(list);
      setActiveId((id) => (list.some((m) => m.id === id) ? id : ''));
    });
  }, []);
  useEffect(reload, [reload]);
  return { manuals, activeId, choose: setActiveId, reload };
}
