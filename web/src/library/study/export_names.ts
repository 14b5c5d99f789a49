import { study_word_counts, type StudyNode } from './document';

/** The line under an exported document that says how much of it the tutor drafted; null when nothing was. */
export function drafting_notice(doc: StudyNode, locale?: string): string | null {
  const { words, draftedWords } = study_word_counts(doc);
  if (draftedWords === 0) return null;
  const p = Math.round((draftedWords / words) * 100);
  return `Written with Tessellon. ${draftedWords.toLocaleString(locale)} of ${words.toLocaleString(locale)} words (${p}%) were drafted by an AI tutor and are marked in the text.`;
}

/** A file name for an exported document: the title without the characters file systems refuse. */
export function study_export_file_name(title: string, extension: string): string {
  const cleaned = Array.from(title.replace(/[\\/:*?"<>|]/g, '').replace(/\s+/g, ' ').trim())
    .slice(0, 60)
    .join('')
    .trim();
  return `${cleaned === '' ? 'Document' : cleaned}.${extension}`;
}
