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
import { missed_questions_message, pass_and_extend } from '../learning/checkpoint_actions';
import type { PendingAttachment } from '../learning/attachments';
import { first_cloud_model, route_submission, submit_outcome } from '../learning/composer_routing';
import { page_chat_turns } from '../learning/page_chats';
import { AiCautionCorner } from '../learning/ai_caution';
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
} from './main_window';
import { current_window_label } from '../host';
import { cloud_account } from '../generation/cloud_account';
import { MainWindowServiceBanner } from './MainWindowServiceBanner';
import { start_auto_backup } from '../generation/cloud_backup';
import { install_update, schedule_update_checks, snooze_update, use_update_state, type UpdateState } from '../generation/updates';
import { capability_message, capabilityList, type CapabilityContext } from '../pictures/capabilities';
import { redraw_attached_picture } from '../generation/picture_redraw';
import { refinePicturePrompt } from '../generation/picture_services';
import { page_tool_services } from '../generation/tool_calls';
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
import { DevModeIndicator } from '../workspace/DeveloperModePanel';
import { new_general_chat, toggle_course_expanded } from '../model/navigation';
import { send_to_recycle_bin } from '../model/library_ops';
import { module_command_target, unwritten_modules } from '../generation/engine';
import { use_library_menus } from '../learning/LibraryMenus';
import { resolve_album_item, open_target_of } from '../learning/library_items';
import { AlbumItemViewer, AlbumPage } from '../learning/AlbumPage';
import { update_workspace, use_workspace, workspace_session } from '../model/workspace_store';
import type { Course, LibraryRef } from '../model/workspace';
import { in_desktop_shell } from '../host';
import { DropOverlay } from '../learning/AttachmentControls';
import { ComposerAttachment } from '../learning/composer_attachment';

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

