// Under --automation only: browser tests mount the library sidebar and the Learn New Topic page
// through window.__TESSELLON_MAIN_VIEWS__, either on data they give (the sidebar's actions are
// recorded instead of run) or wired to this window's workspace, engine, settings and a tab
// frame of its own, the way the learning window wires them. A normal start never loads this.

import { useState, useSyncExternalStore } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { LearningFrame, type FrameState } from '../../app/learning_frame';
import { active_tab, new_topic_tab } from '../../app/tabs';
import { new_general_chat, toggle_course_expanded } from '../../app/workspace/navigation';
import { update_workspace, use_workspace, workspace_session } from '../../app/workspace/store';
import { fetch_model_list } from '../../generation/models';
import { generation_engine, set_engine_views } from '../../generation/page_engine';
import { use_learning_presets } from '../../generation/prompts/presets_store';
import {
  current_provider_settings,
  current_visual_preferences,
  save_page_provider_settings,
  set_default_model,
  set_visual_preference,
  use_provider_settings,
  use_visual_preferences,
} from '../../generation/provider_settings';
import { ConversationView, type ConversationActions } from '../ConversationView';
import type { ShownItem } from '../conversation_state';
import { LearnNewTopic } from '../LearnNewTopic';
import { LibrarySidebar, type LibrarySidebarProps, type SidebarActions } from '../LibrarySidebar';
import { start_topic, type TemplateChoice } from '../new_topic';

export type SidebarFixtureProps = Omit<LibrarySidebarProps, 'actions' | 'settingsDialog'>;
type Call = [string, ...unknown[]];

const SIDEBAR_ACTIONS: ReadonlyArray<keyof SidebarActions> = [
  'toggle_settings',
  'set_auto_hide',
  'choose_model',
  'follow_default',
  'refresh_models',
  'show_both_models',
  'start_new_topic',
  'start_new_chat',
  'set_library_tab',
  'toggle_course',
  'open_in_current_tab',
  'open_in_new_tab',
  'generate_module_lesson',
  'close_album_viewer',
  'open_workspace_window',
  'open_study_window',
  'open_study_cards',
];

let root: Root | null = null;
let props: SidebarFixtureProps | null = null;
let frame: LearningFrame | null = null;
const calls: Call[] = [];

const record =
  (name: string) =>
  (...args: unknown[]): void =>
    void calls.push([name, ...args.filter((a) => !(a instanceof Event) && !(typeof a === 'object' && a !== null && 'nativeEvent' in a))]);

function container(): Root {
  if (root) return root;
  const el = document.createElement('div');
  el.id = 'main-views-fixture';
  el.style.cssText = 'position:fixed;inset:0;display:flex;z-index:1000';
  document.body.append(el);
  root = createRoot(el);
  return root;
}

// ---- the sidebar on given data ----

function render_sidebar(): void {
  if (!props) return;
  const current = props;
  const change = (next: Partial<SidebarFixtureProps>): void => {
    props = { ...current, ...next };
    render_sidebar();
  };
  const recorded = Object.fromEntries(SIDEBAR_ACTIONS.map((name) => [name, record(name)])) as unknown as SidebarActions;
  // What the window would do with the sidebar's own settings, so the sidebar can be driven.
  const actions: SidebarActions = {
    ...recorded,
    set_auto_hide: (value) => {
      recorded.set_auto_hide(value);
      change({ autoHide: value });
    },
    set_library_tab: (tab) => {
      recorded.set_library_tab(tab);
      change({ workspace: { ...current.workspace, libraryTab: tab } });
    },
  };
  container().render(
    <div className="app-shell">
      <LibrarySidebar {...current} actions={actions} />
      <main className="chat-workspace" data-testid="stage">
        Stage
      </main>
    </div>,
  );
}

// ---- the sidebar and the stage wired to the window ----

function create_frame(): LearningFrame {
  const tab = new_topic_tab();
  return new LearningFrame(
    {
      window_id: 'main-views-fixture',
      workspace: { get: () => workspace_session.record.get(), update: update_workspace },
      engine: generation_engine,
      list_models: fetch_model_list,
      default_model: () => current_provider_settings().defaultModel,
      registry: { upsert: () => {}, remove: () => {} },
      windows: {
        bounds: async () => ({ x: 0, y: 0, width: 980, height: 720 }),
        open_tab_window: async () => {},
        close_current_window: async () => {},
        open_workspace_window: async () => {},
        open_study_window: async () => {},
      },
      mark_closing: () => {},
      visual: {
        auto_hide_sidebar: () => current_visual_preferences().autoHideSidebar,
        set_auto_hide_sidebar: (value) => void set_visual_preference('autoHideSidebar', value).catch(() => {}),
      },
    },
    { tabs: [tab], activeTabId: tab.id },
  );
}

const NO_OP_CONVERSATION: Omit<ConversationActions, 'submit'> = {
  generate_module_lesson: record('generate_module_lesson'),
  pause_course_writing: record('pause_course_writing'),
  resume_course_writing: record('resume_course_writing'),
  open_in_current_tab: record('open_in_current_tab'),
  show_tab: record('show_tab'),
  open_cancel_dialog: record('open_cancel_dialog'),
  proceed_with_cloud_model: record('proceed_with_cloud_model'),
  clear_cloud_offer: () => {},
  set_web_research_mode: record('set_web_research_mode'),
  continue_answer: record('continue_answer'),
  pass_and_extend_module: record('pass_and_extend_module'),
  ask_about_missed_questions: record('ask_about_missed_questions'),
};

