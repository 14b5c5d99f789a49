// A page for the browser tests: the reference-manual reader (pdf.js with its worker) driven
// from the test through `window.manualsHarness`. Built on its own
// (tests/browser/manual_text.spec.mjs); no part of the program.

import { extractPdfPages } from '../manuals';

const harness = {
  /** Each page's text as the manual import stores it. */
  pages: (bytes: number[]): Promise<string[]> => extractPdfPages(new Blob([new Uint8Array(bytes)], { type: 'application/pdf' })),
};

Object.assign(window, { manualsHarness: harness });
