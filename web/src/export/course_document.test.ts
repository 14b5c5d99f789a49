import { describe, expect, it } from 'vitest';
import { save_study_store, type Annotation } from '../model/study_store';
import type { QuizQuestion } from '../model/workspace';
import { course, module, planned } from './testing/courses';
import type { LessonExportDocument } from './document';
import { EXPORT_MIME_TYPES, export_file_stem } from './document';
import { course_to_export_document, key_term_definition, question_answer_pairs, to_export_document } from './course_document';

const F = '```';

const study = (body: object) => `${F}study\n${JSON.stringify(body)}\n${F}`;

describe('file names and kinds', () => {
  it.each([
    ['Tides of the Moon!', 'tessellon-tides-of-the-moon'],
    ['  Café au lait ', 'tessellon-caf-au-lait'],
    ['???', 'tessellon-topic'],
    ['Привет', 'tessellon-topic'],
  ])('names %j', (title, stem) => {
    expect(export_file_stem(title)).toBe(stem);
  });

  it('knows the four document kinds', () => {
    expect(Object.values(EXPORT_MIME_TYPES).map((k) => k.extension)).toEqual(['docx', 'xlsx', 'pptx', 'pdf']);
  });
});

describe('key_term_definition', () => {
  it.each([
    // The term's pattern characters are matched literally.
    ['a term with pattern characters', 'C++', 'Intro.\nc++ — a language that adds classes to C. More.', 'a language that adds classes to C'],
    ['a colon definition', 'Neap tide', 'A neap tide: the smallest tidal range of the month', 'the smallest tidal range of the month'],
    ['a sentence holding the term', 'bulge', 'The water heaps into a bulge facing the moon. Next.', 'The water heaps into a bulge facing the moon'],
    ['a term the text never explains', 'Perigee', 'Nothing here.', 'Key term from this lesson.'],
    ['a definition too short', 'Tide', 'Tide: sea. And nothing else', 'Key term from this lesson.'],
  ])('reads %s', (_name, term, text, expected) => {
    expect(key_term_definition(term, text)).toBe(expected);
  });
});

describe('question_answer_pairs', () => {
  it('pairs question lines with the answer lines that follow them', () => {
    const text = [
      '**Q:** Why two bulges?',
      'Quantum effects do not matter here.',
      'After all, gravity is enough.',
      '**Answer** The Earth is pulled too.',
      'A: an answer without a question',
      'Prompt. Name the force',
      'Response: gravity',
      'Question 3 has no answer',
    ].join('\n');
    expect(question_answer_pairs(text)).toEqual([
      { question: 'Why two bulges?', answer: 'The Earth is pulled too.' },
      { question: 'Name the force', answer: 'gravity' },
    ]);
  });
});

