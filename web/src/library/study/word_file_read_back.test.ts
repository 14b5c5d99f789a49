// @vitest-environment node
// The study document's Word file read back by programs that share no code with the builder:
// python-docx, and LibreOffice turning it into a PDF that poppler reads.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { libreOfficeToPdf, officeFacts, pdfPages } from '../../../../tests/readers/export_readers.mjs';
import { doc, para, sample_essay, text } from './testing/essay';
import { build_word_file } from './word_file';

interface Run { text: string; bold: boolean; italic: boolean; underline: boolean; font: string | null; fill: string | null }
interface Para { text: string; style: string; runs: Run[]; list: { level: number; format: string; text: string } | null; fill: string | null; alignment: string | null; borderTop: string | null; borderBottom: string | null }

const NOTICE = 'Written with Tessellon. 120 of 480 words (25%) were drafted by an AI tutor and are marked in the text.';
const folder = mkdtempSync(join(tmpdir(), 'study-word-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));
const essay = join(folder, 'essay.docx');
const own = join(folder, 'own.docx');
let pdf: string | null = null;

beforeAll(async () => {
  writeFileSync(essay, await build_word_file(sample_essay()));
  writeFileSync(own, await build_word_file(doc(para(text('Only my words.')), para(), para(text('Still mine.')))));
  [pdf] = libreOfficeToPdf([essay]);
}, 600_000);

// Reader processes can be held for seconds on a busy machine.
vi.setConfig({ testTimeout: 120_000 });

const paragraphs = (file: string): Para[] => officeFacts(file).paragraphs;
const find = (list: Para[], start: string): Para => list.find((p) => p.text.startsWith(start))!;

describe('the study Word file, read by python-docx', () => {
  it('gives headings their built-in styles and runs their marks', () => {
    const list = paragraphs(essay);
    expect(list.filter((p) => p.style.startsWith('Heading')).map((p) => [p.style, p.text])).toEqual([
      ['Heading 1', 'Tides and the Moon'], ['Heading 2', 'Causes'], ['Heading 3', 'Own words'],
    ]);
    const marks = Object.fromEntries(find(list, 'Plain start').runs.map((r) => [r.text, [r.bold, r.italic, r.underline, r.font]]));
    expect(marks).toMatchObject({
      'bold words': [true, false, false, null],
      'italic words': [false, true, false, null],
      'underlined words': [false, false, true, null],
      'inline_code()': [false, false, false, 'Consolas'],
    });
  });

  it('shades drafted runs E8F1F5 and nothing else', () => {
    const runs = paragraphs(essay).flatMap((p) => p.runs);
    expect(runs.filter((r) => r.fill === 'E8F1F5').map((r) => r.text.split(' ')[0])).toEqual(['Drafted', 'tutor']);
    expect(runs.filter((r) => r.fill !== null && r.fill !== 'E8F1F5')).toEqual([]);
  });

  it('puts nested bullets at level 1 and numbers ordered items %1.', () => {
    const list = paragraphs(essay);
    expect(['Outer bullet', 'Inner bullet', 'Second outer'].map((t) => [find(list, t).list?.level, find(list, t).list?.format])).toEqual([
      [0, 'bullet'], [1, 'bullet'], [0, 'bullet'],
    ]);
    expect(['First step', 'Second step', 'Third step'].map((t) => find(list, t).list)).toEqual(Array(3).fill({ level: 0, format: 'decimal', text: '%1.' }));
  });

  it('writes code in Consolas on F4F4F4, a picture as centred italic text, a rule and the notice', () => {
    const list = paragraphs(essay);
    const code = find(list, 'first_line()');
    expect([code.fill, code.runs.every((r) => r.font === 'Consolas')]).toEqual(['F4F4F4', true]);
    const picture = find(list, '[Image: diagram]');
    expect([picture.text, picture.alignment, picture.runs[0].italic]).toEqual(['[Image: diagram]', 'center', true]);
    expect(list.filter((p) => p.borderBottom === '999999').map((p) => p.text)).toEqual(['']);
    const last = list.at(-1)!;
    expect([last.text, last.runs[0].italic, last.borderTop, list.at(-2)!.text]).toEqual([NOTICE, true, 'CCCCCC', '']);
  });

  it('leaves out the notice when nothing is drafted, and empty paragraphs', () => {
    expect(paragraphs(own).map((p) => p.text)).toEqual(['Only my words.', 'Still mine.']);
  });
});

describe('the study Word file, opened by LibreOffice', () => {
  it('shows the numbers 1. 2. 3., the code as text and the notice', () => {
    expect(pdf).not.toBeNull();
    const text = pdfPages(pdf!).join('\n');
    expect(text).toMatch(/1\.\s+First step\s+2\.\s+Second step\s+3\.\s+Third step/);
    expect(text).toContain('</pre><script>alert(1)</script>');
    expect(text).toContain('[Image: diagram]');
    expect(text.replace(/\s+/g, ' ')).toContain(NOTICE);
  });
});
