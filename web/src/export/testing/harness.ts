// A page for the browser tests: the real export pipeline with its module worker, driven from
// the test through `window.exportHarness`. Built on its own (tests/browser/export.spec.mjs);
// no part of the program.

import { renderMermaidForPrint } from '../../learning/mermaid_render';
import { download_blob } from '../delivery';
import type { LessonExportDocument } from '../document';
import { provide_export_helpers } from '../export_helpers';
import { export_lesson, main_thread_build_count } from '../pipeline';

provide_export_helpers({ render_mermaid_for_print: renderMermaidForPrint });

const harness = {
  /** The built file's bytes, neither saved nor shared. */
  build: async (kind: 'word' | 'excel' | 'pptx' | 'pdf', document: LessonExportDocument): Promise<number[]> => {
    const result = await export_lesson(kind, document, { download: false });
    return Array.from(new Uint8Array(await result.blob.arrayBuffer()));
  },
  main_thread_builds: main_thread_build_count,
  download: (text: string, name: string) => download_blob(new Blob([text], { type: 'text/plain' }), name),
};

Object.assign(window, { exportHarness: harness });
