// The page's test entry: under --automation only, end-to-end tests reach the generation engine,
// the window's learning workspace, its dismissed notices and the export builders through
// window.__TESSELLON_TEST__.
// A normal start never loads this module.

import { to_export_document } from '../export/course_document';
import type { LessonExportDocument } from '../export/document';
import { build_export_file } from '../export/build_file';
import { save_natively_or_download } from '../export/delivery';
import { build_in_worker, main_thread_build_count, resolve_export_pictures } from '../export/pipeline';
import type { Course, LearningWorkspace } from '../model/workspace';
import { start_workspace, update_workspace, workspace_session } from '../model/workspace_store';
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
    /** Saves the window's pending workspace change now and waits for the native store's answer. */
    flush_workspace: (): Promise<void> => workspace_session.flush(),
    on_workspace: (listener: (ws: LearningWorkspace) => void): (() => void) => workspace_session.record.subscribe(listener),
    /** Changes the window's workspace as the learning app does; it is saved like any change. */
    update_workspace: (change: (ws: LearningWorkspace) => LearningWorkspace): LearningWorkspace => update_workspace(change),
    /** The dismissed notices, once this window has read them. */
    dismissed_notices: (): Promise<string[]> => load_dismissed_notices(),
    /** How many Word, Excel or PowerPoint files this window built on its own thread instead of a worker. */
    export_main_thread_builds: (): number => main_thread_build_count(),
    /** The export pipeline's steps, for the benchmark that times them in the real web view. */
    export_steps: Object.freeze({ to_export_document, resolve_export_pictures, build_in_worker, build_export_file, save_natively_or_download }),
    /** The four document files of a course or document, built in this window, as byte lists. */
    export_documents: async (value: Course | LessonExportDocument): Promise<Record<'pdf' | 'docx' | 'pptx' | 'xlsx', number[]>> => {
      const document = to_export_document(value);
      const [{ build_pdf }, { build_word }, { build_slides }, { build_workbook }] = await Promise.all([
        import('../export/pdf'),
        import('../export/word'),
        import('../export/slides'),
        import('../export/workbook'),
      ]);
      const [pdf, docx, pptx, xlsx] = await Promise.all([build_pdf, build_word, build_slides, build_workbook].map((build) => build(document)));
      return { pdf: Array.from(pdf), docx: Array.from(docx), pptx: Array.from(pptx), xlsx: Array.from(xlsx) };
    },
  });
  Object.defineProperty(window, '__TESSELLON_TEST__', { value: entry, configurable: false, writable: false });
}
