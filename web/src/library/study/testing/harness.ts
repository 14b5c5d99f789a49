// A page for the browser tests: the study document's print page and printing, and reading a
// Word file's HTML, driven from the test through `window.studyHarness`. Built on its own
// (tests/browser/study_print.spec.mjs); no part of the program.
import type { StudyNode } from '../document';
import { htmlToDoc } from '../import_docx';
import { print_document, print_html } from '../print_page';
import { sample_essay } from './essay';

const harness = {
  sample_essay,
  print_html,
  html_to_doc: (html: string) => htmlToDoc(html).doc,
  /**
   * Prints through the hidden frame and answers which windows were asked to print: the frame's
   * print is recorded as the frame is added, before the print page is written into it.
   */
  print: async (doc: StudyNode): Promise<{ printed: string[]; frame_title: string; frame_scripts: number; frame_text: string }> => {
    const printed: string[] = [];
    window.print = () => printed.push('window');
    let frame: HTMLIFrameElement | null = null;
    const watch = new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of Array.from(change.addedNodes))
          if (node instanceof HTMLIFrameElement && node.contentWindow) {
            frame = node;
            node.contentWindow.print = () => printed.push('frame');
          }
    });
    watch.observe(document.body, { childList: true });
    await print_document(doc);
    watch.disconnect();
    const inner = (frame as HTMLIFrameElement | null)?.contentDocument;
    return {
      printed,
      frame_title: inner?.title ?? '',
      frame_scripts: inner?.querySelectorAll('script').length ?? -1,
      frame_text: inner?.body.innerText ?? '',
    };
  },
};

Object.assign(window, { studyHarness: harness });
