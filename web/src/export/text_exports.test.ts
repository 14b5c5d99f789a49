// The flashcard, calendar, Markdown and JSON files, read back with Python's csv module and
// icalendar where the format has a reader.
import { Blob as NodeBlob } from 'node:buffer';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, describe, expect, it, vi } from 'vitest';
import { calendarFacts, csvRows } from '../../../tests/readers/export_readers.mjs';
import { calendar_ics, default_study_calendar, export_calendar, plan_study_calendar, type StudyCalendar } from './calendar';
import { course_json, course_markdown } from './course_copies';
import { export_document } from './testing/documents';
import { course, module, planned } from './testing/courses';
import { provide_export_helpers } from './export_helpers';
import { export_flashcards, extract_flashcards_and_references, flashcards_csv } from './flashcards';
import { lesson_summary_text } from './lesson_summary';

vi.stubGlobal('Blob', NodeBlob);
const downloads = vi.hoisted(() => [] as Array<[Blob, string]>);
vi.mock('file-saver', () => ({ saveAs: (file: Blob, name: string) => void downloads.push([file, name]) }));

const folder = mkdtempSync(join(tmpdir(), 'text-exports-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));
const ZONE = Intl.DateTimeFormat().resolvedOptions().timeZone;

function written(name: string, text: string): string {
  const file = join(folder, name);
  writeFileSync(file, text, 'utf8');
  return file;
}

let asked: string[] = [];
function structural_model(answer: unknown) {
  asked = [];
  provide_export_helpers({
    ask_structural_json: async (prompt) => {
      asked.push(prompt);
      return answer;
    },
  });
}

afterEach(() => {
  structural_model(null);
  downloads.length = 0;
});

describe('flashcards', () => {
  const quiz = (q: string) => ({ question: q, options: ['Moon', 'Sun', 'Wind', 'Rain, "heavy"'], correctIndex: 0 });

  it('a course with two four-option checkpoints gives a header and two quoted multi-line fronts', async () => {
    const tides = course([module(1, 'Pull', 'Lesson one.'), module(2, 'Push', 'Lesson two.')], {
      plan: { topic: 'Tides', totalModules: 2, modules: [planned(1, [quiz('What pulls the sea?')]), planned(2, [quiz('What, then?')])] },
    });
    const result = await export_flashcards(tides);
    expect(result.filename).toBe('tessellon-tides-anki.csv');
    expect(result.mime).toBe('text/csv;charset=utf-8');
    // Blob.text() would drop the byte-order mark.
    const text = Buffer.from(await downloads[0]![0].arrayBuffer()).toString('utf8');
    expect(text.startsWith('\uFEFFFront,Back\r\n"What pulls the sea?\nA. Moon\nB. Sun\nC. Wind\nD. Rain, ""heavy"""')).toBe(true);
    expect(text.endsWith('\r\n')).toBe(true);
    expect(csvRows(written('cards.csv', text))).toEqual([
      ['Front', 'Back'],
      ['What pulls the sea?\nA. Moon\nB. Sun\nC. Wind\nD. Rain, "heavy"', 'Moon'],
      ['What, then?\nA. Moon\nB. Sun\nC. Wind\nD. Rain, "heavy"', 'Moon'],
    ]);
  });

  it('a document with nothing to learn gives the placeholder card', () => {
    expect(csvRows(written('empty.csv', flashcards_csv(export_document())))).toEqual([
      ['Front', 'Back'],
      ['No cards yet', 'Generate a module checkpoint or key terms first.'],
    ]);
  });

  it('writes checkpoints, then pairs, then key terms', () => {
    const doc = export_document({
      checkpoints: [{ question: 'Q1', answer: 'A1' }],
      qaPairs: [{ question: 'Q2', answer: 'A2' }],
      keyTerms: [{ term: 'Neap', definition: 'A small tide' }],
    });
    expect(flashcards_csv(doc)).toBe('\uFEFFFront,Back\r\nQ1,A1\r\nQ2,A2\r\nNeap,A small tide\r\n');
  });

  // [case, the model's answer, pairs added, terms added]
  it.each([
    ['cards and references', { cards: [{ question: 'Why?', answer: 'Moon' }, { question: '', answer: 'x' }], references: [{ title: 'Darwin 1899' }, { title: 'NOAA', detail: 'Tide tables' }] }, [{ question: 'Why?', answer: 'Moon' }], [{ term: 'Darwin 1899', definition: 'Darwin 1899' }, { term: 'NOAA', definition: 'Tide tables' }]],
    ['a list instead of an object', [{ question: 'Why?', answer: 'Moon' }], [], []],
    ['nothing usable', { cards: [{ question: 'Why?' }], references: [{ detail: 'x' }] }, [], []],
    ['no answer', null, [], []],
  ])('the structural model adds %s', async (_name, answer, pairs, terms) => {
    structural_model(answer);
    const doc = export_document({ qaPairs: [{ question: 'Q', answer: 'A' }] });
    const enriched = await extract_flashcards_and_references(doc);
    expect(enriched.qaPairs).toEqual([{ question: 'Q', answer: 'A' }, ...pairs]);
    expect(enriched.keyTerms).toEqual(terms);
    expect(asked[0]).toMatch(/^Extract study flashcards and bibliographic references from this lesson\.\nReturn JSON: \{"cards"/);
    expect(asked[0]).toContain('\n\nTitle: Tides\n');
  });
});

describe('the lesson summary for the small model', () => {
  it('keeps the readable texts of each section and cuts the whole at 6000 characters', () => {
    const doc = export_document({
      subtitle: '2 modules',
      sections: [
        { title: 'One', blocks: [{ type: 'heading', level: 2, text: 'H' }, { type: 'list', ordered: false, items: ['a', 'b'] }, { type: 'code', language: 'js', source: 'x' }, { type: 'image', caption: 'Fig' }, { type: 'paragraph', text: '' }] },
        { title: 'Two', blocks: [{ type: 'paragraph', text: 'x'.repeat(7000) }] },
      ],
    });
    const summary = lesson_summary_text(doc);
    expect(summary.startsWith('Title: Tides\n2 modules\nOne: H a; b Fig\nTwo: xxx')).toBe(true);
    expect(summary.length).toBe('Title: Tides\n2 modules\n'.length + 6000);
  });
});

describe('the study calendar', () => {
  const three = course([module(2, 'Push', 'b'), module(1, 'Pull', 'a'), module(3, '', null)], { topic: 'Tides' });

  it.each([
    ['19:00', new Date(2026, 7, 21, 19, 0), '2026-08-22 18:00'], // the evening has passed: tomorrow
    ['17:00', new Date(2026, 7, 21, 17, 0), '2026-08-21 18:00'], // still to come: today
  ])('exported at %s starts at the next 18:00 local time, 45 minutes a module', (_at, from, first) => {
    const plan = default_study_calendar(three, from);
    const facts = calendarFacts(written('plan.ics', calendar_ics(plan, from)), ZONE);
    expect(facts.name).toBe('Tides');
    expect(facts.events.map((e) => [e.summary, e.start, e.minutes])).toEqual([
      ['Study: Tides — Module 1: Pull', first, 45],
      ['Study: Tides — Module 2: Push', expect.stringMatching(/ 18:00$/), 45],
      ['Study: Tides — Module 3: Untitled', expect.stringMatching(/ 18:00$/), 45],
    ]);
    expect(facts.events[0]!.description).toBe('Checkpoint after this module. Generated by Tessellon.');
  });

  it('an invalid start gives an empty plan, whose file has no line between the name and the end', () => {
    const plan = default_study_calendar(three, new Date(Number.NaN));
    expect(plan).toEqual({ courseTitle: 'Tides', events: [] });
    expect(calendar_ics(plan, new Date(0)).split('\r\n').slice(-3)).toEqual(['X-WR-CALNAME:Tides', 'END:VCALENDAR', '']);
  });

  it('escapes text; a CR LF pair and a lone CR are line breaks like LF, so readers accept the file', () => {
    const plan: StudyCalendar = {
      courseTitle: 'Tides; waves, and \\ more',
      events: [{ title: 'Read, then; rest', start: '2026-08-22T18:00:00', description: 'One\r\nTwo\rThree\nFour' }],
    };
    const text = calendar_ics(plan, new Date(Date.UTC(2026, 7, 20, 12, 0, 0)));
    expect(text).toContain('\r\nSUMMARY:Read\\, then\\; rest\r\n');
    expect(text).toContain('\r\nDESCRIPTION:One\\nTwo\\nThree\\nFour\r\n');
    expect(text).toContain('\r\nDTSTAMP:20260820T120000Z\r\n');
    expect(text.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
    const facts = calendarFacts(written('escapes.ics', text), ZONE);
    expect(facts.name).toBe('Tides; waves, and \\ more');
    expect(facts.events).toEqual([
      expect.objectContaining({ summary: 'Read, then; rest', description: 'One\nTwo\nThree\nFour', start: '2026-08-22 18:00', minutes: 45 }),
    ]);
  });

  it('leaves out events whose start is not a date and keeps positions in the ids', () => {
    const text = calendar_ics({ courseTitle: '', events: [{ title: 'x', start: 'soon' }, { title: 'y', start: new Date(Date.UTC(2026, 0, 1)) , end: new Date(Date.UTC(2026, 0, 1, 2))}] }, new Date(0));
    expect(text).toContain('X-WR-CALNAME:Tessellon\r\n');
    expect(text.match(/UID:.*/g)).toEqual([`UID:tessellon-1-${Date.UTC(2026, 0, 1)}@calendar.tessellon.app`]);
    expect(text).toContain('DTSTART:20260101T000000Z\r\nDTEND:20260101T020000Z\r\n');
  });

  // [case, the model's answer, the titles and minutes that result]
  it.each([
    ['events', { events: [{ title: 'Warm-up', startISO: '2026-08-22T19:00:00', durationMinutes: 30 }, { title: 'Deep', startISO: '2026-08-23T19:00:00', durationMinutes: 0, description: 'Go' }, { title: 'No start' }] }, [['Warm-up', 30], ['Deep', 45]]],
    ['no usable event', { events: [{ title: 'No start' }] }, [['Study: Tides — Module 1: Pull', 45], ['Study: Tides — Module 2: Push', 45], ['Study: Tides — Module 3: Untitled', 45]]],
    ['no answer', null, [['Study: Tides — Module 1: Pull', 45], ['Study: Tides — Module 2: Push', 45], ['Study: Tides — Module 3: Untitled', 45]]],
  ])('the structural model replaces the sessions with %s', async (_name, answer, expected) => {
    structural_model(answer);
    const planned_events = await plan_study_calendar(default_study_calendar(three, new Date(2026, 7, 21, 12)), three);
    expect(planned_events.events.map((e) => [e.title, e.durationMinutes])).toEqual(expected);
    expect(asked[0]).toMatch(/^Create a study calendar for this course\. Return JSON: .*\nUse realistic local evening study times starting tomorrow\. At most 8 events\.\n\nTitle: Tides\n/);
  });

  it('a course without a title is saved under the stem of "schedule"', async () => {
    const result = await export_calendar(course([module(1, 'a', 'b')], { topic: '' }));
    expect(result.filename).toBe('tessellon-schedule.ics');
    expect(downloads[0]![1]).toBe('tessellon-schedule.ics');
    expect(await downloads[0]![0].text()).toContain('BEGIN:VEVENT\r\n');
  });
});

describe('the Markdown and JSON copies', () => {
  const F = '```';
  it.each([
    ['a course without modules', course([]), '# Tides\n\n_No modules saved yet._\n'],
    ['a blank topic', course([], { topic: '  ' }), '# Untitled topic\n\n_No modules saved yet._\n'],
    [
      'modules out of order, one untitled without text, study blocks and blank runs removed',
      course([module(3, ' ', null), module(1, 'Pull', `Intro\n\n\n\nMore\n${F}study\n{"terms":[]}\n${F}`)]),
      '# Tides\n\n## Module 1: Pull\n\nIntro\n\nMore\n\n## Module 3: Module 3\n\n_No lesson text yet._\n',
    ],
    [
      'a checkpoint from the plan',
      course([module(1, 'Pull', 'Text')], { plan: { topic: 'Tides', totalModules: 1, modules: [planned(1, [{ question: 'Why?', options: ['Moon', 'Sun'], correctIndex: 0 }])] } }),
      '# Tides\n\n## Module 1: Pull\n\nText\n\n### Checkpoint\n\n1. Why?\n   - Moon (correct)\n   - Sun\n',
    ],
    ['an unclosed study block loses everything from its fence', course([module(1, 'A', `Keep\n${F}study\n{"x":1}`)]), '# Tides\n\n## Module 1: A\n\nKeep\n'],
  ])('%s', (_name, c, expected) => {
    expect(course_markdown(c)).toBe(expected);
  });

  it('the JSON copy is the record, indented by two spaces, with one final line feed', () => {
    const c = course([module(1, 'A', 'x')]);
    const text = course_json(c);
    expect(text.endsWith('}\n')).toBe(true);
    expect(text.split('\n')[1]).toBe('  "id": "c1",');
    expect(JSON.parse(text)).toEqual(c);
  });
});
