import { describe, expect, it } from 'vitest';
import { markdownHeadings, normaliseHeading, outputKindForFile, replaceSection, revisedBaseName, revisedFileName } from './document_sections';

const DOC = ['# Report', '', 'Intro.', '', '## 2. Methods', '', 'Old methods.', '', '### Tools', '', 'Old tools.', '', '## Results', '', 'Numbers.'].join('\n');

describe('file names', () => {
  it.each([
    ['paper.pdf', 'pdf'],
    ['notes.MD', 'text'],
    ['notes.markdown', 'text'],
    ['a.txt', 'text'],
    ['Essay.docx', 'docx'],
    ['no-extension', 'docx'],
  ])('%s is revised as %s', (name, kind) => {
    expect(outputKindForFile(name)).toBe(kind);
  });

  it.each([
    ['Essay.docx', undefined, 'Essay (revised).docx'],
    ['Essay (revised 2).docx', undefined, 'Essay (revised).docx'],
    ['Essay (Revised).docx', undefined, 'Essay (revised).docx'],
    ['notes.txt', undefined, 'notes (revised).md'],
    ['.notes', undefined, '.notes (revised).docx'],
    ['.docx', 'pdf', '.docx (revised).pdf'],
    [' (revised).pdf', undefined, 'document (revised).pdf'],
  ] as const)('%s becomes its revised copy', (name, kind, expected) => {
    expect(revisedFileName(name, kind)).toBe(expected);
  });

  it.each([
    ['Essay (REVISED 12).docx', 'Essay'],
    ['Report (revised) (revised).pdf', 'Report (revised)'],
    ['(revised).md', ''],
  ])('%s has the base name %j', (name, base) => {
    expect(revisedBaseName(name)).toBe(base);
  });
});

describe('headings', () => {
  it('normalises a heading to letters and digits of any script', () => {
    expect(normaliseHeading('**2. Méthodes** — `Übersicht` ###')).toBe('2 méthodes übersicht');
  });

  it('skips headings inside fenced code and drops closing marks', () => {
    expect(markdownHeadings('# One ##\n```\n# not a heading\n```\n####### seven\n###### Six\r\n#nospace')).toEqual([
      { line: 0, level: 1, text: 'One' },
      { line: 5, level: 6, text: 'Six' },
    ]);
  });

  it.each([
    ['## Intro to C#', 'Intro to C#'],
    ['## Intro to C# ##  ', 'Intro to C#'],
    ['### Notes\t#', 'Notes'],
    [' # Indented', null],
    ['## ##', null],
  ])('reads %j as the heading %j', (line, text) => {
    expect(markdownHeadings(line).map((h) => h.text)).toEqual(text === null ? [] : [text]);
  });
});

describe('replaceSection', () => {
  it.each([
    ['the whole document by "*"', '*', 'New.', 'New.'],
    ['the whole document by "Everything"', 'Everything', '  New.  ', 'New.'],
    // "2 methods" and "methods" differ, but their space-free forms contain one another.
    [
      'a section named by part of its heading, keeping the heading and swallowing subsections',
      'Methods',
      'New methods.',
      '# Report\n\nIntro.\n\n## 2. Methods\n\nNew methods.\n\n## Results\n\nNumbers.',
    ],
    [
      'a section whose replacement brings its own heading',
      'results',
      '## Findings\nAll new.',
      '# Report\n\nIntro.\n\n## 2. Methods\n\nOld methods.\n\n### Tools\n\nOld tools.\n\n## Findings\nAll new.',
    ],
    ['the top section, which runs to the end', 'Report', 'Short.', '# Report\n\nShort.'],
    [
      'a section up to a following level-1 heading',
      'Results',
      'None.',
      '# Report\n\nIntro.\n\n## 2. Methods\n\nOld methods.\n\n### Tools\n\nOld tools.\n\n## Results\n\nNone.\n\n# Appendix\n\nA.',
      `${DOC}\n\n# Appendix\n\nA.`,
    ],

  ])('replaces %s', (_name, section, replacement, expected, document = DOC) => {
    expect(replaceSection(document, section, replacement)).toEqual({ ok: true, markdown: expected });
  });

  it.each([
    ['\r\n', DOC.replace(/\n/g, '\r\n')],
    ['a lone \r', DOC.replace(/\n/g, '\r')],
  ])('reads %j as a line end', (_name, text) => {
    expect(replaceSection(text, 'Tools', 'New tools.')).toEqual({
      ok: true,
      markdown: DOC.replace('Old tools.', 'New tools.'),
    });
  });

  it.each([
    ['an empty name', ' ** ', 'No section was named.'],
    [
      'a two-character name that matches no heading',
      'Me',
      'There is no section called "Me" — the document\'s sections are "Report", "2. Methods", "Tools", "Results".',
    ],
  ])('refuses %s', (_name, section, reason) => {
    expect(replaceSection(DOC, section, 'x')).toEqual({ ok: false, reason });
  });

  it('names the untrimmed section when the document has no headings', () => {
    expect(replaceSection('Just text.\n```\n# code\n```', ' Intro ', 'x')).toEqual({
      ok: false,
      reason: 'The document has no headings, so " Intro " could not be found; ask for the whole document instead.',
    });
  });
});