export function UpdateNotice({ update, onInstall, onLater }: { update: UpdateState; onInstall(): void; onLater(): void }) {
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

/** The main window's banner, which starts the automatic update checks when the window starts. */
function MainUpdateNotice() {
  const update = use_update_state();
  useEffect(() => {
    // Only window "main" checks on its own; pop-out learning windows show nothing.
    if (current_window_label() !== 'main') return;
    const stop_checks = schedule_update_checks();
    const stop_backup = start_auto_backup();
    return () => {
      stop_checks();
      stop_backup();
    };
  }, []);
  return <UpdateNotice update={update} onInstall={() => void install_update()} onLater={snooze_update} />;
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
  // "Learn a new topic" from the palette or Ctrl+N empties the composer, as the sidebar's does.
  const new_topic_starts = state.newTopicStarts;
  useEffect(() => {
    if (new_topic_starts > 0) set_text('');
  }, [new_topic_starts]);
  const [stop_request, set_stop_request] = useState<StopRequest | null>(null);
  const [cloud_offer, set_cloud_offer] = useState<'ask' | 'grade' | null>(null);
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
  const manuals_now = useRef(manual_list.manuals);
  manuals_now.current = manual_list.manuals;
  const chats = useMemo(
    () =>
      page_chat_turns({
        active_tab_id: () => frame.get().activeTabId,
        tab_model: (id) => frame.tab_model(id),
        tab_chat_id: (id) => frame.get().tabs.find((t) => t.id === id && t.kind === 'chat')?.chatId ?? null,
        show_chat_in_tab: (tab, chat_id) => frame.show_chat_in_tab(tab, chat_id),
        manual_title: (id) => manuals_now.current.find((m) => m.id === id)?.title ?? '',
      }),
    [frame],
  );

  const tab = active_tab(state);
  const tab_id = state.activeTabId;
  const model = frame.effective_model();
  const service_state = use_service_status();
  const capability_context = useMemo(
    () => ({ model, services: service_state.status, keys: settings, cloud: cloud_account().available }),
    [model, service_state.status, settings],
  );
  const capabilities = useMemo(() => capabilityList(capability_context), [capability_context]);
  const stage = stage_for_tab(tab, ws, tab_id);
  const shown: ShownItem | null = stage.kind === 'conversation' ? stage.shown : null;
  const study_cards = use_study_cards_host(shown?.course, model);
  const menus = use_library_menus({
    workspace: ws,
    moduleShown: shown?.view === 'curriculum' && shown.course !== null,
    open_in_new_tab: (target) => frame.open_in_new_tab(target),
    open_in_new_window: (target) => void frame.open_in_new_window(target).catch(() => {}),
    open_in_current_tab: (target) => frame.navigate_current_tab(target),
    export_course: (course_id) => set_export_course_id(course_id),
    has_unwritten_modules: (course_id) => {
      const course = ws.courses.find((c) => c.id === course_id);
      return !!course && unwritten_modules(course).length > 0;
    },
    pause_course_writing: (course_id) => generation_engine.stop_course_writing(course_id),
    resume_course_writing: (course_id) => generation_engine.resume_course_writing(course_id),
    send_to_recycle_bin: (ref: LibraryRef) => {
      // A binned course's jobs stop; what they wrote so far stays with the course in the bin.
      if (ref.kind === 'course') {
        for (const job of generation_engine.running.get()) if (job.courseId === ref.courseId) generation_engine.cancel_tab_job(job.tabId, false);
      }
      update_workspace((w) => send_to_recycle_bin(w, ref));
    },
    ask_about: (question) => {
      set_text(question);
      setTimeout(() => stage_ref.current?.querySelector<HTMLInputElement>('.composer-input')?.focus(), 0);
    },
    send_to_study_card: (selection) => void study_cards.send_selection_to_cards(selection).catch(() => {}),
  });
  const dialogs = use_window_settings_dialogs(frame, state, manual_list.reload, {
    open: (event, entry, anchored) => menus.open_recycle_menu(event, entry.id, anchored),
    openEntryId: menus.recycleMenuEntryId,
  });
  // Showing another tab closes the album item viewer.
  const close_viewer = menus.close_album_viewer;
  useEffect(() => close_viewer(), [tab_id, close_viewer]);
  const attachment = use_composer_attachment(shown, capability_context);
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
    close_album_viewer: menus.close_album_viewer,
    open_library_menu: menus.open_library_menu,
    open_album_menu: menus.open_album_menu,
    new_album: menus.new_album,
    open_workspace_window: () => void open_workspace_window().catch(() => {}),
    open_study_window: () => void open_study_window().catch(() => {}),
    open_study_cards: study_cards.open_study_cards,
  };

  /** The composer's pending attachment, taken out as a question or a grading request takes it. */
  const take_pending_attachment = (): PendingAttachment | null => attachment.store.take_attachment();

  /** Sends a composed text where the given view wants it, with the given model or the tab's. */
  const send_for = (shown: ShownItem | null, question: string, model_override?: string, in_album = false): void => {
    if (!shown) return;
    set_text('');
    const attachment = take_pending_attachment();
    const manualId = manual_list.activeId || null;
    const route = route_submission(question, shown);
    switch (route.kind) {
      case 'new-topic':
        start_topic(question, { tabId: tab_id, presets, template, modelOverride: model_override }, generation_engine);
        return;
      case 'module-command':
        if (in_album) {
          // In the album viewer the command moves the viewer; the album tab stays as it is.
          const course = ws.courses.find((c) => c.id === route.courseId);
          const n = course ? module_command_target(question, course, route.moduleNumber) : null;
          if (n !== null) album_viewer_go_to_module(route.courseId, n);
          return;
        }
        // A module command is taken (and the text cleared) even when the module is still shut.
        void generation_engine
          .composer_module_request(question, { tabId: tab_id, courseId: route.courseId, moduleNumber: route.moduleNumber, modelOverride: model_override })
          ?.catch(() => {});
        return;
      case 'module-chat':
        void chats.ask_module_chat(question, route.courseId, route.moduleNumber, { tabId: tab_id, attachment, manualId, model: model_override });
        return;
      case 'general':
        // The viewer's chat gets the question; the album tab is not turned into it.
        void chats.ask_general_chat(question, {
          tabId: tab_id,
          attachment,
          manualId,
          model: model_override,
          ...(in_album && shown.chat ? { chatId: shown.chat.id, activate: false } : {}),
        });
        return;
    }
  };

  /** The composer's submit for a view: the main stage's, or the album viewer's item. */
  const submit_for = (shown_item: ShownItem | null, question: string, in_album = false): void => {
    const outcome = submit_outcome(model, generation_engine.model_is_free(model), jobs.length > 0, state.models);
    if (outcome === 'offer') set_cloud_offer('ask');
    if (outcome !== 'send') return;
    set_cloud_offer(null);
    send_for(shown_item, question, undefined, in_album);
  };
  const submit = (question: string): void => submit_for(shown, question);
  const send = (question: string, model_override?: string): void => send_for(shown, question, model_override);

  /** Grades the attachment taken out of the composer, in the shown chat or module. */
  const grade_attachment = (model_override?: string): void => {
    if (!shown || !generation_engine.model_is_free(model_override || model)) return;
    const pending = take_pending_attachment();
    if (!pending) return;
    const options = { tabId: tab_id, attachment: pending, grading: true, model: model_override };
    if (shown.view === 'general') void chats.ask_general_chat('Grade my work.', options);
    else if (shown.course && shown.moduleNumber !== null) void chats.ask_module_chat('Grade my work.', shown.course.id, shown.moduleNumber, options);
  };

  const actions: ConversationActions = {
    submit,
    redraw_attachment: async (message_id, attached, note) => {
      const outcome = await redraw_attached_picture(message_id, attached, note, {
        generate_picture: page_tool_services.generate_picture,
        put_cached_picture: page_tool_services.put_cached_picture,
        redraw_prompt: refinePicturePrompt,
        update_workspace,
      });
      if (!outcome.ok) throw new Error(outcome.message);
    },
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
    proceed_with_cloud_model: () => {
      const cloud = first_cloud_model(state.models);
      if (!cloud_offer || !cloud) return;
      set_cloud_offer(null);
      if (cloud_offer === 'grade') grade_attachment(cloud);
      else if (text.trim() !== '') send(text.trim(), cloud);
    },
    clear_cloud_offer: () => set_cloud_offer(null),
    grade_attachment: () => grade_attachment(),
    offer_cloud: (action) => set_cloud_offer(action),
    set_web_research_mode: (mode) =>
      void save_page_provider_settings({ ...current_provider_settings(), webResearch: mode }).catch(() => {}),
    continue_answer: () => {
      if (!shown || !model) return;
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
    ask_about_missed_questions: (missed) => {
      const course = shown?.course;
      const n = shown?.moduleNumber ?? null;
      if (!course || n === null || missed.length === 0 || !course.plan?.modules.some((m) => m.moduleId === n)) return;
      void chats.ask_module_chat(missed_questions_message(missed), course.id, n, { tabId: tab_id, model });
    },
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

  // The viewer moves on without touching any tab: an unwritten module is written first, in the background of the viewer.
  const album_viewer_go_to_module = (course_id: string, n: number): void => {
    const course = ws.courses.find((c) => c.id === course_id);
    if (!course) return;
    const written = course.modules.some((m) => m.number === n && m.messages.some((msg) => msg.role === 'assistant' && msg.content.trim() !== ''));
    const ready = written ? Promise.resolve() : generation_engine.generate_module_lesson(course.topic, n, course_id, { tabId: tab_id, activate: false });
    void ready.then(() => menus.viewer_to_module(n)).catch(() => {});
  };

  const conversation = (shown_item: ShownItem, options: { inAlbum?: boolean; onSubmit?(question: string): void; header?: boolean } = {}) => (
    <ConversationView
      shown={shown_item}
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
      cloudOffer={cloud_offer}
      stats={state.stats}
      teacher={ws.teacher}
      theme={theme}
      webResearch={settings.webResearch}
      inAlbum={options.inAlbum}
      header={options.header === false ? undefined : <StageHeader shown={shown_item} onOpenModelSettings={() => frame.open_settings('model')} />}
      newTopicPage={<LearnNewTopic topic={text} template={template} onTemplate={set_template} presets={presets} onPresets={set_presets} />}
      actions={options.onSubmit ? { ...actions, submit: options.onSubmit, album_viewer_go_to_module } : actions}
      onMessageMenu={menus.open_selection_menu}
      attachment={attachment.view}
    />
  );

  const viewer_shown: ShownItem | null =
    stage.kind === 'album' && menus.viewer
      ? { ...resolve_album_item(menus.viewer.item, ws.courses, ws.generalChats, menus.viewer.moduleNumber), activeTabId: tab_id }
      : null;
  const album_viewer = (() => {
    if (!viewer_shown) return null;
    return (
      <AlbumItemViewer onClose={menus.close_album_viewer}>
        {/* A question asked here is routed as one asked in a tab showing the item would be. */}
        {conversation(viewer_shown, { inAlbum: true, onSubmit: (question) => submit_for(viewer_shown, question, true) })}
      </AlbumItemViewer>
    );
  })();

  const stage_album = stage.kind === 'album' ? (ws.playlists.find((a) => a.id === (stage.albumId ?? ws.activePlaylistId)) ?? null) : null;
  const stage_view =
    stage.kind === 'album' ? (
      <AlbumPage
        album={stage_album}
        library={ws}
        openItem={menus.viewer?.item ?? null}
        onOpenItem={menus.open_in_album_viewer}
        onOpenInNewTab={(item) => {
          const target = open_target_of(item, ws.courses);
          if (target) frame.open_in_new_tab(target);
        }}
        onItemMenu={menus.open_library_menu}
        onAlbumMenu={menus.open_album_menu}
        onCreateAlbum={menus.new_album}
        viewer={album_viewer}
      />
    ) : (
      conversation(stage.shown)
    );

  return (
    <div className="app-shell main-window" {...attachment.browser_drop}>
      {attachment.view.dragging && <DropOverlay accepts={attachment.accepts} />}
      <WindowSurfaces />
      <MainUpdateNotice />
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
        overlayOpen={menus.overlayOpen}
        pendingDeleteKeys={menus.pendingDeleteKeys}
        settingsOpen={state.settingsOpen}
        focusMode={reading.focusMode}
        actions={sidebar_actions}
        settingsDialog={dialogs.settingsDialog}
        capabilities={capabilities}
      />
      <div className="chat-workspace">
        {slots.tabStrip}
        <div ref={stage_ref} className="main-stage" data-active-tab={tab_id}>
          <StageFind stage={stage_ref} draft={text} contentKey={find_content_key(tab_id, stage, viewer_shown)} />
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
      {menus.views}
      {dialogs.tour}
      <div className="corner-stack">
        <DevModeIndicator on_open={() => frame.open_settings('developer')} />
        <AiCautionCorner />
      </div>
    </div>
  );
}

/** The root of every learning window. */
export function MainWindow() {
  return <LearningFrame>{(frame, state, slots) => <MainWindowViews frame={frame} state={state} slots={slots} />}</LearningFrame>;
}

/**
 * The composer's attached file, kept once per window and shared by its tabs; the shell's drops
 * are followed while the window is open, a plain browser's through the frame's drag events.
 */
function use_composer_attachment(shown: ShownItem | null, capability_context: CapabilityContext) {
  const accepts = shown !== null && (shown.view === 'general' || (shown.view === 'curriculum' && shown.course !== null));
  const accepts_ref = useRef(accepts);
  accepts_ref.current = accepts;
  const capability_ref = useRef(capability_context);
  capability_ref.current = capability_context;
  const [store] = useState(
    () =>
      new ComposerAttachment({
        accepts_files: () => accepts_ref.current,
        // Empty when the tab's model reads pictures.
        picture_notice: () => capability_message('vision', capability_ref.current),
      }),
  );
  const state = useSyncExternalStore(
    (notify) => store.state.subscribe(notify),
    () => store.state.get(),
  );
  useEffect(() => (in_desktop_shell() ? store.listen_to_drops() : undefined), [store]);
  const view = useMemo(
    () => ({ ...state, attach: (file: File | null) => void store.attach_file(file), clear: () => store.clear_attachment() }),
    [state, store],
  );
  const browser_drop = in_desktop_shell()
    ? {}
    : {
        onDragOver: (e: React.DragEvent) => {
          if (!e.dataTransfer.types.includes('Files')) return;
          e.preventDefault();
          store.set_dragging(true);
        },
        onDragLeave: (e: React.DragEvent) => {
          if (e.currentTarget === e.target || !e.currentTarget.contains(e.relatedTarget as Node | null)) store.set_dragging(false);
        },
        onDrop: (e: React.DragEvent) => store.attach_browser_drop(e.nativeEvent),
      };
  return { store, view, accepts, browser_drop };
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
