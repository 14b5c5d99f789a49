/**
 * The learning app's frame, the root of every "main"-mode window (the main window and each
 * pop-out tab window): it starts the window (tabs, theme, the registry, the workspace, the
 * model list, the generation engine), keeps its tabs and draws the tab strip, and settles the
 * window when its page goes. The window's view arrives as children and places the tab strip.
 */
import { useEffect, useMemo, useRef, useSyncExternalStore, type ReactNode } from 'react';
import { on_generation_stats } from '../generation/generation_calls';
import { listen } from '../host';
import { fetch_model_list } from '../generation/models';
import { generation_engine, set_engine_views, workspace_views } from '../generation/page_engine';
import {
  current_provider_settings,
  current_visual_preferences,
  load_onboarding_state,
  on_provider_settings_change,
  save_onboarding_state,
  set_visual_preference,
} from '../generation/provider_settings';
import { close_on_escape, LearningFrame as Frame, OPEN_SURFACE_EDITOR_EVENT, type FrameState } from './learning_frame';
import { continue_on_launch, current_reading_prefs, set_reading_pref, type ReadingPrefs } from '../learning/reading_prefs';
import { listen_tab_taken } from './tab_drag';
import { initial_tabs_for_window, tab_title } from './tabs';
import { TabStrip } from './TabStrip';
import { use_window_theme } from './theme';
import { current_window_id, start_param } from '../model/window_mode';
import { start_main_window, use_window_memory, type WindowMemory } from './window_memory';
import {
  close_current_window,
  current_window_bounds,
  on_own_window_closing,
  open_study_window,
  open_tab_window,
  open_workspace_window,
  OPEN_PROJECT_EVENT,
  OPENED_FOR_TAB_PARAM,
} from './window_ops';
import { find_window_record, read_window_registry, remove_window_record, upsert_window_record } from './window_registry';
import { follow_workspace_resets, read_local_workspace, start_workspace, stop_workspace, update_workspace, use_workspace, workspace_session } from '../model/workspace_store';

/** The tabs this window starts with, read once per page. */
function first_tabs(window_id: string): Pick<FrameState, 'tabs' | 'activeTabId'> {
  const registry = read_window_registry();
  return initial_tabs_for_window({
    window_id,
    record: find_window_record(window_id),
    remember_windows: registry.rememberWindows,
    continue_on_launch: continue_on_launch(),
    opened_for_tab: start_param(OPENED_FOR_TAB_PARAM) === 'tab',
    workspace: read_local_workspace(),
  });
}

function create_frame(window_id: string, memory: { current: WindowMemory | null }): Frame {
  return new Frame(
    {
      window_id,
      workspace: { get: () => workspace_session.record.get(), update: update_workspace },
      engine: generation_engine,
      list_models: fetch_model_list,
      default_model: () => current_provider_settings().defaultModel,
      registry: { upsert: (record) => void upsert_window_record(record), remove: (id) => void remove_window_record(id) },
      windows: {
        bounds: current_window_bounds,
        open_tab_window,
        close_current_window,
        open_workspace_window: () => open_workspace_window(),
        open_study_window,
      },
      mark_closing: () => memory.current?.mark_closing(),
      visual: {
        auto_hide_sidebar: () => current_visual_preferences().autoHideSidebar,
        set_auto_hide_sidebar: (value) => void set_visual_preference('autoHideSidebar', value).catch(() => {}),
      },
      reading: {
        current: current_reading_prefs,
        set: (key, value) => void set_reading_pref(key, value as ReadingPrefs[typeof key]).catch(() => {}),
      },
    },
    first_tabs(window_id),
  );
}

export function use_frame_state(frame: Frame): FrameState {
  return useSyncExternalStore(
    (notify) => frame.state.subscribe(notify),
    () => frame.state.get(),
  );
}

/** What the frame hands the window's view: the tab strip, to be placed above the stage. */
export interface FrameSlots {
  tabStrip: ReactNode;
}

