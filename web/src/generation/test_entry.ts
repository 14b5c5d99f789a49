// The page's test entry: under --automation only, end-to-end tests reach the generation engine,
// the window's learning workspace and its dismissed notices through window.__TESSELLON_TEST__.
// A normal start never loads this module.

import type { LearningWorkspace } from '../app/workspace/model';
import { start_workspace, update_workspace, workspace_session } from '../app/workspace/store';
import { load_dismissed_notices } from './notices';
import { generation_engine } from './page_engine';
import { load_page_provider_settings } from './provider_settings';

declare global {
  interface Window {
    readonly __TESSELLON_AUTOMATION__?: boolean;
  }
}

export function install_test_entry(): void {
  const entry = Object.freeze({
    engine: generation_engine,
    /** Loads the settings and the workspace as the learning window does at start. */
    ready: async (): Promise<void> => {
      await load_page_provider_settings();
      await start_workspace();
    },
    workspace: (): LearningWorkspace => workspace_session.record.get(),
    on_workspace: (listener: (ws: LearningWorkspace) => void): (() => void) => workspace_session.record.subscribe(listener),
    /** Changes the window's workspace as the learning app does; it is saved like any change. */
    update_workspace: (change: (ws: LearningWorkspace) => LearningWorkspace): LearningWorkspace => update_workspace(change),
    /** The dismissed notices, once this window has read them. */
    dismissed_notices: (): Promise<string[]> => load_dismissed_notices(),
  });
  Object.defineProperty(window, '__TESSELLON_TEST__', { value: entry, configurable: false, writable: false });
}
