// The learning workspace record (version 6) and the pure rules that read a
// stored copy of it. Readers never throw: malformed entries are dropped one by one.

import { PRESET_DEPTHS, PRESET_STYLES, SUBJECT_GUIDES } from './presets';

import { complete_quiz, type QuizQuestion, type ResearchSource, type StudyTerm } from './study_records';

// Quiz records are read by the lesson's own readers; re-exported for the record layer's callers.
export {
  QUIZ_LENGTH,
  complete_quiz,
  fallback_quiz,
  normalize_quiz_list,
  normalize_quiz_question,
  type QuizQuestion,
  type ResearchSource,
  type StudyTerm,
} from './study_records';

export const WORKSPACE_VERSION = 6;
export const TRASH_KEEP_MS = 720 * 60 * 60 * 1000;
export const DAY_MS = 86_400_000;

export const VISUAL_TYPES = ['MERMAID_DIAGRAM', 'DYNAMIC_SVG', 'SD_IMAGE_PROMPT', 'CODE_SANDBOX'] as const;
export type VisualType = (typeof VISUAL_TYPES)[number];
export { PRESET_STYLES, PRESET_DEPTHS, SUBJECT_GUIDES };
export type PlanStatus = 'passed' | 'active' | 'locked';
export type ChatRole = 'user' | 'assistant';
export type ViewMode = 'general' | 'new-topic' | 'curriculum';
export type LibraryTab = 'curriculum' | 'general' | 'favorites' | 'playlists';
export type PictureSize = 'square' | 'portrait' | 'landscape';

export interface ChatAttachment {
  id: string;
  filename: string;
  mime: string;
  data: string;
  prompt?: string;
  size?: PictureSize;
  sourcePath?: string;
}

export interface ManualContext {
  manualId: string;
  pageNumber: number;
  manualTitle: string;
}

export interface ChatMessage {
  id: string;
  role: ChatRole;
  content: string;
  attachments?: ChatAttachment[];
  manualContext?: ManualContext;
  sources?: ResearchSource[];
  lookedUp?: string;
}

export interface CourseModule {
  number: number;
  title: string;
  studyTerms?: StudyTerm[];
  citations?: ResearchSource[];
  messages: ChatMessage[];
}

export interface PlanModule {
  moduleId: number;
  title: string;
  learningObjective: string;
  requiresWebResearch: boolean;
  visualType: VisualType;
  visualSpec: string;
  checkpointQuiz: QuizQuestion[];
  status: PlanStatus;
}

export interface CoursePlan {
  topic: string;
  totalModules: number;
  modules: PlanModule[];
}

export interface Course {
  id: string;
  topic: string;
  modules: CourseModule[];
  plan: CoursePlan | null;
  researchPack?: ResearchSource[];
  expanded: boolean;
  presetStyle: string;
  presetDepth: string;
  template?: string;
  presetPace?: 'checkpoints' | 'reading';
  presetAudience?: 'learner' | 'teacher';
  writingPaused?: true;
  gradeLevel?: string;
  updatedAt: number;
}

export interface GeneralChat {
  id: string;
  title: string;
  updatedAt: number;
  messages: ChatMessage[];
}

export type LibraryRef =
  | { kind: 'course'; courseId: string }
  | { kind: 'module'; courseId: string; moduleNumber: number }
  | { kind: 'chat'; chatId: string };

export interface Album {
  id: string;
  name: string;
  coverDataUrl: string;
  items: LibraryRef[];
}

export interface TrashEntry {
  id: string;
  kind: 'course' | 'module' | 'chat';
  label: string;
  deletedAt: number;
  restoreIndex: number;
  payload: Course | CourseModule | GeneralChat;
  parentCourseId?: string;
  parentTopic?: string;
}

export interface TutorProfile {
  name: string;
  photoDataUrl: string;
  preferences: string;
}

export interface LearningWorkspace {
  version: number;
  courses: Course[];
  activeCourseId: string | null;
  currentModule: number;
  generalChats: GeneralChat[];
  activeGeneralChatId: string | null;
  viewMode: ViewMode;
  trash: TrashEntry[];
  favorites: LibraryRef[];
  playlists: Album[];
  libraryTab: LibraryTab;
  activePlaylistId: string | null;
  teacher: TutorProfile;
  studentName: string;
}

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const textOr = (v: unknown, fallback: string): string => (isText(v) ? v : fallback);
/** The page's numeric conversion: numeric text counts; 0 or NaN gives the fallback. */
const num = (v: unknown, fallback: number): number => Number(v) || fallback;
const oneOf = <T extends string>(v: unknown, allowed: readonly T[]): v is T =>
  isText(v) && (allowed as readonly string[]).includes(v);
