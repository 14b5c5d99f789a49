// Reading a file the learner attaches to a question: which files can be attached, how each kind
// is turned into text (PDF, Word, Excel, PowerPoint, text and code; pictures go to the model as
// they are), the note shown for each outcome, the block of text a file adds to a prompt, and
// rebuilding a file from a stored message. Nothing here throws to its caller.

import { base64_to_bytes, blob_to_base64 } from '../export/bytes';
import { load_mammoth } from '../library/docx_reader';
import { extractPdfText } from '../library/manuals';
import { extractPptx } from '../library/pptx';
import { open_bounded_zip } from '../library/zip_limit';
import type { ChatAttachment, ChatMessage } from '../model/workspace';
import { html_to_text } from '../text/html_text';
import { ATTACHMENT_LIMIT_BYTES, find_tool_calls } from '../text/side_blocks';

export interface FileExtraction {
  text: string | null;
  supported: boolean;
  note: string;
}

export interface PendingAttachment {
  attachment: ChatAttachment;
  extraction: FileExtraction;
  isImage: boolean;
}

export interface RevisionDocument {
  filename: string;
  markdown: string;
  sourcePath?: string;
}

export const MAX_ATTACHMENT_BYTES = ATTACHMENT_LIMIT_BYTES;
export const PROMPT_CLIP = 12_000;

export const TEXT_FILE_EXTENSIONS: readonly string[] = [
  '.txt', '.md', '.markdown', '.csv', '.py', '.js', '.jsx', '.ts', '.tsx', '.java', '.c', '.h', '.cpp', '.hpp', '.cs',
  '.go', '.rs', '.rb', '.php', '.swift', '.kt', '.sql', '.html', '.css', '.json', '.yaml', '.yml', '.sh', '.xml',
];

export const ATTACH_ACCEPT = ['.pdf', '.docx', '.xlsx', '.pptx', 'image/*', ...TEXT_FILE_EXTENSIONS].join(',');

export const IMAGE_NOTE = 'Image attached — ask a question and a vision-capable model will look at it directly.';

export function file_extension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot).toLowerCase();
}

// Control characters other than tab, line feed, vertical tab, form feed and carriage return.
const CONTROL = /[\u0000-\u0008\u000E-\u001F]/g;

export function looks_like_text(text: string): boolean {
  if (text === '') return false;
  return (text.match(CONTROL)?.length ?? 0) / text.length < 0.01;
}

const count = (n: number): string => n.toLocaleString();

function failure(name: string, error: unknown): FileExtraction {
  const note = error instanceof Error ? `Couldn't read ${name}: ${error.message}` : `Couldn't read ${name}.`;
  return { text: null, supported: false, note };
}

const file_bytes = async (file: Blob): Promise<Uint8Array> => new Uint8Array(await file.arrayBuffer());

export async function read_pdf_attachment(file: File): Promise<FileExtraction> {
  try {
    const text = await extractPdfText(file);
    if (text) return { text, supported: true, note: `Read the text from ${file.name}.` };
    return { text: null, supported: false, note: `${file.name} has no extractable text (likely a scanned/image-only PDF) — not supported yet.` };
  } catch (error) {
    return failure(file.name, error);
  }
}

type ExcelJs = typeof import('exceljs');
let exceljs: Promise<ExcelJs> | null = null;

export async function read_excel_text(file: File): Promise<FileExtraction> {
  try {
    const bytes = await file_bytes(file);
    await open_bounded_zip(bytes);
    exceljs ??= import('exceljs').then((lib) => (lib as unknown as { default?: ExcelJs }).default ?? lib);
    const { Workbook } = await exceljs;
    const workbook = new Workbook();
    await workbook.xlsx.load(bytes.buffer as ArrayBuffer);
    const lines: string[] = [];
    for (const sheet of workbook.worksheets) {
      lines.push(`# ${sheet.name}`);
      sheet.eachRow({ includeEmpty: false }, (row) => {
        const cells: string[] = [];
        for (let i = 1; i <= row.cellCount; i++) cells.push(row.getCell(i).text ?? '');
        if (cells.some((c) => c !== '')) lines.push(cells.join(' | '));
      });
    }
    const text = lines.join('\n').trim();
    if (text) return { text, supported: true, note: `Read ${workbook.worksheets.length} sheet(s) from ${file.name}.` };
    return { text: null, supported: false, note: `${file.name} looks empty.` };
  } catch (error) {
    return failure(file.name, error);
  }
}

export async function read_docx_text(file: File): Promise<FileExtraction> {
  try {
    const bytes = await file_bytes(file);
    await open_bounded_zip(bytes);
    const reader = await load_mammoth();
    const input = { arrayBuffer: bytes.buffer as ArrayBuffer };
    let text = '';
    try {
      text = html_to_text((await reader.convertToHtml(input)).value).trim();
    } catch {
      text = ''; // the raw text below is the fallback
    }
    if (!text) text = (await reader.extractRawText(input)).value.trim();
    if (text) return { text, supported: true, note: `Read ${count(text.length)} characters from ${file.name}.` };
    return { text: null, supported: false, note: `${file.name} looks empty.` };
  } catch (error) {
    return failure(file.name, error);
  }
}

const SLIDE_SCAFFOLD = /## Slide \d+|\(no text on this slide\)/g;

export async function read_pptx_text(file: File): Promise<FileExtraction> {
  try {
    const { slides, text } = await extractPptx(await file_bytes(file));
    const name = file.name;
    if (slides.length === 0) return { text: null, supported: false, note: `${name} has no slides to read.` };
    if (text.replace(SLIDE_SCAFFOLD, '').trim() === '')
      return {
        text: null,
        supported: false,
        note: `${name} has ${slides.length} slide(s) but no readable text — the content may be images. Attach a slide as an image to have it read visually.`,
      };
    const noted = slides.filter((s) => s.notes.trim() !== '').length;
    return { text, supported: true, note: `Read ${slides.length} slide(s) from ${name}${noted ? `, with speaker notes on ${noted}` : ''}.` };
  } catch (error) {
    return failure(file.name, error);
  }
}

