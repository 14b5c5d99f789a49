// Carrying out the tool calls of a model's reply: the documents and pictures it asked for are
// made and attached under the reply, an attached document is revised section by section, and
// lesson revisions are collected for the chat views to apply. Every failure becomes an italic
// note under the text; the remaining calls still run.

import type { ChatAttachment, Course, PictureSize } from '../model/workspace';
import { blob_to_base64 } from '../export/bytes';
import { course_to_export_document } from '../export/course_document';
import { is_cancellation } from '../export/delivery';
import type { ExportKind, ExportSection, ExportTable, LessonExportDocument } from '../export/document';
import { lesson_to_blocks } from '../export/lesson_blocks';
import { data_url_blob, export_lesson } from '../export/pipeline';
import { get_cached_picture, picture_cache_key, put_cached_picture } from '../export/picture_cache';
import { generatePicture } from './picture_services';
import { outputKindForFile, replace_document_section, revisedBaseName, revisedFileName } from '../pictures/document_sections';
import {
  ATTACHMENT_LIMIT_BYTES,
  document_fence_markdown,
  find_tool_calls,
  strip_tool_calls,
  type ToolCall,
  type ToolName,
} from '../text/side_blocks';

export interface LessonRevision {
  module?: number;
  section: string;
  markdown: string;
}

export interface ToolRunResult {
  text: string;
  attachments: ChatAttachment[];
  revisions: LessonRevision[];
}

/** A file the learner attached to the conversation, with the text read from it. */
export interface AttachedDocument {
  filename: string;
  text: string;
  sourcePath?: string;
}

export interface ToolContext {
  course: Course | null;
  topic: string;
  attachedDocument?: AttachedDocument | null;
  documentMarkdown?: string;
}

export type PictureOutcome = { ok: true; blob: Blob; provider?: string } | { ok: false; message: string };

/** The picture services the runner uses. */
export interface ToolServices {
  get_cached_picture(key: string): Promise<{ dataUrl: string } | null>;
  generate_picture(prompt: string, size: PictureSize): Promise<PictureOutcome>;
  put_cached_picture(key: string, data_url: string, provider: string): Promise<void>;
  export_lesson: typeof export_lesson;
  new_id(): string;
}

export const page_tool_services: ToolServices = {
  get_cached_picture,
  generate_picture: async (prompt, size) => {
    const made = await generatePicture(prompt, size);
    return made.ok ? { ok: true, blob: data_url_blob(made.picture.dataUrl), provider: made.picture.provider } : made;
  },
  put_cached_picture,
  export_lesson,
  new_id: () => crypto.randomUUID(),
};

export type ToolRunner = (text: string, context: ToolContext) => Promise<ToolRunResult>;

const DOCUMENT_KINDS: Partial<Record<ToolName, ExportKind>> = {
  create_pdf_document: 'pdf',
  create_word_document: 'word',
  create_powerpoint_presentation: 'pptx',
  create_excel_spreadsheet: 'excel',
};

const PICTURE_SIZES: readonly PictureSize[] = ['square', 'portrait', 'landscape'];

export const NO_ATTACHED_DOCUMENT =
  'There is no attached document to change — attach the file (or drop it in) and ask again.';
export const DOCUMENT_EDIT_INCOMPLETE = 'A document edit was missing its section or text, so that part was not changed.';
export const LESSON_EDIT_INCOMPLETE = 'The lesson edit was missing its section or text, so nothing was changed.';
export const REVISED_COPY_NOTE =
  "The revised copy is rebuilt in the app's layout — formatting done in a word processor doesn't carry over. Your original file is untouched.";

const spaced = (name: string): string => name.replace(/_/g, ' ');
const text_of = (value: unknown): string => (typeof value === 'string' ? value : '');
const has_text = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';
const is_true = (value: unknown): boolean => value === true || value === 'true';
const is_false = (value: unknown): boolean => value === false || value === 'false';

class ToolFailure extends Error {}

async function to_attachment(
  tool: ToolName,
  blob: Blob,
  filename: string,
  mime: string,
  services: ToolServices,
  extra: Partial<ChatAttachment> = {},
): Promise<ChatAttachment> {
  if (blob.size === 0) throw new ToolFailure(`The ${spaced(tool)} was empty.`);
  if (blob.size > ATTACHMENT_LIMIT_BYTES) throw new ToolFailure(`${filename} is too large to keep in the chat.`);
  return { id: services.new_id(), filename, mime: mime || 'application/octet-stream', data: await blob_to_base64(blob), ...extra };
}