const trimmedNonBlank = (v: unknown): string => (isText(v) ? v.trim() : '');
const newId = (): string => crypto.randomUUID();

// ---- sources, attachments, messages ----

export function normalize_sources(value: unknown): ResearchSource[] {
  if (!Array.isArray(value)) return [];
  const out: ResearchSource[] = [];
  value.forEach((item, r) => {
    if (!isObj(item)) return;
    const title = trimmedNonBlank(item.title);
    const url = trimmedNonBlank(item.url);
    if (!title || !url) return;
    const source: ResearchSource = {
      id: num(item.id, r + 1),
      title,
      url,
      extract: textOr(item.extract, ''),
      publisher: textOr(item.publisher, 'Wikipedia'),
    };
    // Kept as the research layer wrote them, so the sources rail can show them after a reload.
    if (isText(item.license) && item.license !== '') source.license = item.license;
    if (isText(item.authors) && item.authors !== '') source.authors = item.authors;
    if (typeof item.year === 'number' && Number.isInteger(item.year)) source.year = item.year;
    if (isText(item.kind) && item.kind !== '') source.kind = item.kind;
    if (isText(item.note) && item.note !== '') source.note = item.note;
    out.push(source);
  });
  return out;
}

function normalize_attachment(value: unknown): ChatAttachment | null {
  if (!isObj(value)) return null;
  const filename = trimmedNonBlank(value.filename);
  const data = trimmedNonBlank(value.data);
  if (!filename || !data) return null;
  const att: ChatAttachment = {
    id: isText(value.id) && value.id !== '' ? value.id : newId(),
    filename,
    mime: isText(value.mime) && value.mime !== '' ? value.mime : 'application/octet-stream',
    data,
  };
  const prompt = trimmedNonBlank(value.prompt);
  if (prompt) att.prompt = prompt;
  if (oneOf(value.size, ['square', 'portrait', 'landscape'] as const)) att.size = value.size;
  const sourcePath = trimmedNonBlank(value.sourcePath);
  if (sourcePath) att.sourcePath = sourcePath;
  return att;
}

export function normalize_chat_message(value: unknown): ChatMessage | null {
  if (!isObj(value) || !isText(value.id) || !isText(value.content)) return null;
  if (!oneOf(value.role, ['user', 'assistant'] as const)) return null;
  const msg: ChatMessage = { id: value.id, role: value.role, content: value.content };
  if (Array.isArray(value.attachments)) {
    const atts = value.attachments.map(normalize_attachment).filter((a): a is ChatAttachment => a !== null);
    if (atts.length) msg.attachments = atts;
  }
  const mc = value.manualContext;
  if (isObj(mc)) {
    const manualId = trimmedNonBlank(mc.manualId);
    if (manualId && typeof mc.pageNumber === 'number' && Number.isFinite(mc.pageNumber)) {
      msg.manualContext = { manualId, pageNumber: mc.pageNumber, manualTitle: textOr(mc.manualTitle, '') };
    }
  }
  const sources = normalize_sources(value.sources);
  if (sources.length) msg.sources = sources;
  const lookedUp = trimmedNonBlank(value.lookedUp).slice(0, 200);
  if (lookedUp) msg.lookedUp = lookedUp;
  return msg;
}

const messagesOf = (value: unknown): ChatMessage[] =>
  (Array.isArray(value) ? value : []).map(normalize_chat_message).filter((m): m is ChatMessage => m !== null);

// ---- courses ----

export function normalize_course_module(value: Obj): CourseModule {
  const number = num(value.number, 1);
  const mod: CourseModule = {
    number,
    title: isText(value.title) ? value.title : `Module ${number}`,
    messages: [],
  };
  if (Array.isArray(value.studyTerms)) {
    const terms = value.studyTerms
      .filter((t): t is Obj => isObj(t) && trimmedNonBlank(t.term) !== '')
      .map((t) => ({ term: trimmedNonBlank(t.term), needsPhoto: t.needsPhoto === true }));
    if (terms.length) mod.studyTerms = terms;
  }
  const citations = normalize_sources(value.citations);
  if (citations.length) mod.citations = citations;
  if (Array.isArray(value.messages)) mod.messages = messagesOf(value.messages);
  else if (isText(value.content) && value.content !== '') {
    mod.messages = [{ id: newId(), role: 'assistant', content: value.content }];
  }
  return mod;
}