describe('course_to_export_document', () => {
  it('gives a document without sections but with its module count when no module has a lesson', () => {
    const doc = course_to_export_document(course([module(1, 'One', null), module(2, 'Two', '')]));
    expect(doc).toMatchObject({ title: 'Tides', subtitle: '2 modules', sections: [], keyTerms: [], checkpoints: [], qaPairs: [], tables: [] });
  });

  it('has no subtitle for a course without modules and names a blank topic', () => {
    const doc = course_to_export_document(course([], { topic: ' ' }));
    expect(doc.title).toBe('Untitled topic');
    expect('subtitle' in doc).toBe(false);
  });

  it('lays out sections in module order, with tables named after their section', () => {
    const doc = course_to_export_document(
      course([
        module(2, ' ', '| a | b |\n|---|---|\n| 1 | 2 |\n\n| c |\n|---|\n| 3 |'),
        module(1, 'One', 'Hello.'),
      ]),
    );
    expect(doc.subtitle).toBe('2 modules');
    expect(doc.sections.map((s) => s.title)).toEqual(['Module 1: One', 'Module 2: Untitled']);
    expect(doc.tables.map((t) => t.title)).toEqual(['Module 2: Untitled — Table 1', 'Module 2: Untitled — Table 2']);
  });

  it('takes each key term once, defined from the first module that has it', () => {
    const doc = course_to_export_document(
      course([
        module(1, 'One', `C++ — a language with classes and templates.\n\n${study({ terms: [{ term: 'C++' }] })}`),
        module(2, 'Two', 'c++: something else entirely here', { studyTerms: [{ term: 'c++', needsPhoto: false }, { term: 'Tide', needsPhoto: false }] }),
      ]),
    );
    expect(doc.keyTerms).toEqual([
      { term: 'C++', definition: 'a language with classes and templates' },
      { term: 'Tide', definition: 'Key term from this lesson.' },
    ]);
  });

  it('keeps real checkpoint questions of written modules in plan order', () => {
    const real = (question: string, correctIndex: number): QuizQuestion => ({ question, options: ['x', 'y'], correctIndex });
    const doc = course_to_export_document(
      course([module(1, 'One', 'Text.'), module(2, 'Two', null)], {
        plan: {
          topic: 'Tides',
          totalModules: 3,
          modules: [
            planned(2, [real('Unwritten?', 0)]),
            planned(1, [real('Why?', 1), real('What is the key idea of One?', 0), real('Out of range?', 5)]),
          ],
        },
      }),
    );
    expect(doc.checkpoints).toEqual([
      { question: 'Why?', answer: 'y', options: ['x', 'y'] },
      { question: 'Out of range?', answer: '', options: ['x', 'y'] },
    ]);
  });

  it('lists each source address once, with its note or else its extract', () => {
    const source = (title: string, url: string, extra: object = {}) => ({ title, url, publisher: 'NOAA', ...extra });
    const doc = course_to_export_document(
      course([
        module(1, 'One', `Text.\n${study({ sources: [source('Tides', 'https://x.org/T', { note: 'two bulges', extract: 'e' })] })}`),
        module(2, 'Two', `More.\n${study({ sources: [source('Same', 'https://X.org/t'), source('Other', 'https://y.org', { extract: 'an extract' })] })}`),
      ]),
    );
    expect(doc.sources).toEqual([
      { title: 'Tides', url: 'https://x.org/T', note: 'two bulges', publisher: 'NOAA', license: undefined },
      { title: 'Other', url: 'https://y.org', note: 'an extract', publisher: 'NOAA', license: undefined },
    ]);
  });

  it('appends the highlights found in the lesson, and only those of this course and module', () => {
    const note = (quote: string, extra: Partial<Annotation> = {}): Annotation => ({
      id: quote, courseId: 'c1', moduleNumber: 1, quote, occurrence: 0, note: '', colour: 'yellow', createdAt: 0, ...extra,
    });
    const doc = course_to_export_document(course([module(1, 'One', 'The moon pulls the sea.')]), [
      note('pulls the sea', { note: 'gravity' }),
      note('not in the lesson'),
      note('The moon', { moduleNumber: 2 }),
      note('The moon', { courseId: 'other' }),
    ]);
    expect(doc.sections[0].blocks).toEqual([
      { type: 'paragraph', text: 'The moon pulls the sea.' },
      { type: 'heading', level: 2, text: 'Your highlights' },
      { type: 'quote', text: 'pulls the sea Note: gravity' },
    ]);
  });
});

describe('to_export_document', () => {
  it('returns a document unchanged and reads a course with the study store highlights', async () => {
    const doc: LessonExportDocument = { title: 'T', sections: [], tables: [], keyTerms: [], checkpoints: [], qaPairs: [] };
    expect(to_export_document(doc)).toBe(doc);
    await save_study_store({
      annotations: [{ id: 'h', courseId: 'c1', moduleNumber: 1, quote: 'sea', occurrence: 0, note: '', colour: 'green', createdAt: 1 }],
      review: [],
    });
    const blocks = to_export_document(course([module(1, 'One', 'The sea.')])).sections[0].blocks;
    expect(blocks.at(-1)).toEqual({ type: 'quote', text: 'sea' });
  });
});