// ---- pictures ----

/** The prompt as a file name: letters and digits, runs of anything else as "-", at most 48 characters. */
export function picture_file_name(prompt: string, mime: string): string {
  const stem =
    prompt
      .replace(/[^\p{L}\p{N}]+/gu, '-')
      .replace(/^-+|-+$/g, '')
      .slice(0, 48)
      .toLowerCase() || 'picture';
  const extension = /jpe?g/i.test(mime) ? 'jpg' : /webp/i.test(mime) ? 'webp' : 'png';
  return `${stem}.${extension}`;
}

async function make_picture(call: ToolCall, services: ToolServices): Promise<ChatAttachment> {
  const prompt = text_of(call.arguments.prompt).trim();
  const wanted = call.arguments.size;
  const size: PictureSize = PICTURE_SIZES.includes(wanted as PictureSize) ? (wanted as PictureSize) : 'square';
  const key = picture_cache_key(prompt);
  const cached = await services.get_cached_picture(key);
  let blob: Blob;
  if (cached) blob = data_url_blob(cached.dataUrl);
  else {
    const made = await services.generate_picture(prompt, size);
    if (!made.ok) throw new ToolFailure(made.message);
    blob = made.blob;
    await services.put_cached_picture(key, `data:${blob.type || 'image/png'};base64,${await blob_to_base64(blob)}`, made.provider ?? '');
  }
  const mime = blob.type || 'image/png';
  return to_attachment('create_picture', blob, picture_file_name(prompt, mime), mime, services, { prompt, size });
}

// ---- documents ----

interface SectionArgument {
  title?: unknown;
  heading?: unknown;
  body?: unknown;
  content?: unknown;
  markdown?: unknown;
}

function table_of(headers: unknown, rows: unknown, title: string): ExportTable | null {
  if (!Array.isArray(headers) || !Array.isArray(rows)) return null;
  return {
    title,
    headers: headers.map((h) => String(h ?? '')),
    rows: rows.filter(Array.isArray).map((row: unknown[]) => row.map((cell) => (cell == null ? '' : String(cell)))),
  };
}

/** The export document a document tool's arguments describe. */
export function tool_export_document(
  args: Record<string, unknown>,
  context: ToolContext,
  document_markdown: string,
): LessonExportDocument {
  const course_document = context.course ? course_to_export_document(context.course) : null;
  const title = text_of(args.title).trim() || course_document?.title || context.topic.trim() || 'Tessellon export';
  const own_body = [args.markdown, args.body, args.content].find(has_text);
  const body = own_body ?? document_markdown;
  const section_args: SectionArgument[] = Array.isArray(args.sections)
    ? args.sections.filter((s): s is SectionArgument => typeof s === 'object' && s !== null)
    : [];
  const table_args = Array.isArray(args.tables) ? args.tables : [];
  const has_content = !!own_body || section_args.length > 0 || table_args.length > 0 || Array.isArray(args.rows);
  const use_current =
    is_true(args.use_current_lesson) ||
    (!own_body && !section_args.length && !table_args.length && !!context.course && !is_false(args.use_current_lesson));

  if (use_current && course_document && !has_content && !body.trim()) return { ...course_document, title };

  const sections: ExportSection[] = [];
  if (body.trim()) sections.push({ title, blocks: lesson_to_blocks(body) });
  for (const s of section_args) {
    const name = text_of(s.title).trim() || text_of(s.heading).trim() || 'Section';
    const text = [s.body, s.content, s.markdown].find(has_text);
    sections.push({ title: name, blocks: text ? lesson_to_blocks(text) : [{ type: 'paragraph', text: name }] });
  }

  let tables: ExportTable[] = [];
  const custom = table_of(args.headers, args.rows, title);
  if (custom) tables = [custom];
  else if (table_args.length) {
    tables = table_args.flatMap((t, i) => {
      const entry = (typeof t === 'object' && t !== null ? t : {}) as Record<string, unknown>;
      const made = table_of(entry.headers, entry.rows, text_of(entry.title).trim() || `Table ${i + 1}`);
      return made ? [made] : [];
    });
  } else {
    for (const section of sections) {
      let n = 0;
      for (const block of section.blocks)
        if (block.type === 'table')
          tables.push({ title: `${section.title} — Table ${++n}`, headers: block.headers, rows: block.rows });
    }
  }

  if (!sections.length) {
    if (use_current && course_document) sections.push(...course_document.sections);
    else if (tables.length)
      sections.push({ title, blocks: tables.map((t) => ({ type: 'table' as const, headers: t.headers, rows: t.rows, caption: t.title })) });
    else sections.push({ title, blocks: [{ type: 'paragraph', text: title }] });
  }

  const subtitle = text_of(args.subtitle).trim() || course_document?.subtitle;
  return {
    title,
    ...(subtitle ? { subtitle } : {}),
    layout: args.layout === 'paper' ? 'paper' : 'handout',
    sections,
    tables,
    keyTerms: course_document?.keyTerms ?? [],
    sources: course_document?.sources ?? [],
    checkpoints: course_document?.checkpoints ?? [],
    qaPairs: course_document?.qaPairs ?? [],
  };
}

