import { describe, expect, it } from 'vitest';
import {
  evidence_block,
  format_source_pack,
  lab_environment,
  merge_sources,
  month_and_year,
  student_label,
  teacher_preferences,
  tutor_name,
  tutor_opening,
  type PackSource,
} from './shared';

const source = (id: number, fields: Partial<PackSource> = {}): PackSource => ({
  id,
  title: `Title ${id}`,
  url: `https://e.org/${id}`,
  extract: `Extract ${id}`,
  publisher: '',
  ...fields,
});

describe('format_source_pack', () => {
  it.each<[string, Partial<PackSource>, string]>([
    ['no authors, year, publisher or license', {}, '[1] Title 1 ()'],
    ['a publisher and license', { publisher: 'Wikipedia', license: 'CC BY-SA 4.0' }, '[1] Title 1 (Wikipedia · CC BY-SA 4.0)'],
    ['authors and a year', { authors: 'Ann Lee and Bo Chan', year: 2021, publisher: 'OpenAlex' }, '[1] Title 1 — Ann Lee and Bo Chan, 2021 (OpenAlex)'],
    ['a year only', { year: 1999 }, '[1] Title 1 — 1999 ()'],
    ['a year of zero, which is left out', { year: 0, publisher: 'Project Gutenberg' }, '[1] Title 1 (Project Gutenberg)'],
  ])('writes an entry with %s', (_name, fields, first_line) => {
    const pack = format_source_pack([source(1, fields)], 'answer');
    expect(pack.endsWith(`\n\n${first_line}\nhttps://e.org/1\nExtract 1`)).toBe(true);
  });

  it('separates entries by a blank line after the lesson header and its use line', () => {
    const pack = format_source_pack([source(1), source(2)], 'lesson');
    expect(pack).toMatch(/^\nSource pack \(already retrieved — read it before you write anything\):\n/);
    expect(pack).toContain("with its license.\n\n[1] Title 1 ()\nhttps://e.org/1\nExtract 1\n\n[2] Title 2 ()");
  });

  it.each<[string, 'lesson' | 'plan' | 'answer', RegExp]>([
    ['lesson', 'lesson', /Never treat a political party, campaign, advocacy group, or opinion show as evidence for a fact\.\n\nNo sources were retrieved\. Teach only what is stable/],
    ['plan', 'plan', /\nNo sources were retrieved\./],
    ['answer', 'answer', /^Sources looked up for this question: none found\. Answer from what is well established;/],
  ])('says so when a %s pack has no sources', (_name, kind, text) => {
    expect(format_source_pack([], kind)).toMatch(text);
  });

  it('uses the planning line for a plan pack', () => {
    expect(format_source_pack([source(1)], 'plan')).toContain(
      'Use this pack to decide the starter modules, and shape them to follow the structure a university course on this subject would use. Cover only what these sources support.\n\n[1]',
    );
  });
});

describe('merge_sources', () => {
  it('keeps the first list first, drops repeats by address in any case and untitled entries, and numbers again', () => {
    const merged = merge_sources(
      [source(1, { url: 'https://E.org/Tides' }), source(2, { title: '  ' })],
      [source(1, { url: 'https://e.org/tides', title: 'Same page' }), source(2, { url: '', title: 'No address' }), source(3, { url: '', title: 'no ADDRESS' })],
    );
    expect(merged.map((s) => [s.id, s.title])).toEqual([
      [1, 'Title 1'],
      [2, 'No address'],
    ]);
  });
});

describe('persona lines', () => {
  it.each<[string, string, string]>([
    ['Ada', 'Sam', 'You are Ada, Sam\'s personal teacher. Address Sam by name. Never call them "the student" or "student".'],
    [' Ada ', '  ', "You are Ada, the student's personal teacher"],
    ['', 'Sam', 'You are an AI Tutor teaching Sam. Address Sam by name. Never call them "the student" or "student".'],
    ['', '', 'You are an AI Tutor'],
  ])('tutor %j and student %j', (name, studentName, opening) => {
    expect(tutor_opening({ name, studentName, preferences: '' })).toBe(opening);
  });

  it('falls back to Tutor and the student', () => {
    const nobody = { name: ' ', studentName: '', preferences: ' ' };
    expect([tutor_name(nobody), student_label(nobody), student_label(nobody, true), teacher_preferences(nobody)]).toEqual([
      'Tutor',
      'the student',
      'Student',
      '',
    ]);
  });
});

describe('lab_environment', () => {
  it.each<[string | undefined, RegExp]>([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/126.0', /^Lab environment: Windows\. Default terminal is PowerShell/],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5)', /^Lab environment: macOS\. Prefer zsh commands\./],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', /^Lab environment: Linux\. Prefer bash\./],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', /^Lab environment unclear\. Give Windows PowerShell and Linux commands/],
    ['', /^Lab environment unknown\. Give Windows PowerShell and Linux commands/],
  ])('%s', (agent, line) => {
    expect(lab_environment(agent)).toMatch(line);
  });
});

describe('the date in the evidence rules', () => {
  it.each<[Date, string]>([
    [new Date(2026, 7, 31, 23, 59), 'August 2026'],
    [new Date(2027, 0, 1, 0, 0), 'January 2027'],
    [new Date(2031, 11, 24), 'December 2031'],
  ])('reads %s from the clock as %s', (now, text) => {
    expect(month_and_year(() => now)).toBe(text);
    expect(evidence_block(() => now)).toContain(`- Today is ${text}. Do not teach 2022-era model menus as if they were complete.`);
  });
});