async function read_plain_text(file: File): Promise<FileExtraction> {
  const text = new TextDecoder('utf-8').decode(await file_bytes(file)).trim();
  if (text) return { text, supported: true, note: `Read ${count(text.length)} characters of text.` };
  return { text: null, supported: false, note: `${file.name} looks empty.` };
}

/** Any other file: kept when it decodes as UTF-8 and looks like text; null to fall through. */
async function read_unknown_as_text(file: File): Promise<FileExtraction | null> {
  try {
    const text = new TextDecoder('utf-8', { fatal: true }).decode(await file_bytes(file));
    return looks_like_text(text) ? { text: text.trim(), supported: true, note: `Read ${count(text.length)} characters of text.` } : null;
  } catch {
    return null; // not UTF-8: the unsupported note follows
  }
}

export async function extract_file_text(file: File): Promise<FileExtraction> {
  const name = file.name;
  const ext = file_extension(name);
  const type = file.type;
  try {
    if (file.size > MAX_ATTACHMENT_BYTES)
      return { text: null, supported: false, note: `${name} is larger than ${MAX_ATTACHMENT_BYTES / (1024 * 1024)}MB — try a smaller file.` };
    if (type.startsWith('image/')) return { text: null, supported: true, note: IMAGE_NOTE };
    if (ext === '.pdf' || type === 'application/pdf') return await read_pdf_attachment(file);
    if (ext === '.xlsx') return await read_excel_text(file);
    if (ext === '.docx') return await read_docx_text(file);
    if (ext === '.pptx') return await read_pptx_text(file);
    if (TEXT_FILE_EXTENSIONS.includes(ext) || type.startsWith('text/')) return await read_plain_text(file);
    const unknown = await read_unknown_as_text(file);
    if (unknown) return unknown;
  } catch (error) {
    return failure(name, error);
  }
  return { text: null, supported: false, note: `Couldn't read ${name} — try a supported format (PDF, Word, Excel, text, code, or an image).` };
}

export function attachment_prompt_block(name: string, extraction: FileExtraction): string {
  if (extraction.text === null) return `Attached file: ${name}. ${extraction.note}`;
  const text = extraction.text.length > PROMPT_CLIP ? `${extraction.text.slice(0, PROMPT_CLIP)}\n…(truncated)` : extraction.text;
  return `Attached file: ${name}\n${extraction.note}\n---\n${text}\n---`;
}

export async function make_chat_attachment(file: File, path?: string | null): Promise<ChatAttachment> {
  const attachment: ChatAttachment = {
    id: crypto.randomUUID(),
    filename: file.name,
    mime: file.type || 'application/octet-stream',
    data: await blob_to_base64(file),
  };
  if (path) attachment.sourcePath = path;
  return attachment;
}

export async function read_attachment(file: File, path?: string | null): Promise<PendingAttachment> {
  const [attachment, extraction] = await Promise.all([make_chat_attachment(file, path), extract_file_text(file)]);
  return { attachment, extraction, isImage: file.type.startsWith('image/') };
}

export function attachment_to_file(attachment: ChatAttachment): File {
  const bytes = base64_to_bytes(attachment.data);
  return new File([bytes.buffer as ArrayBuffer], attachment.filename, { type: attachment.mime || 'application/octet-stream' });
}

const REVISABLE = new Set(['.docx', '.pdf', '.md', '.markdown', '.txt']);

export function is_revisable_document(attachment: ChatAttachment): boolean {
  return REVISABLE.has(file_extension(attachment.filename));
}

const MIME_BY_EXTENSION: Readonly<Record<string, string>> = {
  '.pdf': 'application/pdf',
  '.docx': 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  '.xlsx': 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  '.pptx': 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.md': 'text/markdown',
  '.markdown': 'text/markdown',
  '.txt': 'text/plain',
  '.csv': 'text/csv',
  '.json': 'application/json',
};

export function mime_for_file_name(name: string): string {
  const ext = file_extension(name);
  if (Object.hasOwn(MIME_BY_EXTENSION, ext)) return MIME_BY_EXTENSION[ext]!;
  return TEXT_FILE_EXTENSIONS.includes(ext) ? 'text/plain' : 'application/octet-stream';
}

const with_path = (doc: RevisionDocument, path: string | undefined): RevisionDocument => (path ? { ...doc, sourcePath: path } : doc);

export async function find_revision_document(
  answer: string,
  pending: PendingAttachment | null,
  earlier: readonly ChatMessage[],
): Promise<RevisionDocument | null> {
  if (!find_tool_calls(answer).some((call) => call.name === 'revise_document')) return null;
  if (pending && !pending.isImage && pending.extraction.text && is_revisable_document(pending.attachment)) {
    const { filename, sourcePath } = pending.attachment;
    return with_path({ filename, markdown: pending.extraction.text }, sourcePath);
  }
  for (let i = earlier.length - 1; i >= 0; i--) {
    const message = earlier[i]!;
    if (message.role !== 'user') continue;
    const attachment = [...(message.attachments ?? [])].reverse().find(is_revisable_document);
    if (!attachment) continue;
    try {
      const { text } = await extract_file_text(attachment_to_file(attachment));
      if (text) return with_path({ filename: attachment.filename, markdown: text }, attachment.sourcePath);
    } catch {
      // an attachment that cannot be rebuilt is passed over for an older one
    }
  }
  return null;
}
