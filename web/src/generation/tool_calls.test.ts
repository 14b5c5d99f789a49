// @vitest-environment node
// The runner with the real export builders; the files it attaches are read back by python-docx,
// openpyxl and poppler. Only the picture service is a stand-in.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it, vi } from 'vitest';
import { officeFacts, pdfPages } from '../../../tests/readers/export_readers.mjs';
import { course, module } from '../export/testing/courses';
import { png } from '../export/testing/png';
import type { ChatAttachment, PictureSize } from '../model/workspace';
import {
  apply_lesson_revisions,
  DOCUMENT_EDIT_INCOMPLETE,
  LESSON_EDIT_INCOMPLETE,
  NO_ATTACHED_DOCUMENT,
  page_tool_services,
  picture_file_name,
  REVISED_COPY_NOTE,
  run_tool_calls,
  type AttachedDocument,
  type PictureOutcome,
  type ToolContext,
  type ToolServices,
} from './tool_calls';

// The builders run on the test's own thread, and the machine is shared.
vi.setConfig({ testTimeout: 60_000 });

const FENCE = '```';
const call = (name: string, args: object) => `${FENCE}tool_call\n${JSON.stringify({ name, arguments: args })}\n${FENCE}`;

const folder = mkdtempSync(join(tmpdir(), 'tool-calls-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));
let written = 0;
const on_disk = (attachment: ChatAttachment): string => {
  const path = join(folder, `${++written}-${attachment.filename}`);
  writeFileSync(path, Buffer.from(attachment.data, 'base64'));
  return path;
};
const decoded = (attachment: ChatAttachment): string => Buffer.from(attachment.data, 'base64').toString('utf8');

/** The page's services with a picture service that makes a small PNG, or what the test says. */
function services(make: (prompt: string, size: PictureSize) => PictureOutcome = () => ({ ok: true, blob: new Blob([png(4, 4) as BlobPart], { type: 'image/png' }) })) {
  const cache = new Map<string, string>();
  const made: string[] = [];
  const given: ToolServices = {
    ...page_tool_services,
    get_cached_picture: async (key) => (cache.has(key) ? { dataUrl: cache.get(key)! } : null),
    put_cached_picture: async (key, url) => void cache.set(key, url),
    generate_picture: async (prompt, size) => {
      made.push(prompt);
      return make(prompt, size);
    },
  };
  return { given, made, cache };
}

const TIDES = course([module(1, 'What moves the sea', '# Pull\n\nThe moon pulls the sea.\n\n## Two bulges\n\nOne on each side.')]);
const none: ToolContext = { course: null, topic: 'Tides' };

describe('document tools with the real builders', () => {
  it('create_word_document with no title and no body exports the open course under its title', async () => {
    const result = await run_tool_calls(`Here it is.\n${call('create_word_document', {})}`, { course: TIDES, topic: 'Tides' });
    expect(result.text).toBe('Here it is.');
    expect(result.attachments.map((a) => a.filename)).toEqual(['tessellon-tides.docx']);
    const facts = officeFacts(on_disk(result.attachments[0]!));
    const texts = facts.paragraphs.map((p: { text: string }) => p.text);
    expect(texts).toContain('Tides');
    expect(texts).toContain('Module 1: What moves the sea');
    expect(texts).toContain('The moon pulls the sea.');
  });

  it('makes a document fence the body of the file, under the call file name', async () => {
    const reply = `${call('create_word_document', { title: 'Revision sheet', use_current_lesson: false, filename: 'sheet.docx' })}\n${FENCE}document\n# Spring tides\n\nSun and moon in line.\n\n## Neap tides\n\nAt right angles.\n${FENCE}\nDone.`;
    const result = await run_tool_calls(reply, { course: TIDES, topic: 'Tides' });
    expect(result.text).toBe('Done.');
    expect(result.attachments[0]!.filename).toBe('sheet.docx');
    const facts = officeFacts(on_disk(result.attachments[0]!));
    const headings = facts.paragraphs.filter((p: { style: string }) => /^Heading|^Title/.test(p.style)).map((p: { text: string }) => p.text);
    expect(headings).toEqual(expect.arrayContaining(['Spring tides', 'Neap tides']));
    expect(facts.paragraphs.map((p: { text: string }) => p.text)).not.toContain('Module 1: What moves the sea');
  });

  it('gives headers and rows as the first sheet', async () => {
    const reply = `{"name":"create_excel_spreadsheet","arguments":{"title":"Heights","headers":["Hour","Metres"],"rows":[["06:00",2.5],["12:00",0.4]]}}`;
    const result = await run_tool_calls(reply, none);
    expect(result.text).toBe('');
    const sheet = officeFacts(on_disk(result.attachments[0]!)).sheets[0];
    expect(sheet.rows.slice(0, 3)).toEqual([
      ['Hour', 'Metres'],
      ['06:00', '2.5'],
      ['12:00', '0.4'],
    ]);
  });
});

describe('pictures', () => {
  it('attaches a picture named after its prompt, and takes a second one from the cache', async () => {
    const s = services();
    const prompt = '  A Roman stonemason, 1st century AD!  ';
    const first = await run_tool_calls(call('create_picture', { prompt, size: 'portrait' }), none, s.given);
    expect(first.attachments).toEqual([
      expect.objectContaining({ filename: 'a-roman-stonemason-1st-century-ad.png', mime: 'image/png', prompt: prompt.trim(), size: 'portrait' }),
    ]);
    const again = await run_tool_calls(call('create_picture', { prompt: 'a roman  stonemason, 1st century AD!', size: 'huge' }), none, s.given);
    expect(s.made).toEqual([prompt.trim()]);
    expect(again.attachments[0]).toMatchObject({ size: 'square', data: first.attachments[0]!.data });
  });

  it.each<[string, string, string]>([
    ['a long prompt', 'x'.repeat(60), `${'x'.repeat(48)}.png`],
    ['nothing but marks', '!!!', 'picture.jpg'],
    ['letters of other scripts', 'Ξίφος — Ελλάδα', 'ξίφος-ελλάδα.webp'],
  ])('names %s', (_name, prompt, expected) => {
    expect(picture_file_name(prompt, expected.endsWith('jpg') ? 'image/jpeg' : expected.endsWith('webp') ? 'image/webp' : 'image/png')).toBe(expected);
  });

  it.each<[string, () => PictureOutcome, string]>([
    ['a picture over 8 MiB', () => ({ ok: true, blob: new Blob([new Uint8Array(9 * 1024 * 1024)], { type: 'image/png' }) }), "_Couldn't make the picture: a-harbour.png is too large to keep in the chat._"],
    ['an empty picture', () => ({ ok: true, blob: new Blob([], { type: 'image/png' }) }), "_Couldn't make the picture: The create picture was empty._"],
    ['a picture service failure', () => ({ ok: false, message: 'The picture service is busy.' }), "_Couldn't make the picture: The picture service is busy._"],
  ])('%s becomes a note and the reply still shows', async (_name, make, note) => {
    const s = services(make);
    const result = await run_tool_calls(`The harbour at dawn.\n${call('create_picture', { prompt: 'a harbour' })}`, none, s.given);
    expect(result.attachments).toEqual([]);
    expect(result.text).toBe(`The harbour at dawn.\n\n${note}`);
  });

  it('gives each note once, in italics, one per line', async () => {
    const s = services(() => ({ ok: false, message: 'Offline.' }));
    const reply = [
      'Text.',
      call('create_picture', { prompt: 'a' }),
      call('create_picture', { prompt: 'b' }),
      call('revise_lesson', { section: 'Intro' }),
      call('revise_lesson', { markdown: 'x' }),
    ].join('\n');
    const result = await run_tool_calls(reply, none, s.given);
    expect(result.text).toBe(`Text.\n\n_Couldn't make the picture: Offline._\n_${LESSON_EDIT_INCOMPLETE}_`);
  });
});

describe('revisions', () => {
  const ESSAY = '# Essay\n\nOpening.\n\n## The causes of the tides\n\nThe moon.\n\n## Conclusion\n\nEnd.';
  const attached = (filename: string, extra: Partial<AttachedDocument> = {}): ToolContext => ({
    course: null,
    topic: '',
    attachedDocument: { filename, text: ESSAY, ...extra },
  });
  const edit = (section: string, markdown?: string) => call('revise_document', { section, ...(markdown ? { markdown } : {}) });

  it('revises the section whose heading holds the name, as Markdown', async () => {
    const result = await run_tool_calls(`Done.\n${edit('causes', '## The causes of the tides\n\nThe moon and the sun.')}`, attached('essay.md'));
    expect(result.attachments).toMatchObject([{ filename: 'essay (revised).md', mime: 'text/markdown' }]);
    expect(decoded(result.attachments[0]!)).toBe('# Essay\n\nOpening.\n\n## The causes of the tides\n\nThe moon and the sun.\n\n## Conclusion\n\nEnd.');
    expect(result.text).toBe(`Done.\n\n_${REVISED_COPY_NOTE}_`);
  });

  it('lists the headings when no section matches, and a good edit after a failed one still applies', async () => {
    const result = await run_tool_calls(`${edit('Methods', 'x')}\n${edit('Conclusion', '## Conclusion\n\nA new end.')}\n${edit('Opening')}`, attached('notes.txt'));
    expect(result.text).toBe(
      [
        '_There is no section called "Methods" — the document\'s sections are "Essay", "The causes of the tides", "Conclusion"._',
        `_${DOCUMENT_EDIT_INCOMPLETE}_`,
        `_${REVISED_COPY_NOTE}_`,
      ].join('\n'),
    );
    expect(decoded(result.attachments[0]!)).toMatch(/## Conclusion\n\nA new end\.$/);
  });

  it('hands a PDF back as a revised PDF, keeping where the original lives', async () => {
    const result = await run_tool_calls(edit('*', '# Tides\n\nA whole new text.'), attached('Essay.pdf', { sourcePath: '/home/ada/Essay.pdf' }));
    const [file] = result.attachments;
    expect(file).toMatchObject({ filename: 'Essay (revised).pdf', mime: 'application/pdf', sourcePath: '/home/ada/Essay.pdf' });
    const text = pdfPages(on_disk(file!)).join('\n');
    expect(text).toContain('A whole new text.');
    expect(text).not.toContain('Opening.');
  });

  it('names the revised copy of a revised copy once', async () => {
    const result = await run_tool_calls(edit('all', 'New.'), attached('Essay (revised 2).docx'));
    expect(result.attachments[0]!.filename).toBe('Essay (revised).docx');
    expect(officeFacts(on_disk(result.attachments[0]!)).paragraphs.map((p: { text: string }) => p.text)).toContain('New.');
  });

  it('asks for a document when none is attached, and collects lesson revisions', async () => {
    const reply = `${edit('Conclusion', 'x')}\n${call('revise_lesson', { section: ' Two bulges ', markdown: 'Both sides.', module: 2 })}`;
    const result = await run_tool_calls(reply, none);
    expect(result.text).toBe(`_${NO_ATTACHED_DOCUMENT}_`);
    expect(result.revisions).toEqual([{ module: 2, section: 'Two bulges', markdown: 'Both sides.' }]);
  });

  it('reports a document that could not be handed back', async () => {
    const failing = { ...page_tool_services, export_lesson: vi.fn().mockRejectedValue(new Error('The disk is full.')) };
    const result = await run_tool_calls(edit('*', 'New.'), attached('Essay.docx'), failing);
    expect(result.attachments).toEqual([]);
    expect(result.text).toBe(`_${REVISED_COPY_NOTE}_\n_Couldn't hand the document back: The disk is full._`);
  });
});

describe('apply_lesson_revisions', () => {
  const LESSON = `Intro line.\n\n## The pull\n\nOld pull.\n\n### Detail\n\nOld detail.\n\n## Two **bulges**!\n\nOld bulges.\n\n${FENCE}study\n{"terms": []}\n${FENCE}`;
  it.each<[string, string, string, string]>([
    ['*', 'All new.', `All new.\n\n${FENCE}study\n{"terms": []}\n${FENCE}`, 'Rewrote the module.'],
    ['intro', 'New intro.', `New intro.\n\n## The pull\n\nOld pull.\n\n### Detail\n\nOld detail.\n\n## Two **bulges**!\n\nOld bulges.\n\n${FENCE}study\n{"terms": []}\n${FENCE}`, 'Updated the introduction.'],
    ['"two bulges"', '# Two bulges\n\nNew bulges.', `Intro line.\n\n## The pull\n\nOld pull.\n\n### Detail\n\nOld detail.\n\n## Two bulges\n\nNew bulges.\n\n${FENCE}study\n{"terms": []}\n${FENCE}`, 'Updated "Two **bulges**!".'],
    ['pull', 'New pull.', `Intro line.\n\n## The pull\n\nNew pull.\n\n## Two **bulges**!\n\nOld bulges.\n\n${FENCE}study\n{"terms": []}\n${FENCE}`, 'Updated "The pull".'],
    ['Spring tides', 'When sun and moon line up.', `Intro line.\n\n## The pull\n\nOld pull.\n\n### Detail\n\nOld detail.\n\n## Two **bulges**!\n\nOld bulges.\n\n## Spring tides\n\nWhen sun and moon line up.\n\n${FENCE}study\n{"terms": []}\n${FENCE}`, 'Added "Spring tides".'],
  ])('section %j', (section, markdown, expected, note) => {
    expect(apply_lesson_revisions(LESSON, [{ section, markdown }])).toEqual({ markdown: expected, notes: [note] });
  });

  it('applies revisions in turn', () => {
    const { markdown, notes } = apply_lesson_revisions('## A\n\na\n', [
      { section: 'B', markdown: 'b' },
      { section: 'b', markdown: 'b2' },
    ]);
    expect(markdown).toBe('## A\n\na\n\n## B\n\nb2');
    expect(notes).toEqual(['Added "B".', 'Updated "B".']);
  });
});
