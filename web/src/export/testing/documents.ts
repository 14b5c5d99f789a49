// Export documents that show the builders' edge cases, shared by the reader tests, the
// benchmark and the real-window test.
import type { ExportBlock, LessonExportDocument } from '../document';

export function export_document(fields: Partial<LessonExportDocument> = {}): LessonExportDocument {
  return { title: 'Tides', sections: [], tables: [], keyTerms: [], checkpoints: [], qaPairs: [], ...fields };
}

export const paragraphs = (count: number, label = 'Filler paragraph'): ExportBlock[] =>
  Array.from({ length: count }, (_, i) => ({ type: 'paragraph', text: `${label} ${i + 1}.` }));

const CONTROL_CHARACTERS = 'form\ffeed back\bspace';

/** Every script, symbol and size that has broken an office file. */
export function worst_case_document(): LessonExportDocument {
  const title = 'Tides & <moon> "quotes" \'apostrophes\' \f Привет 中文 عربى 😀 ∑ √ ≤';
  const longTitle = `Module 1: ${'M'.repeat(40)}`;
  const table: ExportBlock = { type: 'table', headers: ['Term', 'Мера', '量'], rows: [['a & b', '', '😀'], ['x < y', CONTROL_CHARACTERS, 'z']] };
  return export_document({
    title,
    subtitle: `Sub ${CONTROL_CHARACTERS} \uD800 lone surrogate`,
    sections: [
      {
        title: longTitle,
        blocks: [
          { type: 'heading', level: 2, text: 'Привет мир — 中文标题 — عنوان' },
          { type: 'paragraph', text: `Maths ∫ ∞ ≠ ≈ → ← α β ${CONTROL_CHARACTERS} 😀` },
          { type: 'paragraph', text: `${'word '.repeat(7999)}words` }, // 40,000 characters
          { type: 'quote', text: '"Quoted" <b>not bold</b> & more' },
          { type: 'list', ordered: true, items: ['one\n    – nested', `two ${CONTROL_CHARACTERS}`] },
          table,
          { type: 'code', language: 'c++', source: 'int main() {\n\treturn 0; // ünïcode 中\f\n}' },
          { type: 'image', caption: 'A figure with no picture' },
        ],
      },
      { title: '', blocks: [{ type: 'paragraph', text: 'An untitled section.' }] },
    ],
    tables: [
      { title: longTitle, headers: ['Term', 'Мера', '量'], rows: [['a & b', '', '😀'], ['x < y', CONTROL_CHARACTERS, 'z']] },
      { title: longTitle.toUpperCase(), headers: [], rows: [['header-less']] },
    ],
    keyTerms: [{ term: 'Tide\f', definition: 'Rise & fall <of> the sea 😀' }],
    sources: [{ title: 'NOAA & co', url: 'https://x.org/?a=1&b=2', note: 'n', publisher: 'NOAA', license: 'CC BY' }],
    checkpoints: [{ question: 'Why < two?', answer: 'Pull & \b push', options: ['a'] }],
    qaPairs: [{ question: 'q', answer: 'a' }],
  });
}