export function LearningFrame({ children }: { children?: (frame: Frame, state: FrameState, slots: FrameSlots) => ReactNode }) {
  use_window_theme();
  const window_id = current_window_id();
  const memory_ref = useRef<WindowMemory | null>(null);
  const frame = useMemo(() => create_frame(window_id, memory_ref), [window_id]);
  const state = use_frame_state(frame);
  const ws = use_workspace();
  memory_ref.current = use_window_memory(window_id, state.tabs, state.activeTabId);

  // Window start: the active tab's view, the registry (main window), the workspace's start-up
  // load (after which the view is shown again from the loaded record), the engine, the models.
  useEffect(() => {
    frame.show_tab_target(frame.active_tab());
    if (window_id === 'main') start_main_window();
    let live = true;
    void start_workspace().then(async (loaded) => {
      if (!live) return;
      frame.show_tab_target(frame.active_tab());
      frame.workspace_loaded(loaded.studentName);
      const onboarding = await load_onboarding_state().catch(() => null);
      if (live && onboarding && !onboarding.present && loaded.studentName.trim() !== '') {
        await save_onboarding_state({ completed: true, path: null, tourSeen: true }).catch(() => {});
      }
    });
    set_engine_views(frame.engine_views());
    const stop_engine = generation_engine.start();
    void frame.reload_models();
    const off_settings = on_provider_settings_change(() => void frame.reload_models());
    const off_stats = on_generation_stats((stats) => frame.set_stats(stats));
    const off_taken = listen_tab_taken(window_id, (tab_id) => frame.tab_taken(tab_id));
    const off_escape = close_on_escape(frame);
    const off_resets = follow_workspace_resets();
    const open_surface_editor = (): void => frame.open_surface_editor();
    window.addEventListener(OPEN_SURFACE_EDITOR_EVENT, open_surface_editor);
    let off_project: (() => void) | null = null;
    void listen(OPEN_PROJECT_EVENT, () => frame.project_opened()).then(
      (off) => (live ? (off_project = off) : off()),
      () => {},
    );
    // Only this window's own generations stop with it; other windows' streams run on.
    const cancel_own = (): void => generation_engine.cancel_own_streams();
    window.addEventListener('pagehide', cancel_own);
    const off_closing = on_own_window_closing(cancel_own);
    return () => {
      live = false;
      stop_workspace();
      stop_engine();
      set_engine_views(workspace_views);
      off_settings();
      off_stats();
      off_taken();
      off_escape();
      off_resets();
      window.removeEventListener(OPEN_SURFACE_EDITOR_EVENT, open_surface_editor);
      off_project?.();
      window.removeEventListener('pagehide', cancel_own);
      off_closing();
    };
  }, [frame, window_id]);

  const busy_tab = useSyncExternalStore(
    (notify) => generation_engine.running.subscribe(notify),
    () => generation_engine.running.get().find((job) => job.tabId !== state.activeTabId && state.tabs.some((t) => t.id === job.tabId))?.tabId ?? null,
  );

  const tab_strip = (
    <TabStrip
      windowId={window_id}
      tabs={state.tabs}
      activeTabId={state.activeTabId}
      busyTabId={busy_tab}
      titleFor={(tab) => tab_title(tab, ws)}
      onSelect={(id) => frame.select_tab(id)}
      onClose={(id) => frame.close_tab(id)}
      onPin={(id) => frame.toggle_tab_pin(id)}
      onReorder={(from, to) => frame.move_tab(from, to)}
      onNewTab={() => frame.open_new_topic_tab()}
      onDetach={(tab, x, y) => void frame.detach_tab(tab, x, y)}
      onReceiveTab={(tab, index) => frame.receive_tab(tab, index)}
    />
  );
  if (children) return <>{children(frame, state, { tabStrip: tab_strip })}</>;
  return (
    <div className="app-shell">
      <div className="chat-workspace">{tab_strip}</div>
    </div>
  );
}
