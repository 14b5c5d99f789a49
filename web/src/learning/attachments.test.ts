// @vitest-environment node
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { describe, expect, it, vi } from 'vitest';
import {
  ATTACH_ACCEPT,
  attachment_prompt_block,
  attachment_to_file,
  extract_file_text,
  file_extension,
  find_revision_document,
  is_revisable_document,
  looks_like_text,
  make_chat_attachment,
  mime_for_file_name,
  read_attachment,
  type FileExtraction,
} from './attachments';
import type { ChatMessage } from '../model/workspace';

// The page loads pdf.js's worker from its assets; here it is the package's own file.
vi.mock('pdfjs-dist/legacy/build/pdf.worker.min.mjs?url', () => ({
  default: pathToFileURL(createRequire(import.meta.url).resolve('pdfjs-dist/legacy/build/pdf.worker.min.mjs')).href,
}));

const FIXTURES = path.resolve(__dirname, '../../../tests/fixtures/attachments');
const fixture = (name: string, type = '', as = name) => new File([fs.readFileSync(path.join(FIXTURES, name))], as, { type });
const random_bytes = (n: number) => {
  const bytes = new Uint8Array(n);
  for (let i = 0; i < n; i += 65_536) crypto.getRandomValues(bytes.subarray(i, Math.min(n, i + 65_536)));
  // A first byte that can never start UTF-8 text, so the random file is never read as text by chance.
  bytes[0] = 0xff;
  return bytes;
};

describe('reading attached files', () => {
  it.each<[string, () => File, Partial<FileExtraction> & { contains?: string[] }]>([
    [
      'a Word document, as Markdown-like text',
      () => fixture('essay.docx'),
      { supported: true, contains: ['# Tides', 'The Moon pulls the sea & the land.', '- Spring tides', '| Place | Range |', '| Bay of Fundy | 16 m |'] },
    ],
    [
      'a workbook whose first sheet is empty: its heading line goes straight to the next sheet',
      () => fixture('sheets.xlsx'),
      { supported: true, note: 'Read 2 sheet(s) from sheets.xlsx.', text: '# Empty\n# Scores\nName | Score\nAda | 92\nBen |  | late' },
    ],
    [
      'a deck with text and notes',
      () => fixture('deck.pptx'),
      {
        supported: true,
        note: 'Read 2 slide(s) from deck.pptx, with speaker notes on 1.',
        text: '## Slide 1\nWhy tides happen\nGravity & motion\nNOTES: Say hello first\n\n## Slide 2\nWhy tides happen\nGravity & motion',
      },
    ],
    ['a deck of pictures only', () => fixture('pictures.pptx'), { supported: false, text: null, note: 'pictures.pptx has 2 slide(s) but no readable text — the content may be images. Attach a slide as an image to have it read visually.' }],
    ['a deck whose only text is in the notes', () => fixture('notes.pptx'), { supported: true, note: 'Read 2 slide(s) from notes.pptx, with speaker notes on 1.' }],
    ['a PDF with text', () => fixture('essay.pdf'), { supported: true, note: 'Read the text from essay.pdf.', contains: ['The Moon pulls the sea & the land.'] }],
    ['a scanned PDF', () => fixture('scan.pdf'), { supported: false, text: null, note: 'scan.pdf has no extractable text (likely a scanned/image-only PDF) — not supported yet.' }],
    ['a password-protected PDF', () => fixture('locked.pdf'), { supported: false, text: null, note: "Couldn't read locked.pdf: No password given" }],
    ['a cut-off PDF', () => fixture('truncated.pdf'), { supported: false, text: null }],
    ['a 9 MB PDF', () => new File([new Uint8Array(9 * 1024 * 1024)], 'big.pdf', { type: 'application/pdf' }), { supported: false, text: null, note: 'big.pdf is larger than 8MB — try a smaller file.' }],
    // A package that inflates past the bound is refused before any reader inflates it.
    ['a ZIP bomb named .docx', () => fixture('bomb.docx'), { supported: false, text: null, note: "Couldn't read bomb.docx: it unpacks to more than 64 MB" }],
    ['random bytes named .docx', () => new File([random_bytes(4096)], 'x.docx'), { supported: false, text: null }],
    ['random bytes named .xlsx', () => new File([random_bytes(4096)], 'x.xlsx'), { supported: false, text: null }],
    ['random bytes named .pptx', () => new File([random_bytes(4096)], 'x.pptx'), { supported: false, text: null }],
    ['random bytes named .pdf', () => new File([random_bytes(4096)], 'x.pdf'), { supported: false, text: null }],
    ['random bytes of no known kind', () => new File([random_bytes(4096)], 'x.xls'), { supported: false, text: null, note: "Couldn't read x.xls — try a supported format (PDF, Word, Excel, text, code, or an image)." }],
    ['a picture', () => new File([random_bytes(64)], 'p.bmp', { type: 'image/bmp' }), { supported: true, text: null, note: 'Image attached — ask a question and a vision-capable model will look at it directly.' }],
    ['a code file', () => new File(['  print(1)\n'], 'a.py'), { supported: true, text: 'print(1)', note: 'Read 8 characters of text.' }],
    ['an empty text file', () => new File(['  \n'], 'a.txt', { type: 'text/plain' }), { supported: false, text: null, note: 'a.txt looks empty.' }],
    // Counted before trimming.
    ['text of an unknown kind', () => new File(['hello  \n'], 'notes.log'), { supported: true, text: 'hello', note: 'Read 8 characters of text.' }],
    ['a dropped .bmp, typed as bytes', () => new File([random_bytes(64)], 'p.bmp', { type: 'application/octet-stream' }), { supported: false, text: null }],
  ])('%s', async (_name, make, expected) => {
    const { contains, ...fields } = expected;
    const got = await extract_file_text(make());
    expect(got).toMatchObject(fields);
    for (const part of contains ?? []) expect(got.text).toContain(part);
    if (!got.supported) expect(got.note).toMatch(/\S/);
  }, 20_000);

  it('reads a large text in full and sends only its first 12,000 characters', async () => {
    const text = 'abcdefghij'.repeat(3000);
    const extraction = await extract_file_text(new File([text], 'long.md'));
    expect(extraction.text).toHaveLength(30_000);
    const block = attachment_prompt_block('long.md', extraction);
    expect(block).toBe(`Attached file: long.md\nRead 30,000 characters of text.\n---\n${text.slice(0, 12_000)}\n…(truncated)\n---`);
  });

  it('a file without text adds its note to the prompt', () => {
    expect(attachment_prompt_block('p.png', { text: null, supported: true, note: 'Image attached.' })).toBe('Attached file: p.png. Image attached.');
  });
});

