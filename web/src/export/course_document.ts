// A whole course as one export document: a section per written module (with the learner's
// highlights), the key terms of every module defined from its own text, the real checkpoint
// questions, question-and-answer pairs, sources and the tables for spreadsheets.

import type { Annotation } from '../model/study_store';
import { study_store_snapshot } from '../model/study_store';
import { is_placeholder_question } from '../model/study_records';
import type { Course, CourseModule } from '../model/workspace';
import { highlights_markdown_section } from '../text/annotation_anchors';
import { lesson_sources, module_terms, strip_study_block } from '../text/study_block';
import type {
  ExportCheckpoint,
  ExportSection,
  ExportSource,
  ExportTable,
  LessonExportDocument,
  QuestionAnswer,
} from './document';
import { lesson_to_blocks } from './lesson_blocks';

const escapePattern = (text: string): string => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** A definition of the term taken from the lesson's own sentence about it. */
export function key_term_definition(term: string, text: string): string {
  const t = escapePattern(term);
  const defined = new RegExp(`${t}\\s*[—:-]\\s*([^\\n.]{8,160})`, 'i').exec(text);
  if (defined) return defined[1].trim();
  const sentence = new RegExp(`([^\\n.]{0,80}${t}[^\\n.]{8,120})\\.`, 'i').exec(text);
  if (sentence) return sentence[1].trim();
  return 'Key term from this lesson.';
}

// A label as a whole word: followed by ":", ".", "**" or white space.
const QUESTION_LINE = /^(?:\*\*)?(?:q|question|prompt)(?::|\.|\*\*|\s)\s*(?:\*\*)?(.+)$/i;
const ANSWER_LINE = /^(?:\*\*)?(?:a|answer|response)(?::|\.|\*\*|\s)\s*(?:\*\*)?(.+)$/i;

export function question_answer_pairs(text: string): QuestionAnswer[] {
  const pairs: QuestionAnswer[] = [];
  let pending: string | null = null;
  for (const raw of strip_study_block(text).split('\n')) {
    const line = raw.trim();
    const question = QUESTION_LINE.exec(line);
    if (question) {
      pending = question[1].trim();
      continue;
    }
    const answer = ANSWER_LINE.exec(line);
    if (answer && pending !== null) {
      pairs.push({ question: pending, answer: answer[1].trim() });
      pending = null;
    }
  }
  return pairs;
}

const lessonText = (module: CourseModule): string =>
  module.messages.find((m) => m.role === 'assistant')?.content ?? '';

function keyTerms(modules: readonly CourseModule[]): LessonExportDocument['keyTerms'] {
  const taken = new Set<string>();
  const out: LessonExportDocument['keyTerms'] = [];
  for (const module of modules) {
    const lesson = lessonText(module);
    const cleaned = strip_study_block(lesson);
    for (const { term } of module_terms(lesson, module.studyTerms)) {
      const name = term.trim();
      if (!name || taken.has(name.toLowerCase())) continue;
      taken.add(name.toLowerCase());
      out.push({ term: name, definition: key_term_definition(name, cleaned) });
    }
  }
  return out;
}

function checkpoints(course: Course, modules: readonly CourseModule[]): ExportCheckpoint[] {
  const written = new Set(modules.filter((m) => lessonText(m).trim()).map((m) => m.number));
  const out: ExportCheckpoint[] = [];
  for (const planned of course.plan?.modules ?? []) {
    if (!written.has(planned.moduleId)) continue;
    for (const q of planned.checkpointQuiz ?? []) {
      if (is_placeholder_question(q.question)) continue;
      out.push({ question: q.question, answer: q.options[q.correctIndex] ?? '', options: [...q.options] });
    }
  }
  return out;
}

function sources(modules: readonly CourseModule[]): ExportSource[] {
  const taken = new Set<string>();
  const out: ExportSource[] = [];
  for (const module of modules) {
    for (const s of lesson_sources(lessonText(module))) {
      const key = s.url.toLowerCase();
      if (taken.has(key)) continue;
      taken.add(key);
      out.push({ title: s.title, url: s.url, note: s.note || s.extract, publisher: s.publisher, license: s.license });
    }
  }
  return out;
}

function tables(sections: readonly ExportSection[]): ExportTable[] {
  const out: ExportTable[] = [];
  sections.forEach((section, index) => {
    let k = 0;
    for (const block of section.blocks) {
      if (block.type !== 'table') continue;
      k++;
      const title = block.caption || `${section.title || `Section ${index + 1}`} — Table ${k}`;
      out.push({ title, headers: block.headers, rows: block.rows });
    }
  });
  return out;
}

export function course_to_export_document(course: Course, annotations?: readonly Annotation[]): LessonExportDocument {
  const modules = [...course.modules].sort((a, b) => a.number - b.number);
  const sections: ExportSection[] = [];
  for (const module of modules) {
    const lesson = lessonText(module);
    const mine = annotations?.filter((a) => a.courseId === course.id && a.moduleNumber === module.number) ?? [];
    const blocks = lesson_to_blocks(lesson + highlights_markdown_section(lesson, mine));
    if (blocks.length) sections.push({ title: `Module ${module.number}: ${module.title.trim() || 'Untitled'}`, blocks });
  }
  const n = course.modules.length;
  return {
    title: course.topic.trim() || 'Untitled topic',
    ...(n ? { subtitle: `${n} module${n === 1 ? '' : 's'}` } : {}),
    sections,
    tables: tables(sections),
    keyTerms: keyTerms(modules),
    sources: sources(modules),
    checkpoints: checkpoints(course, modules),
    qaPairs: modules.flatMap((m) => question_answer_pairs(lessonText(m))),
  };
}

const isCourse = (value: unknown): value is Course =>
  typeof value === 'object' &&
  value !== null &&
  Array.isArray((value as { modules?: unknown }).modules) &&
  typeof (value as { topic?: unknown }).topic === 'string';

/** A course becomes a document with the learner's highlights; a document is returned as it is. */
export function to_export_document(value: Course | LessonExportDocument): LessonExportDocument {
  return isCourse(value) ? course_to_export_document(value, study_store_snapshot().annotations) : value;
}
