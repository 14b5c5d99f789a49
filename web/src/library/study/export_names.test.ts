import { describe, expect, it } from 'vitest';
import type { StudyNode } from './document';
import { drafting_notice, study_export_file_name } from './export_names';

const words = (n: number, drafted: boolean): StudyNode => ({
  type: 'text',
  text: Array(n).fill('w').join(' ') + ' ',
  ...(drafted ? { marks: [{ type: 'aiDraft', attrs: { at: null, model: '' } }] } : {}),
});
const doc = (own: number, drafted: number): StudyNode => ({
  type: 'doc',
  content: [{ type: 'paragraph', content: [...(own ? [words(own, false)] : []), ...(drafted ? [words(drafted, true)] : [])] }],
});

describe('the drafting notice', () => {
  it.each([
    ['nothing drafted', doc(10, 0), null],
    ['120 of 480', doc(360, 120), 'Written with Tessellon. 120 of 480 words (25%) were drafted by an AI tutor and are marked in the text.'],
    ['grouped counts', doc(1000, 500), 'Written with Tessellon. 500 of 1,500 words (33%) were drafted by an AI tutor and are marked in the text.'],
    ['all drafted', doc(0, 3), 'Written with Tessellon. 3 of 3 words (100%) were drafted by an AI tutor and are marked in the text.'],
  ])('%s', (_name, body, expected) => {
    expect(drafting_notice(body, 'en-US')).toBe(expected);
  });
});

describe('export file names', () => {
  it.each([
    ['Essay: why? "now" <a>|b\\c/d*', 'docx', 'Essay why now abcd.docx'],
    ['', 'docx', 'Document.docx'],
    [' :?* ', 'html', 'Document.html'],
    ['  many   spaces  ', 'docx', 'many spaces.docx'],
    [`${'a'.repeat(59)} b`, 'docx', `${'a'.repeat(59)}.docx`],
    ['é'.repeat(61), 'docx', `${'é'.repeat(60)}.docx`],
  ])('%j', (title, extension, expected) => {
    expect(study_export_file_name(title, extension)).toBe(expected);
  });
});
