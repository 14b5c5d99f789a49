import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ExportBlock } from './document';
import { find_section, make_packet, packet_files, packet_folder_name, split_answer_key } from './packet';
import { install_bridge, remove_bridge } from './testing/bridge';
import { course, module } from './testing/courses';

// The Word builds themselves are read back elsewhere; here a file's bytes are its title.
vi.mock('./pipeline', () => ({
  NO_BINARY_DATA: 'Export did not return binary data',
  resolve_export_pictures: async (document: unknown) => document,
  build_in_worker: async (_kind: string, document: { title: string }) => ({ mime: 'm', filename: 'f', buffer: new TextEncoder().encode(document.title) }),
}));
const downloads = vi.hoisted(() => [] as string[]);
vi.mock('file-saver', () => ({ saveAs: (_file: Blob, name: string) => void downloads.push(name) }));

afterEach(() => {
  remove_bridge();
  downloads.length = 0;
});

const F = '```';

// A package written under the lesson-package prompt's own headings.
function lesson_package({ keys = true, homework = '## Homework' } = {}): string {
  return [
    'A line before the first heading is dropped.',
    '## Lesson plan',
    '| Level | 6–8 |',
    '### Timing',
    '- 10 min: warm-up',
    '## Student reading',
    'The **Moon** pulls the sea.',
    '### Why two bulges',
    'Because the Earth is pulled too.',
    `${F}text\n## Not a heading inside code\n${F}`,
    '## In-class activity',
    'Build a tide clock.',
    homework,
    '1. Name the body that pulls the sea.',
    ...(keys ? ['### Answer key', '1. The Moon.'] : []),
    '## Quiz',
    '1. What causes tides? A) Wind B) The Moon',
    ...(keys ? ['### Quiz answer key', '1. B'] : []),
    '## Extended reading',
    'Darwin, The Tides (1899).',
    `${F}study\n{"quiz":[]}\n${F}`,
  ].join('\n');
}

const teacher = (text: string, number = 1, title = 'Why tides happen') =>
  [course([], { topic: ' Tides ', gradeLevel: '6–8', presetAudience: 'teacher' }), module(number, title, text)] as const;

const texts = (blocks: readonly ExportBlock[]) => blocks.map((b) => ('text' in b ? b.text : 'items' in b ? b.items.join('|') : b.type));

describe('the lesson packet', () => {
  it('makes four handouts from a package without answer keys', () => {
    const files = packet_files(...teacher(lesson_package({ keys: false })));
    expect(files.map((f) => f.name)).toEqual(['1 Lesson plan.docx', '2 Student reading.docx', '3 Homework.docx', '4 Quiz.docx']);
  });

  it('adds the answer keys as a fifth file, and keeps them out of the questions', () => {
    const files = packet_files(...teacher(lesson_package()));
    expect(files.map((f) => [f.name, f.document.title, f.document.subtitle, f.document.nameLine ?? false, f.document.layout])).toEqual([
      ['1 Lesson plan.docx', 'Lesson plan — Lesson 1: Why tides happen', 'Tides · 6–8', false, 'handout'],
      ['2 Student reading.docx', 'Lesson 1: Why tides happen', 'Tides', false, 'handout'],
      ['3 Homework.docx', 'Homework — Lesson 1: Why tides happen', 'Tides · 6–8', true, 'handout'],
      ['4 Quiz.docx', 'Quiz — Lesson 1: Why tides happen', 'Tides · 6–8', true, 'handout'],
      ['5 Answer keys.docx', 'Answer keys — Lesson 1: Why tides happen', 'Tides · 6–8', false, 'handout'],
    ]);
    const [plan, reading, homework, quiz, keys] = files.map((f) => f.document);
    expect(plan!.sections.map((s) => s.title)).toEqual(['Lesson plan', 'In-class activity', 'Extended reading']);
    expect(reading!.sections).toHaveLength(1);
    expect(reading!.sections[0]!.title).toBe('');
    expect(JSON.stringify(reading)).toContain('Not a heading inside code');
    expect(JSON.stringify(homework)).not.toContain('The Moon.');
    expect(JSON.stringify(quiz)).not.toContain('1. B');
    expect(keys!.sections.map((s) => [s.title, texts(s.blocks)])).toEqual([
      ['Homework — answer key', ['The Moon.']],
      ['Quiz — answer key', ['B']],
    ]);
    for (const f of files) expect([f.document.tables, f.document.keyTerms, f.document.checkpoints, f.document.qaPairs]).toEqual([[], [], [], []]);
  });

  it('finds "Homework (due Friday)" by containment', () => {
    const files = packet_files(...teacher(lesson_package({ homework: '## Homework (due Friday)' })));
    expect(files.map((f) => f.name)).toContain('3 Homework.docx');
  });

  it('a lesson without the expected headings is one file named after the lesson; an empty one gives none', () => {
    const files = packet_files(...teacher('## Overview\nTides rise twice a day.\n## Summary\nThe Moon.', 2, ''));
    expect(files.map((f) => [f.name, f.document.title, f.document.sections.length])).toEqual([['Lesson 2: Untitled.docx', 'Lesson 2: Untitled', 1]]);
    expect(packet_files(...teacher(`${F}study\n{"quiz":[]}\n${F}`))).toEqual([]);
  });

  it.each([
    [2, 'Reading: a tide table?', 'Lesson 2- Reading- a tide table-'],
    [3, 'A/B "tests" <now> | *later*', 'Lesson 3- A-B -tests- -now- - -later-'],
  ])('module %i gives a folder name without characters Windows refuses', (n, title, folder) => {
    expect(packet_folder_name(module(n, title, 'x'))).toBe(folder);
  });
});

