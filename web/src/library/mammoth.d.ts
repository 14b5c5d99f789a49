// The DOCX-to-HTML reader's self-contained browser bundle has the package's own interface.
declare module 'mammoth/mammoth.browser.js' {
  const mammoth: typeof import('mammoth');
  export default mammoth;
}
