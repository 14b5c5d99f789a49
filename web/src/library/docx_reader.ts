// The DOCX-to-HTML reader, loaded on first use. Its own self-contained browser bundle: the same
// code in the web view and in tests.
type Mammoth = typeof import('mammoth');
let mammoth: Promise<Mammoth> | null = null;

export const load_mammoth = (): Promise<Mammoth> =>
  (mammoth ??= import('mammoth/mammoth.browser.js').then((lib) => ((lib as { default?: Mammoth }).default ?? lib) as Mammoth));