function WiredViews({ frame: f }: { frame: LearningFrame }) {
  const state: FrameState = useSyncExternalStore(
    (notify) => f.state.subscribe(notify),
    () => f.state.get(),
  );
  const ws = use_workspace();
  const visual = use_visual_preferences();
  const settings = use_provider_settings();
  const [presets, set_presets] = use_learning_presets();
  const [template, set_template] = useState<TemplateChoice>('auto');
  const [text, set_text] = useState('');
  const jobs = useSyncExternalStore(
    (notify) => generation_engine.running.subscribe(notify),
    () => generation_engine.running.get(),
  );
  const tab = active_tab(state);
  const model = f.effective_model();

  const course = tab?.kind === 'module' ? (ws.courses.find((c) => c.id === tab.courseId) ?? null) : null;
  const chat = tab?.kind === 'chat' ? (ws.generalChats.find((c) => c.id === tab.chatId) ?? null) : null;
  const shown: ShownItem = {
    view: tab?.kind === 'module' ? 'curriculum' : tab?.kind === 'chat' ? 'general' : 'new-topic',
    course,
    moduleNumber: tab?.kind === 'module' ? (tab.moduleNumber ?? null) : null,
    chat,
    activeTabId: state.activeTabId,
  };

  const sidebar_actions: SidebarActions = {
    toggle_settings: () => (f.get().settingsOpen ? f.close_settings() : f.open_settings()),
    set_auto_hide: (value) => void set_visual_preference('autoHideSidebar', value).catch(() => {}),
    choose_model: (id) => {
      f.choose_model(id);
      void set_default_model(id);
    },
    follow_default: record('follow_default'),
    refresh_models: () => void f.reload_models(),
    show_both_models: () =>
      void save_page_provider_settings({ ...current_provider_settings(), mode: 'auto' })
        .then(() => f.reload_models())
        .catch(() => {}),
    start_new_topic: () => {
      set_text('');
      f.open_target_in_tab({ kind: 'new-topic' }, true);
    },
    start_new_chat: () => {
      set_text('');
      const { workspace, chat: created } = new_general_chat(workspace_session.record.get());
      update_workspace(() => workspace);
      f.open_target_in_tab({ kind: 'chat', chatId: created.id });
    },
    set_library_tab: (tab_id) => void update_workspace((w) => (w.libraryTab === tab_id ? w : { ...w, libraryTab: tab_id })),
    toggle_course: (id) => void update_workspace((w) => toggle_course_expanded(w, id)),
    open_in_current_tab: (target) => f.navigate_current_tab(target),
    open_in_new_tab: (target) => f.open_in_new_tab(target),
    generate_module_lesson: (topic, n, course_id, { rebuild }) =>
      void generation_engine.generate_module_lesson(topic, n, course_id, { tabId: f.get().activeTabId, rebuild }),
    close_album_viewer: record('close_album_viewer'),
    open_workspace_window: record('open_workspace_window'),
    open_study_window: record('open_study_window'),
    open_study_cards: record('open_study_cards'),
  };

  return (
    <div className="app-shell">
      <LibrarySidebar
        workspace={ws}
        models={state.models}
        selectedModel={state.selectedModel}
        tabModel={tab?.modelId}
        hasActiveTab={tab !== undefined}
        modelError={state.modelMessage}
        providerMode={settings.mode}
        jobs={jobs}
        autoHide={visual.autoHideSidebar}
        overlayOpen={false}
        settingsOpen={state.settingsOpen}
        actions={sidebar_actions}
      />
      <div className="chat-workspace" data-testid="stage">
        <ConversationView
          shown={shown}
          composerText={text}
          onComposerText={set_text}
          model={model}
          models={state.models}
          jobs={jobs}
          localJobRunning={!generation_engine.model_is_free('')}
          background={[]}
          courses={ws.courses}
          chats={ws.generalChats}
          tabs={[]}
          cloudOffer={null}
          stats={null}
          teacher={ws.teacher}
          theme="dark"
          webResearch={settings.webResearch}
          newTopicPage={<LearnNewTopic topic={text} template={template} onTemplate={set_template} presets={presets} onPresets={set_presets} />}
          actions={{
            ...NO_OP_CONVERSATION,
            submit: (topic) => {
              if (shown.view === 'new-topic' && start_topic(topic, { tabId: state.activeTabId, presets, template }, generation_engine)) set_text('');
            },
          }}
        />
      </div>
    </div>
  );
}

export function install_main_views_fixture(): void {
  const api = Object.freeze({
    mount_sidebar: (next: SidebarFixtureProps): void => {
      props = next;
      render_sidebar();
    },
    /** Shallow-merges into the mounted sidebar's props. */
    update: (change: Partial<SidebarFixtureProps>): void => {
      if (!props) return;
      props = { ...props, ...change };
      render_sidebar();
    },
    /** The sidebar and a new-topic tab's stage on this window's workspace, engine and settings. */
    mount_wired: (): void => {
      props = null;
      frame = create_frame();
      set_engine_views(frame.engine_views());
      void frame.reload_models();
      container().render(<WiredViews frame={frame} />);
    },
    frame_state: (): FrameState | null => frame?.get() ?? null,
    workspace: () => workspace_session.record.get(),
    calls: (): Call[] => calls.slice(),
  });
  Object.defineProperty(window, '__TESSELLON_MAIN_VIEWS__', { value: api, configurable: false, writable: false });
}
