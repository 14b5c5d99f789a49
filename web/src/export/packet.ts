// The lesson packet of a teacher's course: up to five Word handouts for one lesson (lesson
// plan, student reading, homework, quiz, answer keys), saved together in one folder.

import { in_desktop_shell, invoke } from '../host';
import type { Course, CourseModule } from '../model/workspace';
import { normalize_lesson_text } from '../text/lesson_text';
import { strip_study_block } from '../text/study_block';
import { EXPORT_MIME_TYPES, type ExportSection, type LessonExportDocument } from './document';
import { download_blob } from './delivery';
import { lesson_to_blocks } from './lesson_blocks';
import { NO_BINARY_DATA, build_in_worker, resolve_export_pictures } from './pipeline';

export interface PacketSection {
  title: string;
  body: string;
}

export interface PacketFile {
  name: string;
  document: LessonExportDocument;
}

const FENCE = /^\s*```/;

/** Cuts text at headings of one level outside fenced code; the text before the first is the lead. */
function cut_at_headings(text: string, level: 2 | 3): { lead: string; sections: PacketSection[] } {
  const heading = new RegExp(`^#{${level}}\\s+(.+)$`);
  const lead: string[] = [];
  const sections: { title: string; lines: string[] }[] = [];
  let in_code = false;
  for (const line of text.split('\n')) {
    if (FENCE.test(line)) in_code = !in_code;
    const match = in_code ? null : heading.exec(line);
    if (match) sections.push({ title: match[1]!.replace(/[#*\s]+$/, '').trim(), lines: [] });
    else (sections.at(-1)?.lines ?? lead).push(line);
  }
  return { lead: lead.join('\n').trim(), sections: sections.map((s) => ({ title: s.title, body: s.lines.join('\n').trim() })) };
}

const section_key = (title: string) => title.toLowerCase().replace(/[^a-z0-9]+/g, ' ').trim();

/** The first section named exactly by one of the names, in order; failing that, the first whose name contains one. */
export function find_section(sections: readonly PacketSection[], names: readonly string[]): PacketSection | undefined {
  for (const name of names) {
    const exact = sections.find((s) => section_key(s.title) === name);
    if (exact) return exact;
  }
  for (const name of names) {
    const near = sections.find((s) => section_key(s.title).includes(name));
    if (near) return near;
  }
  return undefined;
}

/** The questions of a homework or quiz body and its answer key, each without the other. */
export function split_answer_key(body: string): { questions: string; key: string } {
  const { lead, sections } = cut_at_headings(body, 3);
  const is_key = (title: string) => {
    const k = section_key(title);
    return k.includes('answer key') || k.endsWith('answers') || k === 'key';
  };
  const join = (parts: string[]) => parts.filter((p) => p !== '').join('\n\n');
  return {
    questions: join([lead, ...sections.filter((s) => !is_key(s.title)).map((s) => `### ${s.title}\n\n${s.body}`)]),
    key: join(sections.filter((s) => is_key(s.title)).map((s) => s.body)),
  };
}

export function lesson_label(module: CourseModule): string {
  return `Lesson ${module.number}: ${module.title.trim() || 'Untitled'}`;
}

export function packet_files(course: Course, module: CourseModule): PacketFile[] {
  const lesson = strip_study_block(module.messages.find((m) => m.role === 'assistant')?.content ?? '');
  const { sections } = cut_at_headings(lesson, 2);
  const label = lesson_label(module);
  const topic = course.topic.trim();
  const subtitle = course.gradeLevel ? `${topic} · ${course.gradeLevel}` : topic;
  const section = (title: string, body: string): ExportSection => ({ title, blocks: lesson_to_blocks(normalize_lesson_text(body)) });
  const handout = (title: string, parts: ExportSection[], extra: Partial<LessonExportDocument> = {}): LessonExportDocument => ({
    title,
    subtitle,
    layout: 'handout',
    sections: parts,
    tables: [],
    keyTerms: [],
    checkpoints: [],
    qaPairs: [],
    ...extra,
  });

  const plan = find_section(sections, ['lesson plan', 'plan']);
  const reading = find_section(sections, ['student reading', 'reading']);
  const activity = find_section(sections, ['in class activity', 'class activity', 'activity']);
  const homework = find_section(sections, ['homework']);
  const quiz = find_section(sections, ['quiz']);
  const extended = find_section(sections, ['extended reading', 'further reading']);
  const notes = find_section(sections, ['teacher notes', 'notes']);

  if (!plan && !reading && !homework && !quiz) {
    return lesson ? [{ name: `${label}.docx`, document: handout(label, [section('', lesson)]) }] : [];
  }

  const files: PacketFile[] = [];
  const plan_parts = (
    [
      ['Lesson plan', plan],
      ['In-class activity', activity],
      ['Teacher notes', notes],
      ['Extended reading', extended],
    ] as const
  )
    .filter(([, found]) => found?.body)
    .map(([title, found]) => section(title, found!.body));
  if (plan_parts.length) files.push({ name: '1 Lesson plan.docx', document: handout(`Lesson plan — ${label}`, plan_parts) });
  if (reading?.body) files.push({ name: '2 Student reading.docx', document: handout(label, [section('', reading.body)], { subtitle: topic }) });
  const homework_parts = homework ? split_answer_key(homework.body) : { questions: '', key: '' };
  const quiz_parts = quiz ? split_answer_key(quiz.body) : { questions: '', key: '' };
  if (homework_parts.questions)
    files.push({ name: '3 Homework.docx', document: handout(`Homework — ${label}`, [section('', homework_parts.questions)], { nameLine: true }) });
  if (quiz_parts.questions)
    files.push({ name: '4 Quiz.docx', document: handout(`Quiz — ${label}`, [section('', quiz_parts.questions)], { nameLine: true }) });
  const keys = [
    ...(homework_parts.key ? [section('Homework — answer key', homework_parts.key)] : []),
    ...(quiz_parts.key ? [section('Quiz — answer key', quiz_parts.key)] : []),
  ];
  if (keys.length) files.push({ name: '5 Answer keys.docx', document: handout(`Answer keys — ${label}`, keys) });
  return files;
}

/** The lesson label as a folder name: characters Windows refuses in names become "-". */
export function packet_folder_name(module: CourseModule): string {
  return lesson_label(module).replace(/[\\/:*?"<>|]+/g, '-');
}

/** Builds the packet and saves it in one folder; nothing when the learner closed the folder dialog. */
export async function make_packet(course: Course, module: CourseModule): Promise<{ path?: string; message: string } | null> {
  const built: { name: string; contents: Uint8Array }[] = [];
  for (const file of packet_files(course, module)) {
    const result = await build_in_worker('word', await resolve_export_pictures(file.document, course.topic));
    if (!result.buffer) throw new Error(NO_BINARY_DATA);
    built.push({ name: file.name, contents: result.buffer });
  }
  if (built.length === 0) return { message: 'This module has nothing to print yet.' };
  if (in_desktop_shell()) {
    const path = await invoke<string | null>('save_export_packet', {
      folderName: packet_folder_name(module),
      files: built.map((f) => ({ name: f.name, contents: Array.from(f.contents) })),
    });
    return path ? { path, message: `Saved ${built.length} files to ${path}.` } : null;
  }
  for (const f of built) await download_blob(new Blob([f.contents.buffer as ArrayBuffer], { type: EXPORT_MIME_TYPES.word.mime }), f.name);
  return { message: `Downloaded ${built.length} files.` };
}