async function make_document(
  call: ToolCall,
  kind: ExportKind,
  context: ToolContext,
  document_markdown: string,
  services: ToolServices,
): Promise<ChatAttachment> {
  const document = tool_export_document(call.arguments, context, document_markdown);
  const filename = text_of(call.arguments.filename).trim();
  const made = await services.export_lesson(kind, document, { download: false, ...(filename ? { filename } : {}) });
  return to_attachment(call.name, made.blob, made.filename, made.mime, services);
}

// ---- the attached document ----

async function revise_document(
  calls: readonly ToolCall[],
  context: ToolContext,
  services: ToolServices,
  notes: string[],
): Promise<ChatAttachment | null> {
  const attached = context.attachedDocument;
  if (!attached || !attached.text.trim()) {
    notes.push(NO_ATTACHED_DOCUMENT);
    return null;
  }
  let markdown = attached.text;
  let applied = 0;
  for (const call of calls) {
    const section = text_of(call.arguments.section).trim();
    const replacement = call.arguments.markdown;
    if (!section || !has_text(replacement)) {
      notes.push(DOCUMENT_EDIT_INCOMPLETE);
      continue;
    }
    const edit = replace_document_section(markdown, section, replacement);
    if (!edit.ok) {
      notes.push(edit.reason);
      continue;
    }
    markdown = edit.markdown;
    applied++;
  }
  if (!applied) return null;
  notes.push(REVISED_COPY_NOTE);
  const kind = outputKindForFile(attached.filename);
  const filename = revisedFileName(attached.filename, kind);
  const title = revisedBaseName(attached.filename) || 'Document';
  const extra = attached.sourcePath ? { sourcePath: attached.sourcePath } : {};
  try {
    if (kind === 'text') {
      const blob = new Blob([markdown], { type: 'text/markdown' });
      return await to_attachment('revise_document', blob, filename, 'text/markdown', services, extra);
    }
    const document: LessonExportDocument = {
      title,
      layout: 'handout',
      sections: [{ title: '', blocks: lesson_to_blocks(markdown) }],
      tables: [],
      keyTerms: [],
      checkpoints: [],
      qaPairs: [],
    };
    const made = await services.export_lesson(kind === 'pdf' ? 'pdf' : 'word', document, { download: false, filename });
    return await to_attachment('revise_document', made.blob, made.filename, made.mime, services, extra);
  } catch (error) {
    notes.push(`Couldn't hand the document back: ${message_of(error)}`);
    return null;
  }
}

const message_of = (error: unknown): string =>
  error instanceof Error && error.message ? error.message : typeof error === 'string' && error ? error : 'something went wrong';

function failure_note(tool: ToolName, error: unknown): string {
  if (is_cancellation(error)) return `Save cancelled for ${spaced(tool)}.`;
  const what = tool === 'create_picture' ? 'make the picture' : `create the ${spaced(tool.replace(/^create_/, ''))}`;
  return `Couldn't ${what}: ${message_of(error)}`;
}

