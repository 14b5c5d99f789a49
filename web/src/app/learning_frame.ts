/**
 * One learning window's frame: its tabs and every operation on them, the model list, the flags
 * of the window-wide dialogs, and the command ids the palette and the keyboard send. The views
 * read its state and call its operations; it shows a tab by moving the learning workspace to
 * the tab's target, stops a tab's generation through the engine and talks to the window
 * registry and the shell for the window's own life.
 */
import type { LlmStatsEvent } from '../generation/generation_calls';
import { error_text } from '../generation/generation_calls';
import { pick_default_model } from '../generation/models';
import type { EngineViews } from '../generation/engine';
import { Cell } from '../model/settings_store';
import {
  activate,
  active_tab,
  close_tab_in,
  drop_unlisted_models,
  move_tab,
  new_tab,
  new_topic_tab,
  open_in_current_tab,
  open_or_focus_tab,
  receive_tab,
  reopen_closed_tab,
  same_tab_target,
  step_tab,
  tab_target,
  toggle_tab_pin,
  type Tab,
  type TabList,
  type TabTarget,
} from './tabs';
import { new_window_id } from '../model/window_mode';
import { announce_devmode_changed, type WindowBounds } from './window_ops';
import type { WindowRecord } from './window_registry';
import type { LearningWorkspace } from '../model/workspace';
import { expand_course, go_to_target, start_new_topic } from '../model/navigation';
import { dyslexic_toggle, measure_step, zoom_step } from '../learning/reading_prefs';
import { APP_COMMAND_EVENT } from '../learning/shortcuts';
import { OPEN_SURFACE_EDITOR_EVENT } from '../learning/surfaces';

export const NO_MODELS = 'No models available. Start Ollama or add a cloud API key in Settings → Primary Model.';
export const MODELS_FAILED = 'Could not list models. Start Ollama or add a cloud API key in Settings → Primary Model.';
export { APP_COMMAND_EVENT };
export { OPEN_SURFACE_EDITOR_EVENT };

export type PaletteMode = 'commands' | 'search';
export type StudyPanel = 'review' | 'progress';

export interface FrameState extends TabList {
  models: string[];
  /** The model list has been asked for and answered (or failed) at least once. */
  modelsListed: boolean;
  /** The window's selected model; a tab's own model wins while it is listed. */
  selectedModel: string;
  /** Why there is no model, shown under the model picker; empty when all is well. */
  modelMessage: string;
  settingsOpen: boolean;
  settingsTab: string;
  palette: PaletteMode | null;
  studyPanel: StudyPanel | null;
  surfaceEditor: boolean;
  /** The set-up was asked for again from the settings window. */
  setupReplay: boolean;
  tourRunning: boolean;
  /** Counts starts of a new topic from a command: the main view empties its composer on each. */
  newTopicStarts: number;
  /** The learner's name when the window loaded its workspace; null until then. */
  nameAtLoad: string | null;
  /** The local model's last statistics. */
  stats: LlmStatsEvent | null;
}

export interface SetupShowFacts {
  tourRunning: boolean;
  setupReplay: boolean;
  studentName: string;
  nameAtLoad: string | null;
  onboardingLoaded: boolean;
  onboardingCompleted: boolean;
}

/**
 * Whether the first-run set-up shows: never during the tour; when asked for again; when the
 * learner has no name; or when the first-run state is loaded, not completed, and the learner had
 * no name when the window loaded. Nothing is decided before the workspace has loaded, so a window
 * whose stored record is still on its way does not flash the set-up.
 */
export function setup_shows(f: SetupShowFacts): boolean {
  if (f.tourRunning) return false;
  if (f.setupReplay) return true;
  if (f.nameAtLoad === null) return false;
  if (f.studentName.trim() === '') return true;
  return f.onboardingLoaded && !f.onboardingCompleted && f.nameAtLoad.trim() === '';
}

/** The reading preferences the commands change, as far as the frame needs them. */
export interface ReadingPrefsAccess {
  current(): { focusMode: boolean; zoom: number; measure: number; face: string };
  set(key: 'focusMode' | 'zoom' | 'measure' | 'face', value: boolean | number | string): void;
}

