// Under --automation only: browser tests mount the library sidebar and the Learn New Topic page
// through window.__TESSELLON_MAIN_VIEWS__, either on data they give (the sidebar's actions are
// recorded instead of run) or as the main window's own views on this window's workspace, engine
// and settings with a tab frame of their own. A normal start never loads this.

import { useSyncExternalStore } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MainWindowViews } from '../../app/MainWindow';
import { LearningFrame, type FrameState } from '../../app/learning_frame';
import { new_topic_tab } from '../../app/tabs';
import { update_workspace, workspace_session } from '../../model/workspace_store';
import { normalise_workspace } from '../../model/workspace';
import { fetch_model_list } from '../../generation/models';
import { generation_engine, set_engine_views } from '../../generation/page_engine';
import { current_provider_settings, current_visual_preferences, set_visual_preference } from '../../generation/provider_settings';
import { LibrarySidebar, type LibrarySidebarProps, type SidebarActions } from '../LibrarySidebar';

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

function WiredViews({ frame: f }: { frame: LearningFrame }) {
  const state: FrameState = useSyncExternalStore(
    (notify) => f.state.subscribe(notify),
    () => f.state.get(),
  );
  return <MainWindowViews frame={f} state={state} slots={{ tabStrip: null }} />;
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
    /** Replaces this window's workspace record (read loosely, as a stored one is). */
    replace_workspace: (next: unknown): void => void update_workspace(() => normalise_workspace(next)),
    /** Points the fixture's current tab at a target, as the sidebar would. */
    open_in_current_tab: (target: Parameters<LearningFrame['navigate_current_tab']>[0]): void => frame?.navigate_current_tab(target),
    calls: (): Call[] => calls.slice(),
  });
  Object.defineProperty(window, '__TESSELLON_MAIN_VIEWS__', { value: api, configurable: false, writable: false });
}