describe('the small rules', () => {
  it.each([
    ['essay.DOCX', '.docx'],
    ['archive.tar.gz', '.gz'],
    ['README', ''],
  ])('the extension of %s is "%s"', (name, ext) => expect(file_extension(name)).toBe(ext));

  it.each([
    ['', false],
    ['plain\ttext\r\n\f\v', true],
    [`${'a'.repeat(99)}\u0001`, false], // one control character in a hundred
    [`${'a'.repeat(100)}\u0001`, true],
  ])('looks_like_text(%j) is %s', (text, expected) => expect(looks_like_text(text)).toBe(expected));

  it.each([
    ['a.PDF', 'application/pdf'],
    ['a.jpeg', 'image/jpeg'],
    ['a.markdown', 'text/markdown'],
    ['a.rs', 'text/plain'],
    ['a.bmp', 'application/octet-stream'],
    ['noext', 'application/octet-stream'],
  ])('the type of %s is %s', (name, mime) => expect(mime_for_file_name(name)).toBe(mime));

  it('the chooser accepts the documents, pictures and the 29 text kinds', () => {
    const parts = ATTACH_ACCEPT.split(',');
    expect(parts.slice(0, 5)).toEqual(['.pdf', '.docx', '.xlsx', '.pptx', 'image/*']);
    expect(parts).toHaveLength(34);
    expect(parts.at(-1)).toBe('.xml');
  });
});

describe('attachments kept in messages', () => {
  it('keeps the bytes as base64 and rebuilds the same file; a picture is marked as one', async () => {
    const bytes = Uint8Array.from([0, 1, 254, 255]);
    const read = await read_attachment(new File([bytes], 'p.png', { type: 'image/png' }), '/home/a/p.png');
    expect(read.isImage).toBe(true);
    expect(read.attachment).toMatchObject({ filename: 'p.png', mime: 'image/png', data: 'AAH+/w==', sourcePath: '/home/a/p.png' });
    const back = attachment_to_file(read.attachment);
    expect([back.name, back.type, Array.from(new Uint8Array(await back.arrayBuffer()))]).toEqual(['p.png', 'image/png', [0, 1, 254, 255]]);
  });

  it('a file without a type or path is kept as bytes without a path', async () => {
    const attachment = await make_chat_attachment(new File(['x'], 'x.bin'));
    expect(attachment.mime).toBe('application/octet-stream');
    expect('sourcePath' in attachment).toBe(false);
  });

  it.each([
    ['a.docx', true],
    ['a.PDF', true],
    ['a.txt', true],
    ['a.xlsx', false],
    ['a.py', false],
  ])('%s can be revised: %s', (filename, expected) => {
    expect(is_revisable_document({ id: '1', filename, mime: '', data: '' })).toBe(expected);
  });
});

describe('the document a revision works on', () => {
  const revise = '```tool\n{"tool":"revise_document","section":"Intro","markdown":"New"}\n```';
  const user = (id: string, attachments: ChatMessage['attachments']): ChatMessage => ({ id, role: 'user', content: 'q', attachments });
  const text_attachment = (filename: string, text: string, sourcePath?: string) => ({
    id: filename,
    filename,
    mime: 'text/plain',
    data: Buffer.from(text).toString('base64'),
    ...(sourcePath ? { sourcePath } : {}),
  });

  it('none without a revise_document call', async () => {
    expect(await find_revision_document('Just text.', null, [user('1', [text_attachment('a.md', 'A')])])).toBeNull();
  });

  it('the pending attachment first, when it is a revisable document with text', async () => {
    const pending = { attachment: text_attachment('now.txt', 'Now', '/d/now.txt'), extraction: { text: 'Now', supported: true, note: '' }, isImage: false };
    expect(await find_revision_document(revise, pending, [])).toEqual({ filename: 'now.txt', markdown: 'Now', sourcePath: '/d/now.txt' });
  });

  it('else the newest user message with a readable revisable file, its last such file', async () => {
    const earlier: ChatMessage[] = [
      user('1', [text_attachment('old.md', 'Old', '/d/old.md')]),
      { id: '2', role: 'assistant', content: 'a', attachments: [text_attachment('made.md', 'Made')] },
      user('3', [text_attachment('first.md', 'First'), text_attachment('second.md', 'Second'), text_attachment('sheet.csv', 'x')]),
      user('4', [text_attachment('empty.md', '   ')]), // no text: passed over
    ];
    expect(await find_revision_document(revise, null, earlier)).toEqual({ filename: 'second.md', markdown: 'Second' });
    expect(await find_revision_document(revise, null, earlier.slice(0, 2))).toEqual({ filename: 'old.md', markdown: 'Old', sourcePath: '/d/old.md' });
  });
});