export function normalize_plan_module(raw: Obj, index: number): PlanModule {
  const moduleId = num(raw.moduleId ?? raw.module_id, index + 1);
  const title = isText(raw.title) ? raw.title : `Module ${moduleId}`;
  const visual = raw.visualType ?? raw.visual_type;
  const status = raw.status;
  return {
    moduleId,
    title,
    learningObjective: isText(raw.learningObjective)
      ? raw.learningObjective
      : textOr(raw.learning_objective, ''),
    requiresWebResearch: raw.requiresWebResearch === true || raw.requires_web_research === true,
    visualType: oneOf(visual, VISUAL_TYPES) ? visual : 'MERMAID_DIAGRAM',
    visualSpec: isText(raw.visualSpec) ? raw.visualSpec : textOr(raw.visual_spec, ''),
    checkpointQuiz: complete_quiz(raw.checkpointQuiz ?? raw.checkpoint_quiz, title),
    status: oneOf(status, ['passed', 'active', 'locked'] as const) ? status : index === 0 ? 'active' : 'locked',
  };
}

export function normalize_course_plan(value: unknown, courseTopic: string): CoursePlan | null {
  if (!isObj(value) || !Array.isArray(value.modules)) return null;
  const modules = value.modules.filter(isObj).map((m, i) => normalize_plan_module(m, i));
  if (!modules.length) return null;
  return {
    topic: textOr(value.topic, courseTopic),
    totalModules: num(value.totalModules ?? value.total_modules, modules.length),
    modules,
  };
}

export function normalize_course(value: unknown): Course | null {
  if (!isObj(value) || !isText(value.id) || !isText(value.topic)) return null;
  const style = value.presetStyle ?? value.preset_style;
  const depth = value.presetDepth ?? value.preset_depth;
  const pace = value.presetPace ?? value.preset_pace;
  const audience = value.presetAudience ?? value.preset_audience;
  const course: Course = {
    id: value.id,
    topic: value.topic,
    modules: (Array.isArray(value.modules) ? value.modules : []).filter(isObj).map(normalize_course_module),
    plan: normalize_course_plan(value.plan, value.topic),
    expanded: value.expanded !== false,
    presetStyle: oneOf(style, PRESET_STYLES) ? style : 'hands_on',
    presetDepth: oneOf(depth, PRESET_DEPTHS) ? depth : 'from_scratch',
    updatedAt: num(value.updatedAt ?? value.updated_at, 0),
  };
  const pack = normalize_sources(value.researchPack);
  if (pack.length) course.researchPack = pack;
  if (oneOf(value.template, SUBJECT_GUIDES)) course.template = value.template;
  if (oneOf(pace, ['checkpoints', 'reading'] as const)) course.presetPace = pace;
  if (oneOf(audience, ['learner', 'teacher'] as const)) course.presetAudience = audience;
  if (value.writingPaused === true) course.writingPaused = true;
  const grade = value.gradeLevel ?? value.grade_level;
  if (isText(grade)) {
    const g = grade.replace(/\s+/g, ' ').trim().slice(0, 40);
    if (g) course.gradeLevel = g;
  }
  return course;
}

// ---- chats, trash, library ----

export function normalize_general_chat(value: unknown): GeneralChat | null {
  if (!isObj(value) || !isText(value.id) || !isText(value.title) || !Array.isArray(value.messages)) return null;
  return { id: value.id, title: value.title, updatedAt: num(value.updatedAt, 0), messages: messagesOf(value.messages) };
}

export function prune_trash(trash: TrashEntry[], now: number = Date.now()): TrashEntry[] {
  return trash.filter((e) => e.deletedAt > now - TRASH_KEEP_MS);
}

export function normalize_trash(value: unknown, now: number = Date.now()): TrashEntry[] {
  if (!Array.isArray(value)) return [];
  const kept = value.filter(
    (e): e is TrashEntry =>
      isObj(e) && isText(e.id) && isText(e.kind) && typeof e.deletedAt === 'number',
  );
  return prune_trash(kept, now);
}