export interface FrameDeps {
  window_id: string;
  workspace: {
    get(): LearningWorkspace;
    update(change: (ws: LearningWorkspace) => LearningWorkspace): LearningWorkspace;
  };
  engine: { cancel_tab_job(tab_id: string, discard?: boolean): void };
  list_models(): Promise<string[]>;
  default_model(): string;
  registry: {
    upsert(record: WindowRecord): void;
    remove(id: string): void;
  };
  windows: {
    bounds(): Promise<WindowBounds>;
    open_tab_window(record: WindowRecord, dx: number, dy: number, for_tab: boolean): Promise<void>;
    close_current_window(): Promise<void>;
    open_workspace_window(): Promise<void>;
    open_study_window(): Promise<void>;
  };
  /** The window's record must not be written again: it is going away. */
  mark_closing(): void;
  visual: { auto_hide_sidebar(): boolean; set_auto_hide_sidebar(value: boolean): void };
  /** The window's reading preferences; without them the reading commands do nothing. */
  reading?: ReadingPrefsAccess;
}

// ---- the frame ------------------------------------------------------------------------------

export class LearningFrame {
  readonly state: Cell<FrameState>;
  readonly is_main: boolean;

  constructor(
    private readonly deps: FrameDeps,
    initial: Pick<TabList, 'tabs' | 'activeTabId'>,
  ) {
    this.is_main = deps.window_id === 'main';
    this.state = new Cell<FrameState>({
      tabs: initial.tabs,
      activeTabId: initial.activeTabId,
      closed: [],
      models: [],
      modelsListed: false,
      selectedModel: '',
      modelMessage: '',
      settingsOpen: false,
      settingsTab: 'general',
      palette: null,
      studyPanel: null,
      surfaceEditor: false,
      setupReplay: false,
      tourRunning: false,
      newTopicStarts: 0,
      nameAtLoad: null,
      stats: null,
    });
  }

  get(): FrameState {
    return this.state.get();
  }

  private set(change: Partial<FrameState>): void {
    this.state.publish({ ...this.state.get(), ...change });
  }

  private set_tabs(list: TabList): void {
    const now = this.state.get();
    if (list.tabs === now.tabs && list.activeTabId === now.activeTabId && list.closed === now.closed) return;
    this.set({ tabs: list.tabs, activeTabId: list.activeTabId, closed: list.closed });
  }

  private list(): TabList {
    const { tabs, activeTabId, closed } = this.state.get();
    return { tabs, activeTabId, closed };
  }

  active_tab(): Tab | undefined {
    return active_tab(this.state.get());
  }

  /** The model a tab generates with: its own while listed, else the window's selection. */
  tab_model(tab_id: string): string {
    const { tabs, models, selectedModel } = this.state.get();
    const own = tabs.find((t) => t.id === tab_id)?.modelId;
    return own !== undefined && models.includes(own) ? own : selectedModel;
  }

  /** The effective model of the window: the active tab's. */
  effective_model(): string {
    return this.tab_model(this.state.get().activeTabId);
  }

  /** Sets the model on the active tab and as the window's selection. */
  choose_model(model_id: string): void {
    const { tabs, activeTabId } = this.state.get();
    this.set({
      selectedModel: model_id,
      tabs: tabs.map((t) => (t.id === activeTabId ? { ...t, modelId: model_id } : t)),
    });
  }

  /** The active tab drops its own model and follows the window's selection again. */
  follow_default(): void {
    const { tabs, activeTabId } = this.state.get();
    if (!tabs.some((t) => t.id === activeTabId && t.modelId !== undefined)) return;
    this.set({
      tabs: tabs.map((t) => {
        if (t.id !== activeTabId) return t;
        const { modelId: _dropped, ...rest } = t;
        return rest;
      }),
    });
  }

  // ---- showing ----

  /** Moves the learning workspace to the tab's target: a module, a chat, an album or the new-topic view. */
  show_tab_target(tab: TabTarget | undefined): void {
    const target = tab ? tab_target(tab) : { kind: 'new-topic' as const };
    this.deps.workspace.update((ws) => go_to_target(ws, target));
  }

  private show_active(): void {
    this.show_tab_target(this.active_tab());
  }

  select_tab(id: string): void {
    this.set_tabs(activate(this.list(), id));
    this.show_active();
  }

  private expand(target: TabTarget): void {
    const course_id = target.courseId;
    if (course_id !== undefined) this.deps.workspace.update((ws) => expand_course(ws, course_id));
  }

  // ---- opening ----

  /** Unless forced, focuses a tab on the same target; otherwise a new tab with the window's model. */
  open_target_in_tab(target: TabTarget, force_new = false): void {
    const { list } = open_or_focus_tab(this.list(), target, force_new, this.effective_model() || undefined);
    this.set_tabs(list);
    this.show_active();
  }

