// Revising a Markdown document one named section at a time: finding a section by its
// heading, splicing new text in, and naming the revised copy of a file. Pure; nothing throws.

export interface Heading {
  /** Zero-based line index in the document. */
  line: number;
  level: number;
  text: string;
}

export type Revision = { ok: true; markdown: string } | { ok: false; reason: string };

export type OutputKind = 'pdf' | 'text' | 'docx';

// "\r\n" and a lone "\r" both end a line.
const toLineFeeds = (text: string): string => text.replace(/\r\n?/g, '\n');

const extensionOf = (name: string): string => {
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
};

export function outputKindForFile(fileName: string): OutputKind {
  const extension = extensionOf(fileName);
  if (extension === 'pdf') return 'pdf';
  if (extension === 'md' || extension === 'markdown' || extension === 'txt') return 'text';
  return 'docx';
}

const KIND_EXTENSIONS: Record<OutputKind, string> = { pdf: 'pdf', text: 'md', docx: 'docx' };

/** A file's name without its extension and without a trailing "(revised)" or "(revised 2)"; may be empty. */
export function revisedBaseName(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  // A name whose only full stop is its first character (".notes") has no extension.
  const stem = dot > 0 ? fileName.slice(0, dot) : fileName;
  return stem.replace(/\s*\(revised(?: \d+)?\)\s*$/i, '').trim();
}

export function revisedFileName(fileName: string, kind: OutputKind = outputKindForFile(fileName)): string {
  return `${revisedBaseName(fileName) || 'document'} (revised).${KIND_EXTENSIONS[kind]}`;
}

export function normaliseHeading(text: string): string {
  return text
    .toLowerCase()
    .replace(/[*_`#]+/g, '')
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
}

const HEADING_LINE = /^(#{1,6})\s+(.*)$/;
const STARTS_WITH_HEADING = /^#{1,6}\s/;

function headingsOfLines(lines: readonly string[]): Heading[] {
  const headings: Heading[] = [];
  let inFence = false;
  lines.forEach((line, index) => {
    if (line.trim().startsWith('```')) {
      inFence = !inFence;
      return;
    }
    if (inFence) return;
    const m = HEADING_LINE.exec(line);
    if (!m) return;
    // A closing run of "#" stands apart from the text: "C#" keeps its sign, "Notes ##" loses the run.
    const text = m[2].replace(/(?:^|\s+)#+\s*$/, '').trim();
    if (text) headings.push({ line: index, level: m[1].length, text });
  });
  return headings;
}

export function markdownHeadings(markdown: string): Heading[] {
  return headingsOfLines(toLineFeeds(markdown).split('\n'));
}

const WHOLE_DOCUMENT = new Set(['*', 'whole document', 'all', 'everything']);
const spaceless = (key: string): string => key.replace(/ /g, '');

function findSection(headings: readonly Heading[], key: string): Heading | undefined {
  const bare = spaceless(key);
  const keyed = headings.map((heading) => ({ heading, key: normaliseHeading(heading.text) }));
  const exact = keyed.find((h) => h.key === key || spaceless(h.key) === bare);
  if (exact) return exact.heading;
  return keyed.find((h) => {
    const other = spaceless(h.key);
    return bare.length > 2 && other.length > 2 && (other.includes(bare) || bare.includes(other));
  })?.heading;
}

/** Replaces the section under the named heading (or the whole document) with new Markdown. */
export function replaceSection(markdown: string, name: string, replacement: string): Revision {
  const text = toLineFeeds(markdown);
  const wanted = toLineFeeds(replacement).trim();
  const trimmedName = name.trim();
  if (WHOLE_DOCUMENT.has(trimmedName.toLowerCase())) return { ok: true, markdown: wanted };
  const key = normaliseHeading(trimmedName);
  if (!key) return { ok: false, reason: 'No section was named.' };

  const lines = text.split('\n');
  const headings = headingsOfLines(lines);
  const section = findSection(headings, key);
  if (!section) {
    if (!headings.length) {
      return {
        ok: false,
        reason: `The document has no headings, so "${name}" could not be found; ask for the whole document instead.`,
      };
    }
    const list = headings.map((h) => `"${h.text}"`).join(', ');
    return { ok: false, reason: `There is no section called "${name}" — the document's sections are ${list}.` };
  }

  const next = headings.find((h) => h.line > section.line && h.level <= section.level);
  const end = next ? next.line : lines.length;
  const newLines = STARTS_WITH_HEADING.test(wanted) ? [wanted] : [lines[section.line], '', wanted];
  const joined = [...lines.slice(0, section.line), ...newLines, '', ...lines.slice(end)].join('\n');
  return { ok: true, markdown: joined.replace(/\n{3,}/g, '\n\n').trim() };
}

/** The name the export family knows it by. */
export const replace_document_section = replaceSection;