export function trash_days_left(deletedAt: number, now: number = Date.now()): number {
  return Math.max(0, Math.ceil((deletedAt + TRASH_KEEP_MS - now) / DAY_MS));
}

export function normalize_favorites(value: unknown): LibraryRef[] {
  return Array.isArray(value) ? value.filter((r): r is LibraryRef => isObj(r) && isText(r.kind)) : [];
}

export function normalize_playlists(value: unknown): Album[] {
  return Array.isArray(value)
    ? value.filter((a): a is Album => isObj(a) && isText(a.id) && isText(a.name) && Array.isArray(a.items))
    : [];
}

export function normalize_tutor(value: unknown): TutorProfile {
  const v = isObj(value) ? value : {};
  return { name: textOr(v.name, ''), photoDataUrl: textOr(v.photoDataUrl, ''), preferences: textOr(v.preferences, '') };
}

// ---- the whole record ----

export function default_workspace(): LearningWorkspace {
  return {
    version: WORKSPACE_VERSION,
    courses: [],
    activeCourseId: null,
    currentModule: 1,
    generalChats: [],
    activeGeneralChatId: null,
    viewMode: 'curriculum',
    trash: [],
    favorites: [],
    playlists: [],
    libraryTab: 'curriculum',
    activePlaylistId: null,
    teacher: { name: '', photoDataUrl: '', preferences: '' },
    studentName: '',
  };
}

export function normalise_workspace(value: unknown, now: number = Date.now()): LearningWorkspace {
  if (!isObj(value)) return default_workspace();
  const courses = (Array.isArray(value.courses) ? value.courses : [])
    .map(normalize_course)
    .filter((c): c is Course => c !== null);
  const generalChats = (Array.isArray(value.generalChats) ? value.generalChats : [])
    .map(normalize_general_chat)
    .filter((c): c is GeneralChat => c !== null);
  return {
    version: WORKSPACE_VERSION,
    courses,
    activeCourseId: isText(value.activeCourseId) ? value.activeCourseId : (courses[0]?.id ?? null),
    currentModule: num(value.currentModule, 1),
    generalChats,
    activeGeneralChatId: isText(value.activeGeneralChatId)
      ? value.activeGeneralChatId
      : (generalChats[0]?.id ?? null),
    viewMode: oneOf(value.viewMode, ['general', 'new-topic', 'curriculum'] as const) ? value.viewMode : 'curriculum',
    trash: normalize_trash(value.trash, now),
    favorites: normalize_favorites(value.favorites),
    playlists: normalize_playlists(value.playlists),
    libraryTab: oneOf(value.libraryTab, ['curriculum', 'general', 'favorites', 'playlists'] as const)
      ? value.libraryTab
      : 'curriculum',
    activePlaylistId: isText(value.activePlaylistId) ? value.activePlaylistId : null,
    teacher: normalize_tutor(value.teacher),
    studentName: textOr(value.studentName, ''),
  };
}

export function workspace_has_content(ws: LearningWorkspace): boolean {
  return (
    ws.courses.length > 0 ||
    ws.generalChats.length > 0 ||
    ws.playlists.length > 0 ||
    ws.studentName.trim() !== '' ||
    ws.teacher.name.trim() !== ''
  );
}

/** A copy of the list with the item at `index`, clamped to 0 … length. */
export function insert_at<T>(list: readonly T[], index: number, item: T): T[] {
  const at = Math.min(Math.max(Math.trunc(index) || 0, 0), list.length);
  return [...list.slice(0, at), item, ...list.slice(at)];
}

export function same_library_ref(a: LibraryRef, b: LibraryRef): boolean {
  if (a.kind === 'course' && b.kind === 'course') return a.courseId === b.courseId;
  if (a.kind === 'module' && b.kind === 'module') return a.courseId === b.courseId && a.moduleNumber === b.moduleNumber;
  if (a.kind === 'chat' && b.kind === 'chat') return a.chatId === b.chatId;
  return false;
}

export function new_chat_message(role: ChatRole, content = ''): ChatMessage {
  return { id: newId(), role, content };
}

// ---- chat titles ----

export function chat_title(question: string): string {
  const text = String(question ?? '')
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/[?.!,;:]+$/, '');
  if (!text) return 'Chat';
  if (text.length <= 60) return text;
  let cut = text.slice(0, 60);
  const space = cut.lastIndexOf(' ');
  if (space >= 30) cut = cut.slice(0, space);
  return `${cut}…`;
}