  /** The strip's "New tab": a new-topic tab without a model of its own, appended and shown. */
  open_new_topic_tab(): void {
    const tab = new_topic_tab();
    const list = this.list();
    this.set_tabs({ ...list, tabs: [...list.tabs, tab], activeTabId: tab.id });
    this.show_active();
  }

  /** The active tab takes the target, keeping its id, pin and model. */
  navigate_current_tab(target: TabTarget): void {
    this.expand(target);
    this.set_tabs(open_in_current_tab(this.list(), target).list);
    this.show_active();
  }

  /** Points the tab at the chat; the active tab also shows it. */
  show_chat_in_tab(tab_id: string, chat_id: string): void {
    const target: TabTarget = { kind: 'chat', chatId: chat_id };
    this.retarget((t) => t.id === tab_id && !same_tab_target(t, target), () => target);
  }

  open_in_new_tab(target: TabTarget): void {
    this.expand(target);
    this.open_target_in_tab(target, true);
  }

  /** A pop-out window 40 px right of and below this one, the same size, showing the target. */
  async open_in_new_window(target: TabTarget): Promise<void> {
    const tab = new_tab(target);
    let bounds: Partial<WindowBounds> = {};
    try {
      bounds = await this.deps.windows.bounds();
    } catch {
      // the defaults below stand in
    }
    const known = (v: number | undefined): v is number => typeof v === 'number' && Number.isFinite(v);
    const record: WindowRecord = {
      id: new_window_id(),
      tabs: [tab],
      activeTabId: tab.id,
      x: (known(bounds.x) ? bounds.x : 80) + 40,
      y: (known(bounds.y) ? bounds.y : 80) + 40,
      width: known(bounds.width) && bounds.width > 0 ? bounds.width : 980,
      height: known(bounds.height) && bounds.height > 0 ? bounds.height : 720,
    };
    this.deps.registry.upsert(record);
    await this.deps.windows.open_tab_window(record, 120, 120, true);
  }

  // ---- closing ----

  /**
   * Closes a tab. The learner's close stops the tab's generation and discards what it left
   * unfinished; a tab that moves to another window (taken or detached) only stops its
   * generation, so the text written so far stays. The last tab of a pop-out window closes the
   * window; the main window gets a new-topic tab instead.
   */
  close_tab(id: string, moved = false): void {
    const list = this.list();
    if (!list.tabs.some((t) => t.id === id)) return;
    const was_active = list.activeTabId === id;
    this.deps.engine.cancel_tab_job(id, !moved);
    const last = list.tabs.length === 1;
    if (last && !this.is_main) {
      this.set_tabs(close_tab_in(list, id).list);
      this.deps.mark_closing();
      this.deps.registry.remove(this.deps.window_id);
      void this.deps.windows.close_current_window();
      return;
    }
    this.set_tabs(close_tab_in(this.list(), id, last ? new_topic_tab() : undefined).list);
    if (was_active) this.show_active();
  }

  reopen_closed_tab(): void {
    const { list, tab } = reopen_closed_tab(this.list());
    if (!tab) return;
    this.set_tabs(list);
    this.show_active();
  }

  step_tab(step: 1 | -1): void {
    const before = this.state.get().activeTabId;
    this.set_tabs(step_tab(this.list(), step));
    if (this.state.get().activeTabId !== before) this.show_active();
  }

  toggle_tab_pin(id: string): void {
    this.set_tabs(toggle_tab_pin(this.list(), id));
  }

  move_tab(from: number, to: number): void {
    this.set_tabs(move_tab(this.list(), from, to));
  }

  /** A tab dropped here from another window; one already here on the same target is focused instead. */
  receive_tab(tab: Tab, index: number): void {
    this.set_tabs(receive_tab(this.list(), tab, index).list);
    this.show_active();
  }

  /**
   * A tab released outside every window opens in a new window at the pointer. The new window is
   * asked for before the tab leaves this one, so a pop-out's only tab is never lost with it.
   */
  async detach_tab(tab: Tab, screen_x: number, screen_y: number): Promise<void> {
    const record: WindowRecord = {
      id: new_window_id(),
      tabs: [{ ...tab }],
      activeTabId: tab.id,
      x: screen_x - 40,
      y: screen_y - 16,
      width: 980,
      height: 720,
    };
    this.deps.registry.upsert(record);
    await this.deps.windows.open_tab_window(record, screen_x, screen_y, true);
    this.close_tab(tab.id, true);
  }

  /** Another window took this tab. */
  tab_taken(tab_id: string): void {
    this.close_tab(tab_id, true);
  }

