// The window's one generation engine, wired to the page's generation calls, its learning
// workspace and its settings. The learning window's frame starts it and hands it its tabs;
// until it does, the engine works on one tab that shows what the workspace's active course
// and module are.

import { go_to_target, start_new_topic } from '../model/navigation';
import { mark_job_running, update_workspace, workspace_session } from '../model/workspace_store';
import { GenerationEngine, type EngineViews } from './engine';
import { cancel_native_generation, request_module_content, stream_generation } from './generation_calls';
import { page_library_services } from './library_services';
import { current_provider_settings, on_provider_settings_change } from './provider_settings';
import { run_tool_calls } from './tool_calls';

export const WORKSPACE_TAB_ID = 'workspace';

/** One tab that is the workspace's own active course and module, on the default model. */
export const workspace_views: EngineViews = {
  active_tab_id: () => WORKSPACE_TAB_ID,
  tab_model: () => current_provider_settings().defaultModel,
  active_course_id: () => workspace_session.record.get().activeCourseId,
  show_module: (_tab, course_id, module_number) =>
    void update_workspace((ws) => go_to_target(ws, { kind: 'module', courseId: course_id, moduleNumber: module_number })),
  leave_course: (course_id) =>
    void update_workspace((ws) =>
      ws.activeCourseId === course_id ? { ...start_new_topic(ws), activeCourseId: null } : ws,
    ),
  leave_module: (course_id, module_number, fallback) =>
    void update_workspace((ws) => {
      if (ws.activeCourseId !== course_id || ws.currentModule !== module_number) return ws;
      return fallback === null
        ? start_new_topic(ws)
        : go_to_target(ws, { kind: 'module', courseId: course_id, moduleNumber: fallback });
    }),
};

let views: EngineViews = workspace_views;

/** The learning window's frame gives the engine its tabs here. */
export function set_engine_views(next: EngineViews): void {
  views = next;
}

export const generation_engine = new GenerationEngine({
  calls: { stream_generation, request_module_content, cancel_native_generation },
  library: page_library_services,
  workspace: {
    get: () => workspace_session.record.get(),
    update: update_workspace,
    subscribe: (listener) => workspace_session.record.subscribe(listener),
    mark_job_running,
  },
  views: {
    active_tab_id: () => views.active_tab_id(),
    tab_model: (tab_id) => views.tab_model(tab_id),
    active_course_id: () => views.active_course_id(),
    show_module: (tab_id, course_id, module_number) => views.show_module(tab_id, course_id, module_number),
    leave_course: (course_id) => views.leave_course(course_id),
    leave_module: (course_id, module_number, fallback) => views.leave_module(course_id, module_number, fallback),
  },
  settings: current_provider_settings,
  on_settings_change: (listener) => on_provider_settings_change(() => listener()),
  run_tool_calls: (text, context) => run_tool_calls(text, context),
});