describe('sections by name', () => {
  const sections = [
    { title: 'Notes for the reading', body: 'a' },
    { title: 'Reading', body: 'b' },
    { title: 'Teacher **notes**', body: 'c' },
  ];
  it.each([
    [['student reading', 'reading'], 'b'], // an exact match on a later name beats containment of an earlier one
    [['notes'], 'a'], // no exact key ("teacher notes" is not "notes"): the first that contains it
    [['quiz'], undefined],
  ])('%j finds %s', (names, body) => {
    expect(find_section(sections, names)?.body).toBe(body);
  });

  it.each([
    ['### Key\n1. A', { questions: '', key: '1. A' }],
    ['Lead\n### Part B\nQ\n### Answers\nA', { questions: 'Lead\n\n### Part B\n\nQ', key: 'A' }],
    ['Q only', { questions: 'Q only', key: '' }],
    ['### Keynotes\nQ', { questions: '### Keynotes\n\nQ', key: '' }], // "keynotes" is not "key"
  ])('split_answer_key(%j)', (body, expected) => {
    expect(split_answer_key(body)).toEqual(expected);
  });
});

describe('making the packet', () => {
  it('inside the program saves every file into the lesson folder and says where', async () => {
    const calls = install_bridge(async () => '/home/t/Lesson 1- Why tides happen');
    const result = await make_packet(...teacher(lesson_package()));
    expect(result).toEqual({ path: '/home/t/Lesson 1- Why tides happen', message: 'Saved 5 files to /home/t/Lesson 1- Why tides happen.' });
    const [[cmd, args]] = calls;
    expect(cmd).toBe('save_export_packet');
    const { folderName, files } = args as { folderName: string; files: { name: string; contents: number[] }[] };
    expect(folderName).toBe('Lesson 1- Why tides happen');
    expect(files.map((f) => [f.name, new TextDecoder().decode(Uint8Array.from(f.contents))])).toEqual([
      ['1 Lesson plan.docx', 'Lesson plan — Lesson 1: Why tides happen'],
      ['2 Student reading.docx', 'Lesson 1: Why tides happen'],
      ['3 Homework.docx', 'Homework — Lesson 1: Why tides happen'],
      ['4 Quiz.docx', 'Quiz — Lesson 1: Why tides happen'],
      ['5 Answer keys.docx', 'Answer keys — Lesson 1: Why tides happen'],
    ]);
  });

  it.each([
    ['a closed folder dialog gives nothing', true, lesson_package(), null, []],
    ['outside the program every file is downloaded', false, lesson_package({ keys: false }), { message: 'Downloaded 4 files.' }, ['1 Lesson plan.docx', '2 Student reading.docx', '3 Homework.docx', '4 Quiz.docx']],
    ['an empty lesson has nothing to print', true, '', { message: 'This module has nothing to print yet.' }, []],
  ])('%s', async (_name, native, text, expected, downloaded) => {
    if (native) install_bridge(async () => null);
    expect(await make_packet(...teacher(text))).toEqual(expected);
    expect(downloads).toEqual(downloaded);
  });
});