  // ---- the model list ----

  /** Loads the model list, picks the window's model and drops tab models that are no longer listed. */
  async reload_models(): Promise<void> {
    this.set({ modelMessage: '' });
    let models: string[];
    try {
      models = await this.deps.list_models();
    } catch (error) {
      this.set({ models: [], modelsListed: true, selectedModel: '', modelMessage: error_text(error, MODELS_FAILED) });
      return;
    }
    if (models.length === 0) {
      this.set({ models: [], modelsListed: true, selectedModel: '', modelMessage: NO_MODELS });
      return;
    }
    const preferred = this.deps.default_model() || this.state.get().selectedModel;
    this.set({
      models,
      modelsListed: true,
      selectedModel: pick_default_model(models, preferred),
      tabs: drop_unlisted_models(this.state.get().tabs, models),
    });
  }

  set_stats(stats: LlmStatsEvent): void {
    this.set({ stats });
  }

  // ---- window-wide dialogs ----

  open_settings(tab?: string): void {
    this.set({ settingsOpen: true, ...(tab ? { settingsTab: tab } : {}) });
  }

  close_settings(): void {
    this.set({ settingsOpen: false });
  }

  set_palette(mode: PaletteMode | null): void {
    this.set({ palette: mode });
  }

  set_study_panel(panel: StudyPanel | null): void {
    this.set({ studyPanel: panel });
  }

  set_surface_editor(open: boolean): void {
    this.set({ surfaceEditor: open });
  }

  /** The settings window makes way for the surface editor. */
  open_surface_editor(): void {
    this.set({ settingsOpen: false, surfaceEditor: true });
  }

  /** A secondary window opened a project: the views read Developer Mode again, and settings open on it. */
  project_opened(): void {
    announce_devmode_changed();
    this.set({ settingsOpen: true, settingsTab: 'workspace' });
  }

  // ---- the first-run set-up and the tour ----

  /** The workspace has loaded with this learner name. */
  workspace_loaded(student_name: string): void {
    this.set({ nameAtLoad: student_name });
  }

  /** A new-topic tab, shown: the start of a new topic. */
  start_new_topic(): void {
    this.deps.workspace.update(start_new_topic);
    this.open_target_in_tab({ kind: 'new-topic' }, true);
    this.set({ newTopicStarts: this.state.get().newTopicStarts + 1 });
  }

  /** The tour starts over a new topic, so its first controls are on screen. */
  start_tour(): void {
    this.set({ setupReplay: false, settingsOpen: false });
    this.start_new_topic();
    this.set({ tourRunning: true });
  }

  end_tour(): void {
    this.set({ tourRunning: false });
  }

  /** "Re-run Setup Wizard": the tour and the settings window make way for the set-up. */
  rerun_setup(): void {
    this.set({ tourRunning: false, settingsOpen: false, setupReplay: true });
  }

  /** The set-up reported its outcome. */
  setup_done(): void {
    this.set({ setupReplay: false });
  }

  /** Escape: the settings window and every menu, popover and panel of the frame close. */
  close_all(): void {
    this.set({ settingsOpen: false, palette: null, studyPanel: null, surfaceEditor: false });
  }

  // ---- commands ----

  private reading_change(change: (prefs: ReturnType<ReadingPrefsAccess['current']>, set: ReadingPrefsAccess['set']) => void): void {
    const reading = this.deps.reading;
    if (reading) change(reading.current(), reading.set.bind(reading));
  }