/** Runs every call of a reply; the reply's text comes back without them, with a note for each failure. */
export async function run_tool_calls(
  text: string,
  context: ToolContext,
  services: ToolServices = page_tool_services,
): Promise<ToolRunResult> {
  const calls = find_tool_calls(text);
  const stripped = strip_tool_calls(text);
  if (!calls.length) return { text: stripped, attachments: [], revisions: [] };

  const document_markdown = context.documentMarkdown || document_fence_markdown(text);
  const attachments: ChatAttachment[] = [];
  const revisions: LessonRevision[] = [];
  const notes: string[] = [];

  const document_edits = calls.filter((c) => c.name === 'revise_document');
  if (document_edits.length) {
    const revised = await revise_document(document_edits, context, services, notes);
    if (revised) attachments.push(revised);
  }

  for (const call of calls) {
    if (call.name === 'look_up' || call.name === 'revise_document') continue;
    if (call.name === 'revise_lesson') {
      const section = text_of(call.arguments.section).trim();
      const markdown = call.arguments.markdown;
      if (!section || !has_text(markdown)) {
        notes.push(LESSON_EDIT_INCOMPLETE);
        continue;
      }
      const module = Number(call.arguments.module);
      revisions.push({ ...(call.arguments.module != null && Number.isFinite(module) ? { module } : {}), section, markdown });
      continue;
    }
    try {
      if (call.name === 'create_picture') attachments.push(await make_picture(call, services));
      else attachments.push(await make_document(call, DOCUMENT_KINDS[call.name]!, context, document_markdown, services));
    } catch (error) {
      notes.push(failure_note(call.name, error));
    }
  }

  const unique = [...new Set(notes)];
  const shown = unique.length ? `${stripped}\n\n${unique.map((n) => `_${n}_`).join('\n')}`.trim() : stripped;
  return { text: shown, attachments, revisions };
}

// ---- lesson revisions ----

export interface AppliedRevisions {
  markdown: string;
  notes: string[];
}

const normalise_section = (name: string): string =>
  name
    .replace(/^#+/, '')
    .replace(/[*_`"“”:.!?]/g, '')
    .replace(/\s+/g, ' ')
    .trim()
    .toLowerCase();

interface LessonSection {
  heading: string;
  level: number;
  start: number;
  end: number;
}

const STUDY_FENCE = /^\s*```\s*study\b/i;
const HEADING = /^(#{1,6})\s+(.*?)\s*#*\s*$/;

function apply_one(markdown: string, revision: LessonRevision): { markdown: string; note: string } {
  const lines = markdown.replace(/\r\n?/g, '\n').split('\n');
  let study = lines.findIndex((line) => STUDY_FENCE.test(line));
  if (study < 0) study = lines.length;
  const headings: { line: number; level: number; text: string }[] = [];
  let in_fence = false;
  for (let i = 0; i < study; i++) {
    if (lines[i]!.trim().startsWith('```')) in_fence = !in_fence;
    else if (!in_fence) {
      const m = HEADING.exec(lines[i]!);
      if (m) headings.push({ line: i, level: m[1]!.length, text: m[2]! });
    }
  }
  const sections: LessonSection[] = headings.map((h, k) => {
    const next = headings.slice(k + 1).find((o) => o.level <= h.level);
    return { heading: h.text, level: h.level, start: h.line, end: next ? next.line : study };
  });
  const before = lines.slice(0, study);
  const after = lines.slice(study);
  const join = (parts: string[]): string => parts.join('\n').replace(/\n{3,}/g, '\n\n');
  const fresh = revision.markdown.replace(/\r\n?/g, '\n').trim();
  const name = revision.section.trim();

  if (name === '*') return { markdown: join([fresh, '', ...after]).trim(), note: 'Rewrote the module.' };
  if (name.toLowerCase() === 'intro') {
    const intro_end = headings[0]?.line ?? study;
    return { markdown: join([fresh, '', ...before.slice(intro_end), ...after]).trim(), note: 'Updated the introduction.' };
  }
  const key = normalise_section(name);
  const found =
    sections.find((s) => normalise_section(s.heading) === key) ??
    sections.find((s) => {
      const other = normalise_section(s.heading);
      return !!key && !!other && (other.includes(key) || key.includes(other));
    });
  if (found) {
    const body = fresh.replace(/^#{1,6}\s+/, '');
    const replacement = HEADING.test(fresh.split('\n')[0]!)
      ? `${'#'.repeat(found.level)} ${body}`
      : `${'#'.repeat(found.level)} ${found.heading}\n\n${fresh}`;
    const out = [...before.slice(0, found.start), replacement, '', ...before.slice(found.end), ...after];
    return { markdown: join(out).trim(), note: `Updated "${found.heading}".` };
  }
  const added = HEADING.test(fresh.split('\n')[0]!) ? fresh : `## ${name}\n\n${fresh}`;
  const out = [...before, '', added, '', ...after];
  return { markdown: join(out).trim(), note: `Added "${name}".` };
}

/** The lesson with each revision applied in turn, and one note per revision. */
export function apply_lesson_revisions(markdown: string, revisions: readonly LessonRevision[]): AppliedRevisions {
  let current = markdown;
  const notes: string[] = [];
  for (const revision of revisions) {
    const result = apply_one(current, revision);
    current = result.markdown;
    notes.push(result.note);
  }
  return { markdown: current, notes };
}