  /** Runs a command id from the palette or the keyboard; ids the frame does not know go to the views. */
  run_app_command(id: string): void {
    switch (id) {
      case 'palette.open':
        return this.set_palette('commands');
      case 'search.global':
        return this.set_palette('search');
      case 'tab.new':
        return this.open_target_in_tab({ kind: 'new-topic' }, true);
      case 'tab.close': {
        const tab = this.active_tab();
        if (tab) this.close_tab(tab.id);
        return;
      }
      case 'tab.reopen':
        return this.reopen_closed_tab();
      case 'tab.next':
        return this.step_tab(1);
      case 'tab.prev':
        return this.step_tab(-1);
      case 'view.focusMode':
        return this.reading_change((p, set) => set('focusMode', !p.focusMode));
      case 'view.zoomIn':
        return this.reading_change((p, set) => set('zoom', zoom_step(p.zoom, 0.1)));
      case 'view.zoomOut':
        return this.reading_change((p, set) => set('zoom', zoom_step(p.zoom, -0.1)));
      case 'view.zoomReset':
        return this.reading_change((_p, set) => set('zoom', 1));
      case 'reading.wider':
        return this.reading_change((p, set) => set('measure', measure_step(p.measure, 5)));
      case 'reading.narrower':
        return this.reading_change((p, set) => set('measure', measure_step(p.measure, -5)));
      case 'reading.dyslexic':
        return this.reading_change((p, set) => set('face', dyslexic_toggle(p.face)));
      case 'view.sidebarPin':
        return this.deps.visual.set_auto_hide_sidebar(!this.deps.visual.auto_hide_sidebar());
      case 'view.settings':
        return this.set({ settingsOpen: !this.state.get().settingsOpen });
      case 'view.surfaceEditor':
        return this.open_surface_editor();
      case 'view.workspace':
        this.close_settings();
        void this.deps.windows.open_workspace_window();
        return;
      case 'view.study':
        this.close_settings();
        void this.deps.windows.open_study_window();
        return;
      case 'course.newTopic':
        return this.start_new_topic();
      case 'course.review':
        return this.set_study_panel('review');
      case 'course.progress':
        return this.set_study_panel('progress');
      default:
        window.dispatchEvent(new CustomEvent(APP_COMMAND_EVENT, { detail: id }));
    }
  }

  // ---- what the generation engine asks of the tabs ----

  /** Points the tabs showing `matches` at `target`; shows the active one when it moved. */
  private retarget(matches: (tab: Tab) => boolean, target: (tab: Tab) => TabTarget): void {
    const { tabs, activeTabId } = this.state.get();
    let active_moved = false;
    const next = tabs.map((t) => {
      if (!matches(t)) return t;
      if (t.id === activeTabId) active_moved = true;
      const moved: Tab = { id: t.id, pinned: t.pinned, ...tab_target(target(t)) };
      if (t.modelId !== undefined) moved.modelId = t.modelId;
      return moved;
    });
    if (next.every((t, i) => t === tabs[i])) return;
    this.set({ tabs: next });
    if (active_moved) this.show_active();
  }

  engine_views(): EngineViews {
    return {
      active_tab_id: () => this.state.get().activeTabId,
      tab_model: (tab_id) => this.tab_model(tab_id),
      active_course_id: () => {
        const tab = this.active_tab();
        return tab?.kind === 'module' ? (tab.courseId ?? null) : null;
      },
      show_module: (tab_id, course_id, module_number) => {
        const { tabs, activeTabId } = this.state.get();
        // A job started outside the tabs shows in the active one.
        const id = tabs.some((t) => t.id === tab_id) ? tab_id : activeTabId;
        const target: TabTarget = { kind: 'module', courseId: course_id, moduleNumber: module_number };
        this.retarget((t) => t.id === id && !same_tab_target(t, target), () => target);
      },
      leave_course: (course_id) =>
        this.retarget((t) => t.kind === 'module' && t.courseId === course_id, () => ({ kind: 'new-topic' })),
      leave_module: (course_id, module_number, fallback) =>
        this.retarget(
          (t) => t.kind === 'module' && t.courseId === course_id && t.moduleNumber === module_number,
          () => (fallback === null ? { kind: 'new-topic' } : { kind: 'module', courseId: course_id, moduleNumber: fallback }),
        ),
    };
  }
}

interface ButtonEvent {
  button: number;
  preventDefault(): void;
}

/**
 * The mouse on a library entry: a primary click navigates the current tab (or runs the entry's
 * own action), a middle click opens the target in a new tab; the web view's own middle-click
 * action is suppressed on press and click.
 */
export function library_link_handlers(frame: LearningFrame, target: TabTarget, own_action?: () => void) {
  return {
    onMouseDown: (event: ButtonEvent): void => {
      if (event.button === 1) event.preventDefault();
    },
    onClick: (event: ButtonEvent): void => {
      if (event.button !== 0) return;
      if (own_action) own_action();
      else frame.navigate_current_tab(target);
    },
    onAuxClick: (event: ButtonEvent): void => {
      if (event.button !== 1) return;
      event.preventDefault();
      frame.open_in_new_tab(target);
    },
  };
}

/** Escape closes the frame's dialogs; the caller removes the listener with the result. */
export function close_on_escape(frame: LearningFrame): () => void {
  const on_key = (event: KeyboardEvent): void => {
    if (event.key === 'Escape') frame.close_all();
  };
  window.addEventListener('keydown', on_key);
  return () => window.removeEventListener('keydown', on_key);
}
