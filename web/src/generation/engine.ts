// The generation engine turns a learner's request into a written course: it keeps one running
// generation per window tab, plans new courses, streams each module's lesson into the
// workspace, continues lessons that stopped mid-thought, post-processes them, and writes the
// remaining planned modules in the background. Every write into the workspace first checks
// that the job is still the live one for its tab, so nothing is written after a cancellation.

import type {
  ChatMessage,
  Course,
  CourseModule,
  CoursePlan,
  LearningWorkspace,
  PlanModule,
  ResearchSource,
} from '../model/workspace';
import { new_chat_message } from '../model/workspace';
import type { WorkspaceItemKind } from '../model/workspace_store';
import { extend_plan, is_module_passed, is_module_unlocked, plan_module } from '../model/plan_progress';
import { Cell } from '../model/settings_store';
import { is_offline_only, type ProviderSettings } from './provider_settings';
import { is_local_model_id } from './models';
import { error_text, is_cancellation_error } from './generation_calls';
import type { LibraryServices } from './library_services';
import {
  CONTINUATION_PASSES,
  build_continuation_prompt,
  looks_cut_off,
  merge_continuation,
  type ContinuationKind,
} from './continuation';
import {
  apply_lesson_outcome,
  needs_quiz_top_up,
  read_lesson_outcome,
  top_up_checkpoint_quiz,
} from './lesson_postprocess';
import type { ToolRunResult, ToolRunner } from './tool_calls';
import { save_lesson_memories } from '../library/memory';
import {
  build_course_plan_prompt,
  build_module_lesson_prompt,
  course_presets,
  fallback_course_plan,
  format_source_pack,
  memory_context,
  merge_sources,
  normalise_learning_presets,
  parse_course_plan,
  type LearningPresets,
  type TutorPersona,
} from './prompts';

export type JobKind = 'plan' | 'lesson' | 'general' | 'module-chat' | 'continue';

/** What one running generation is doing. */
export interface PageJob {
  kind: JobKind;
  /** The window tab that owns it, or "background:{courseId}:{moduleNumber}". */
  tabId: string;
  courseId?: string;
  moduleNumber?: number;
  chatId?: string;
  assistantId?: string;
  /** This job created the course it writes into. */
  createdCourse: boolean;
  /** For "continue": the message text before the continuation started. */
  continueSnapshot?: string;
  /** For a lesson that rewrites a module that was already there: that module as it was. */
  moduleSnapshot?: CourseModule;
}

interface JobEntry {
  seq: number;
  job: PageJob;
  controller: AbortController;
  jobId: string;
  isLocal: boolean;
  release: () => void;
}

export interface BackgroundEntry {
  courseId: string;
  topic: string;
  moduleNumber: number;
}

/** The model calls the engine makes. */
export interface GenerationLayer {
  stream_generation(
    prompt: string,
    model: string,
    on_text: (text: string) => void,
    signal?: AbortSignal,
    job_id?: string,
  ): Promise<void>;
  request_module_content(prompt: string, model: string): Promise<string>;
  cancel_native_generation(job_id?: string): Promise<void>;
}

export interface WorkspaceAccess {
  get(): LearningWorkspace;
  update(change: (ws: LearningWorkspace) => LearningWorkspace): LearningWorkspace;
  subscribe(listener: (ws: LearningWorkspace) => void): () => void;
  /** Keeps another window's save from replacing what a job is writing; call the result to release. */
  mark_job_running(kind: WorkspaceItemKind, id: string): () => void;
}

/** What the engine asks of the learning window's tabs and dialogs. */
export interface EngineViews {
  active_tab_id(): string;
  /** The model the tab generates with. */
  tab_model(tab_id: string): string;
  /** The course the learner is in, if any. */
  active_course_id(): string | null;
  show_module(tab_id: string, course_id: string, module_number: number): void;
  /** Every tab showing the course goes back to the new-topic screen. */
  leave_course(course_id: string): void;
  /** A tab showing the removed module moves to `fallback`, or to the new-topic screen when null. */
  leave_module(course_id: string, module_number: number, fallback: number | null): void;
}

export interface EngineDeps {
  calls: GenerationLayer;
  library: LibraryServices;
  workspace: WorkspaceAccess;
  views: EngineViews;
  settings(): ProviderSettings;
  on_settings_change(listener: () => void): () => void;
  run_tool_calls: ToolRunner;
}

export interface LessonOptions {
  modelOverride?: string;
  activate?: boolean;
  background?: boolean;
  tabId?: string;
  presets?: unknown;
  template?: string;
  rebuild?: boolean;
}

export interface PlanResult {
  plan: CoursePlan;
  researchPack: ResearchSource[];
}

export const BACKGROUND_ATTEMPTS = 3;
export const BACKGROUND_DELAY_MS = 160;
const INCOMPLETE_LENGTH = 400;
const INCOMPLETE_PREFIXES = [
  'failed to ',
  'could not reach ',
  'select a ',
  'add a ',
  'generate failed',
  'ollama generate failed',
  'the model stopped responding',
];
export const LESSON_FAILED = 'Failed to generate this lesson.';
export const MODULE_FAILED = 'Failed to generate this module.';
export const CONTINUE_FAILED = 'Failed to continue the thought.';
export const AI_OUTPUT_EVENT = 'tessellon-ai-output';

// ---- reading courses ----

/** The module's lesson: its first assistant message, if any. */
export function lesson_message(mod: CourseModule | undefined): ChatMessage | undefined {
  return mod?.messages.find((m) => m.role === 'assistant');
}

/** A lesson that failed, is too short or stopped mid-thought. */
export function is_incomplete_lesson(text: string): boolean {
  const trimmed = text.trim();
  const lower = trimmed.toLowerCase();
  return (
    trimmed.length < INCOMPLETE_LENGTH || INCOMPLETE_PREFIXES.some((p) => lower.startsWith(p)) || looks_cut_off(trimmed)
  );
}

function module_unwritten(course: Course, module_number: number): boolean {
  const text = lesson_message(course.modules.find((m) => m.number === module_number))?.content ?? '';
  return text.trim() === '' || is_incomplete_lesson(text);
}

/** The plan's module numbers still to be written (missing, empty or incomplete), ascending. */
export function unwritten_modules(course: Course): number[] {
  if (!course.plan) return [];
  return course.plan.modules
    .map((m) => m.moduleId)
    .filter((n) => module_unwritten(course, n))
    .sort((a, b) => a - b);
}

export function writing_progress(course: Course): { written: number; total: number } {
  const total = course.plan?.modules.length ?? 0;
  return { written: total - unwritten_modules(course).length, total };
}

/** The names of the photographs a lesson shows, in order. */
function photo_names(text: string): string[] {
  const names: string[] = [];
  for (const line of text.split(/\r?\n/)) {
    const m = /^\s*!\[([^\]]*)\]\(\s*photo:([^)]*)\)\s*$/i.exec(line);
    if (!m) continue;
    const name = m[2].trim();
    names.push(name.length < 2 ? m[1].trim() : name);
  }
  return names;
}

/** A message in a module or a course's modules replaced by `change`; unchanged when not there. */
function map_course(ws: LearningWorkspace, course_id: string, change: (c: Course) => Course): LearningWorkspace {
  const index = ws.courses.findIndex((c) => c.id === course_id);
  if (index < 0) return ws;
  const courses = [...ws.courses];
  courses[index] = change(courses[index]);
  return { ...ws, courses };
}

function map_module(course: Course, module_number: number, change: (m: CourseModule) => CourseModule): Course {
  if (!course.modules.some((m) => m.number === module_number)) return course;
  return { ...course, modules: course.modules.map((m) => (m.number === module_number ? change(m) : m)) };
}

function open_all_modules(plan: CoursePlan, presets: LearningPresets): CoursePlan {
  if (presets.pace !== 'reading' && presets.audience !== 'teacher') return plan;
  return { ...plan, modules: plan.modules.map((m) => (m.status === 'locked' ? { ...m, status: 'active' } : m)) };
}

/** "module 3", "go to module 3", "continue with module3" → 3; "next", "keep going" … → "next". */
/**
 * The module a module command typed at module `current` of a course asks for; null when the
 * text is not one or the module is not open yet ("next": when the current one is not passed).
 */
export function module_command_target(text: string, course: Course, current: number): number | null {
  const command = module_command(text);
  if (command === null) return null;
  if (command === 'next') return is_module_passed(course, current) ? current + 1 : null;
  const n = Math.max(1, command);
  return is_module_unlocked(course, n) ? n : null;
}

export function module_command(text: string): number | 'next' | null {
  const trimmed = text.trim();
  const numbered = /^(?:(?:go to|open|start|continue(?: to| with)?)\s+)?module\s*(\d+)$/i.exec(trimmed);
  if (numbered) return Number(numbered[1]);
  if (/^(?:next|next\s+module|continue|keep\s+going)$/i.test(trimmed)) return 'next';
  return null;
}

export class GenerationEngine {
  /** The running jobs, for the generating marks and busy notices. */
  readonly running = new Cell<PageJob[]>([]);
  /** Modules the background writer has taken up and not finished. */
  readonly background = new Cell<BackgroundEntry[]>([]);
  /** The "Stop generating?" dialog. */
  readonly cancel_dialog = new Cell<boolean>(false);

  private counter = 0;
  private readonly by_tab = new Map<string, JobEntry>();
  private readonly by_seq = new Map<number, string>();
  private readonly attempts = new Map<string, number>();
  private readonly in_progress = new Set<string>();
  private writers = 0;
  private background_model = '';
  private foreground_starts = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private detach: (() => void) | null = null;

  constructor(private readonly deps: EngineDeps) {}

  // ---- lifecycle ----

  /** Starts the background writer, which follows the courses, the jobs and the settings. */
  start(): () => void {
    if (!this.detach) {
      let courses = this.deps.workspace.get().courses;
      const off_ws = this.deps.workspace.subscribe((ws) => {
        if (ws.courses === courses) return;
        courses = ws.courses;
        this.run_scheduler();
      });
      const off_settings = this.deps.on_settings_change(() => this.run_scheduler());
      this.detach = () => {
        off_ws();
        off_settings();
      };
      this.run_scheduler();
    }
    return () => this.stop();
  }

  stop(): void {
    this.detach?.();
    this.detach = null;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  // ---- the job table ----

  private course(id: string | null | undefined): Course | undefined {
    return id ? this.deps.workspace.get().courses.find((c) => c.id === id) : undefined;
  }

  private persona(): TutorPersona {
    const ws = this.deps.workspace.get();
    return { name: ws.teacher.name, preferences: ws.teacher.preferences, studentName: ws.studentName };
  }

  /** False only when the model is local and a local job runs already. */
  model_is_free(model: string): boolean {
    return !(is_local_model_id(model) && [...this.by_tab.values()].some((e) => e.isLocal));
  }

  /** Registers a job on its tab (stopping and discarding the tab's earlier one); null when refused. */
  start_page_job(job: PageJob, model?: string): number | null {
    const chosen = model ?? this.deps.views.tab_model(job.tabId);
    if (!this.model_is_free(chosen)) return null;
    const previous = this.by_tab.get(job.tabId);
    if (previous) {
      previous.controller.abort();
      this.forget(previous);
      this.discard_job_output(previous.job);
      void this.deps.calls.cancel_native_generation(previous.jobId);
    }
    this.counter += 1;
    const seq = this.counter;
    const item: [WorkspaceItemKind, string] | null = job.courseId
      ? ['course', job.courseId]
      : job.chatId
        ? ['chat', job.chatId]
        : null;
    this.by_tab.set(job.tabId, {
      seq,
      job,
      controller: new AbortController(),
      jobId: `${job.tabId}#${seq}`,
      isLocal: is_local_model_id(chosen),
      release: item ? this.deps.workspace.mark_job_running(...item) : () => {},
    });
    this.by_seq.set(seq, job.tabId);
    this.publish();
    return seq;
  }

  private entry(seq: number): JobEntry | undefined {
    const tab = this.by_seq.get(seq);
    const entry = tab === undefined ? undefined : this.by_tab.get(tab);
    return entry?.seq === seq ? entry : undefined;
  }

  job_is_live(seq: number): boolean {
    const entry = this.entry(seq);
    return !!entry && !entry.controller.signal.aborted;
  }

  job_signal(seq: number): AbortSignal | undefined {
    return this.entry(seq)?.controller.signal;
  }

  job_stream_id(seq: number): string {
    return this.entry(seq)?.jobId ?? `orphan#${seq}`;
  }

  end_page_job(seq: number): void {
    const entry = this.entry(seq);
    if (!entry) return;
    this.forget(entry);
    this.publish();
    if (this.by_tab.size === 0) this.cancel_dialog.publish(false);
  }

  private forget(entry: JobEntry): void {
    this.by_seq.delete(entry.seq);
    if (this.by_tab.get(entry.job.tabId) === entry) this.by_tab.delete(entry.job.tabId);
    entry.release();
  }

  private publish(): void {
    const before = this.running.get().length;
    const jobs = [...this.by_tab.values()].map((e) => e.job);
    this.running.publish(jobs);
    if (jobs.length < before && typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(AI_OUTPUT_EVENT));
    this.run_scheduler();
  }

  /** Stops the tab's job; plan and lesson jobs also pause their course's background writing. */
  cancel_tab_job(tab_id: string, discard = true): void {
    const entry = this.by_tab.get(tab_id);
    if (!entry) return;
    entry.controller.abort();
    const { job } = entry;
    if ((job.kind === 'plan' || job.kind === 'lesson') && job.courseId) {
      const course = this.course(job.courseId);
      for (const m of course?.plan?.modules ?? []) this.attempts.set(`${job.courseId}:${m.moduleId}`, BACKGROUND_ATTEMPTS);
      this.set_paused(job.courseId, true);
    }
    if (discard) this.discard_job_output(job);
    this.end_page_job(entry.seq);
    void this.deps.calls.cancel_native_generation(entry.jobId);
  }

  /**
   * Cancels the native streams of this window's own jobs (its tabs' and its background
   * writers') as its page goes, leaving the workspace as it stands. Other windows' streams run on.
   */
  cancel_own_streams(): void {
    for (const entry of this.by_tab.values()) void this.deps.calls.cancel_native_generation(entry.jobId);
  }

  /** "Stop writing". */
  stop_course_writing(course_id: string): void {
    this.set_paused(course_id, true);
    for (const entry of [...this.by_tab.values()]) {
      const { job } = entry;
      if ((job.kind === 'lesson' || job.kind === 'plan') && job.courseId === course_id) this.cancel_tab_job(job.tabId);
    }
  }

  /** "Resume writing". */
  resume_course_writing(course_id: string): void {
    for (const key of [...this.attempts.keys()]) if (key.startsWith(`${course_id}:`)) this.attempts.delete(key);
    this.set_paused(course_id, false);
    this.wake();
  }

  /** "Discard" in the cancel dialog: the active tab's job, or every job when it runs none. */
  cancel_generations(): void {
    this.cancel_dialog.publish(false);
    const active = this.deps.views.active_tab_id();
    if (this.by_tab.has(active)) this.cancel_tab_job(active);
    else for (const tab of [...this.by_tab.keys()]) this.cancel_tab_job(tab);
  }

  private set_paused(course_id: string, paused: boolean): void {
    this.deps.workspace.update((ws) =>
      map_course(ws, course_id, (c) => {
        if (!!c.writingPaused === paused) return c;
        const next = { ...c };
        if (paused) next.writingPaused = true;
        else delete next.writingPaused;
        return next;
      }),
    );
  }

  private delete_course(course_id: string): void {
    this.deps.workspace.update((ws) =>
      ws.courses.some((c) => c.id === course_id) ? { ...ws, courses: ws.courses.filter((c) => c.id !== course_id) } : ws,
    );
    this.deps.views.leave_course(course_id);
  }

  /** Puts the workspace back as if the job had not run. */
  discard_job_output(job: PageJob): void {
    const { update } = this.deps.workspace;
    const without = (messages: ChatMessage[]): ChatMessage[] => messages.filter((m) => m.id !== job.assistantId);
    switch (job.kind) {
      case 'continue': {
        const snapshot = job.continueSnapshot;
        if (!job.assistantId || snapshot === undefined) return;
        const restore = (messages: ChatMessage[]): ChatMessage[] =>
          messages.map((m) => (m.id === job.assistantId ? { ...m, content: snapshot } : m));
        if (job.chatId) {
          update((ws) => ({
            ...ws,
            generalChats: ws.generalChats.map((c) => (c.id === job.chatId ? { ...c, messages: restore(c.messages) } : c)),
          }));
        } else if (job.courseId && job.moduleNumber !== undefined) {
          const n = job.moduleNumber;
          update((ws) => map_course(ws, job.courseId!, (c) => map_module(c, n, (m) => ({ ...m, messages: restore(m.messages) }))));
        }
        return;
      }
      case 'general':
        if (!job.chatId || !job.assistantId) return;
        update((ws) => ({
          ...ws,
          generalChats: ws.generalChats.map((c) =>
            c.id === job.chatId ? { ...c, messages: without(c.messages), updatedAt: Date.now() } : c,
          ),
        }));
        return;
      case 'module-chat':
        if (!job.courseId || job.moduleNumber === undefined || !job.assistantId) return;
        update((ws) =>
          map_course(ws, job.courseId!, (c) => map_module(c, job.moduleNumber!, (m) => ({ ...m, messages: without(m.messages) }))),
        );
        return;
      case 'plan':
        // A plan for a course that was already there stores nothing before it finishes.
        if (job.courseId && job.createdCourse) this.delete_course(job.courseId);
        return;
      case 'lesson': {
        const course_id = job.courseId;
        const n = job.moduleNumber;
        if (!course_id || n === undefined) return;
        if (job.moduleSnapshot) {
          const snapshot = job.moduleSnapshot;
          update((ws) => map_course(ws, course_id, (c) => map_module(c, n, () => snapshot)));
          return;
        }
        if (job.createdCourse) return this.delete_course(course_id);
        const course = this.course(course_id);
        if (!course) return;
        const rest = course.modules.filter((m) => m.number !== n);
        if (!rest.some((m) => (lesson_message(m)?.content ?? '').trim() !== '')) return this.delete_course(course_id);
        update((ws) => map_course(ws, course_id, (c) => ({ ...c, modules: c.modules.filter((m) => m.number !== n) })));
        const highest = rest.reduce((max, m) => Math.max(max, m.number), -Infinity);
        this.deps.views.leave_module(course_id, n, Number.isFinite(highest) ? highest : null);
        return;
      }
    }
  }

  // ---- writing into the workspace ----

  /** Sets a module message's text; false when the course, module or message is gone. */
  private set_message(course_id: string, module_number: number, message_id: string, content: string): boolean {
    let found = false;
    this.deps.workspace.update((ws) =>
      map_course(ws, course_id, (c) =>
        map_module(c, module_number, (m) => {
          if (!m.messages.some((msg) => msg.id === message_id)) return m;
          found = true;
          return { ...m, messages: m.messages.map((msg) => (msg.id === message_id ? { ...msg, content } : msg)) };
        }),
      ),
    );
    return found;
  }

  /**
   * Puts a module with the new (empty) lesson into the course. A module that was there keeps
   * its follow-up chat: only its lesson message is replaced. A missing course is created only
   * when `create` is set; gives false when there was no course to write into.
   */
  private place_module(
    course_id: string,
    module_number: number,
    entry: PlanModule | null,
    assistant: ChatMessage,
    how: { topic: string; activate: boolean; create: boolean; presets: LearningPresets; template: string },
  ): boolean {
    const title = entry?.title.trim() ? entry.title : `Module ${module_number}`;
    let placed = false;
    this.deps.workspace.update((ws) => {
      const course = ws.courses.find((c) => c.id === course_id);
      if (!course) {
        if (!how.create) return ws;
        placed = true;
        const created = this.new_course(course_id, how.topic, how.presets, how.template, [
          { number: module_number, title, messages: [assistant] },
        ]);
        return { ...ws, courses: [...ws.courses.map((c) => ({ ...c, expanded: false })), created] };
      }
      placed = true;
      return map_course(ws, course_id, (c) => {
        const old = c.modules.find((m) => m.number === module_number);
        let messages: ChatMessage[] = [assistant];
        if (old) {
          const lesson = lesson_message(old);
          messages = lesson ? old.messages.map((m) => (m === lesson ? assistant : m)) : [assistant, ...old.messages];
        }
        const mod: CourseModule = { number: module_number, title, messages };
        const modules = old
          ? c.modules.map((m) => (m === old ? mod : m))
          : [...c.modules, mod].sort((a, b) => a.number - b.number);
        return { ...c, topic: how.topic, modules, expanded: how.activate ? true : c.expanded };
      });
    });
    return placed;
  }

  private new_course(
    id: string,
    topic: string,
    presets: LearningPresets,
    template: string | undefined,
    modules: CourseModule[],
  ): Course {
    const course: Course = {
      id,
      topic,
      modules,
      plan: null,
      expanded: true,
      presetStyle: presets.style,
      presetDepth: presets.depth,
      presetPace: presets.pace,
      presetAudience: presets.audience,
      updatedAt: Date.now(),
    };
    if (presets.audience === 'teacher' && presets.gradeLevel) course.gradeLevel = presets.gradeLevel;
    if (template && template !== 'auto') course.template = template;
    return course;
  }

  // ---- planning ----

  /** Plans a course for the topic; null when refused or cancelled. */
  async generate_course_plan(
    topic: string,
    course_id: string,
    activate: boolean,
    tab_id: string,
    presets_in: unknown,
    model_override?: string,
    template?: string,
  ): Promise<PlanResult | null> {
    const { views, calls, library, workspace } = this.deps;
    const presets = normalise_learning_presets(presets_in);
    if (activate) views.show_module(tab_id, course_id, 1);
    const model = model_override || views.tab_model(tab_id);
    const existed = !!this.course(course_id);
    const seq = this.start_page_job(
      { kind: 'plan', tabId: tab_id, courseId: course_id, moduleNumber: 1, createdCourse: !existed },
      model,
    );
    if (seq === null) return null;
    const live = (): boolean => this.job_is_live(seq);
    let pack: ResearchSource[] = [];
    const store = (plan: CoursePlan): PlanResult => {
      workspace.update((ws) => map_course(ws, course_id, (c) => ({ ...c, plan, researchPack: pack })));
      return { plan, researchPack: pack };
    };
    try {
      workspace.update((ws) => {
        if (ws.courses.some((c) => c.id === course_id)) {
          return map_course(ws, course_id, (c) => ({ ...c, topic, expanded: activate ? true : c.expanded }));
        }
        const created = this.new_course(course_id, topic, presets, template, []);
        return { ...ws, courses: [...ws.courses.map((c) => ({ ...c, expanded: false })), created] };
      });
      try {
        pack = await library.topic_research_pack(topic);
      } catch {
        pack = [];
      }
      if (!live()) return null;
      const prompt = build_course_plan_prompt(topic, this.persona(), format_source_pack(pack, 'plan'), presets, template);
      let text = '';
      await calls.stream_generation(
        prompt,
        model,
        (piece) => {
          if (live()) text += piece;
        },
        this.job_signal(seq),
        this.job_stream_id(seq),
      );
      if (!live()) return null;
      let plan: CoursePlan;
      try {
        plan = parse_course_plan(text, topic);
      } catch {
        plan = fallback_course_plan(topic);
      }
      return store(open_all_modules(plan, presets));
    } catch (error) {
      if (is_cancellation_error(error) || !live()) return null;
      return store(open_all_modules(fallback_course_plan(topic), presets));
    } finally {
      this.end_page_job(seq);
    }
  }

  // ---- writing a lesson ----

  /** The research for one module, after the course's own pack; the pack alone when research fails. */
  private async module_sources(topic: string, entry: PlanModule | null, course: Course | undefined): Promise<ResearchSource[]> {
    const pack = course?.researchPack ?? [];
    const web = entry?.requiresWebResearch === true;
    try {
      const found = await this.deps.library.research_sources(
        topic,
        entry?.title ?? '',
        entry?.learningObjective ?? '',
        web ? 10 : 6,
        web || this.deps.settings().webResearch === 'always',
      );
      return merge_sources(pack, found);
    } catch {
      return pack;
    }
  }

  /** The previous module's messages, for continuity, and the photographs earlier modules used. */
  private earlier_modules(course: Course | undefined, module_number: number): { continuity: string; photos: string[] } {
    const modules = course?.modules ?? [];
    const previous = modules.find((m) => m.number === module_number - 1);
    const photos = new Set<string>();
    for (const m of modules) {
      if (m.number < module_number) photo_names(lesson_message(m)?.content ?? '').forEach((p) => photos.add(p));
    }
    return { continuity: previous ? previous.messages.map((m) => m.content).join('\n\n') : '', photos: [...photos] };
  }

  /** Writes one module's lesson, planning the course first when it is new. */
  async generate_module_lesson(
    topic: string,
    module_number: number,
    course_id?: string | null,
    options: LessonOptions = {},
  ): Promise<void> {
    const tab_id = options.tabId ?? this.deps.views.active_tab_id();
    const model = options.modelOverride || this.deps.views.tab_model(tab_id);
    if (!topic.trim() || !this.model_is_free(model)) return;
    const background = options.background === true;
    if (!background) this.foreground_starts += 1;
    try {
      await this.write_lesson(topic, module_number, course_id, options, tab_id, model, background);
    } finally {
      if (!background) {
        this.foreground_starts -= 1;
        this.run_scheduler();
      }
    }
  }

  private async write_lesson(
    topic: string,
    n: number,
    course_id: string | null | undefined,
    options: LessonOptions,
    tab_id: string,
    model: string,
    background: boolean,
  ): Promise<void> {
    const { views, calls, library } = this.deps;
    const activate = options.activate !== false;
    const id = course_id || views.active_course_id() || crypto.randomUUID();
    let course = this.course(id);
    const created = !course && n === 1;
    const presets = options.presets !== undefined ? normalise_learning_presets(options.presets) : course_presets(course ?? {});
    const template = options.template ?? course?.template ?? 'auto';

    if (n === 1 && !course?.plan) {
      const planned = await this.generate_course_plan(topic, id, activate, tab_id, presets, model, template);
      course = this.course(id);
      if (!planned || !course) return;
    }
    if (course?.plan && !course.plan.modules.some((m) => m.moduleId === n)) {
      const plan = extend_plan(course.plan, n, topic);
      this.deps.workspace.update((ws) => map_course(ws, id, (c) => ({ ...c, plan })));
      course = this.course(id);
    }
    const existing = course?.modules.find((m) => m.number === n);
    const existing_text = lesson_message(existing)?.content ?? '';
    if (!options.rebuild && existing_text.trim() !== '' && !is_incomplete_lesson(existing_text)) {
      if (activate) views.show_module(tab_id, id, n);
      return;
    }

    const entry = plan_module(course, n);
    const assistant = new_chat_message('assistant', '');
    const { continuity, photos } = this.earlier_modules(course, n);
    if (activate) views.show_module(tab_id, id, n);
    const sources = await this.module_sources(topic, entry, this.course(id));
    if (background && (this.course(id)?.writingPaused || !this.course(id))) return;

    const snapshot = this.course(id)?.modules.find((m) => m.number === n);
    const seq = this.start_page_job(
      {
        kind: 'lesson',
        tabId: background ? `background:${id}:${n}` : tab_id,
        courseId: id,
        moduleNumber: n,
        assistantId: assistant.id,
        createdCourse: created,
        ...(snapshot ? { moduleSnapshot: snapshot } : {}),
      },
      model,
    );
    if (seq === null) return;
    const live = (): boolean => this.job_is_live(seq);
    try {
      let memory = '';
      try {
        memory = memory_context(await library.recall_memories(`${topic} ${entry?.title ?? ''}`.trim(), model));
      } catch {
        memory = '';
      }
      if (!live()) return;
      // A background writer never brings back a course that was deleted meanwhile.
      if (!this.place_module(id, n, entry, assistant, { topic, activate, create: !background, presets, template })) return;

      const prompt = build_module_lesson_prompt(topic, n, continuity, this.persona(), entry, {
        sourcePack: format_source_pack(sources, 'lesson'),
        presets,
        memoryContext: memory,
        numCtx: this.deps.settings().numCtx,
        template,
        usedPhotos: photos,
      });
      let text = '';
      await calls.stream_generation(
        prompt,
        model,
        (piece) => {
          if (!live()) return;
          text += piece;
          this.set_message(id, n, assistant.id, text);
        },
        this.job_signal(seq),
        this.job_stream_id(seq),
      );
      if (!live()) return;
      text = await this.continue_lesson(text, seq, model, topic, n, (shown) => this.set_message(id, n, assistant.id, shown));
      if (!live()) return;
      await this.postprocess_lesson(id, n, assistant.id, text, entry, sources, topic, model, live);
      if (n === 1 && this.course(id)?.plan) {
        this.background_model = model;
        this.wake();
      }
    } catch (error) {
      if (!is_cancellation_error(error) && live()) this.set_message(id, n, assistant.id, error_text(error, LESSON_FAILED));
    } finally {
      this.end_page_job(seq);
    }
  }

  /** Up to two streamed continuations while the job is live and the text looks cut off. */
  async continue_lesson(
    text: string,
    seq: number,
    model: string,
    topic: string,
    module_number: number,
    progress: (shown: string) => void,
  ): Promise<string> {
    let current = text;
    for (let pass = 0; pass < CONTINUATION_PASSES; pass++) {
      if (!this.job_is_live(seq) || !looks_cut_off(current)) break;
      const base = current;
      let arrived = '';
      try {
        await this.deps.calls.stream_generation(
          build_continuation_prompt('lesson', base, this.persona(), topic, module_number),
          model,
          (piece) => {
            if (!this.job_is_live(seq)) return;
            arrived += piece;
            progress(merge_continuation(base, arrived));
          },
          this.job_signal(seq),
          this.job_stream_id(seq),
        );
      } catch {
        break;
      }
      if (!this.job_is_live(seq)) return current;
      const merged = merge_continuation(base, arrived);
      if (merged.length <= current.length) break;
      current = merged;
      progress(current);
    }
    return current;
  }

  /** Tool calls, memories, study terms, checkpoint quiz and citations of a finished lesson. */
  async postprocess_lesson(
    course_id: string,
    module_number: number,
    assistant_id: string,
    text: string,
    entry: PlanModule | null,
    sources_used: readonly ResearchSource[],
    topic: string,
    model: string,
    live: () => boolean = () => true,
  ): Promise<void> {
    const course = this.course(course_id);
    if (!course || !live()) return;
    let tools: ToolRunResult;
    try {
      tools = await this.deps.run_tool_calls(text, { course, topic });
    } catch {
      tools = { text, attachments: [], revisions: [] };
    }
    if (!live()) return;
    // Not awaited: the lesson is finished whatever the memory store answers.
    void save_lesson_memories(text, topic, `module-${module_number}`, this.deps.library.save_memory_item);
    const outcome = read_lesson_outcome(course, tools.text, text, entry, sources_used);
    outcome.attachments = tools.attachments;
    if (entry && outcome.quiz && needs_quiz_top_up(outcome)) {
      outcome.quiz = await top_up_checkpoint_quiz(text, topic, entry.title, outcome.quiz, this.background_model || model, {
        request_module_content: (prompt, m) => this.deps.calls.request_module_content(prompt, m),
        offline_only: () => is_offline_only(this.deps.settings()),
        persona: this.persona(),
      });
    }
    if (!live()) return;
    this.deps.workspace.update((ws) =>
      map_course(ws, course_id, (c) => apply_lesson_outcome(c, module_number, assistant_id, outcome)),
    );
  }

  /**
   * A background writer's module in one non-streamed request. It registers no job, and it never
   * creates a course or writes into one that has left the library.
   */
  async write_module_in_parallel(course_id: string, topic: string, module_number: number, model: string): Promise<void> {
    const course = this.course(course_id);
    if (!course?.plan) return;
    const n = module_number;
    // Only a complete lesson stops it: a module holding an error text or a cut-off lesson is
    // what the retries are for.
    if (!module_unwritten(course, n)) return;
    const { calls } = this.deps;
    const release = this.deps.workspace.mark_job_running('course', course_id);
    const presets = course_presets(course);
    const entry = plan_module(course, n);
    const { continuity, photos } = this.earlier_modules(course, n);
    const assistant = new_chat_message('assistant', '');
    try {
      const sources = await this.module_sources(topic, entry, this.course(course_id));
      const now = this.course(course_id);
      if (!now || now.writingPaused) return;
      const template = now.template ?? 'auto';
      if (!this.place_module(course_id, n, entry, assistant, { topic, activate: false, create: false, presets, template })) {
        return;
      }
      const persona = this.persona();
      const prompt = build_module_lesson_prompt(topic, n, continuity, persona, entry, {
        sourcePack: format_source_pack(sources, 'lesson'),
        presets,
        numCtx: this.deps.settings().numCtx,
        template,
        usedPhotos: photos,
      });
      let text = await calls.request_module_content(prompt, model);
      for (let pass = 0; pass < CONTINUATION_PASSES && looks_cut_off(text); pass++) {
        let merged: string;
        try {
          merged = merge_continuation(
            text,
            await calls.request_module_content(build_continuation_prompt('lesson', text, persona, topic, n), model),
          );
        } catch {
          break;
        }
        if (merged.length <= text.length) break;
        text = merged;
      }
      if (!this.set_message(course_id, n, assistant.id, text)) return;
      await this.postprocess_lesson(course_id, n, assistant.id, text, entry, sources, topic, model);
    } catch (error) {
      this.set_message(course_id, n, assistant.id, error_text(error, MODULE_FAILED));
    } finally {
      release();
    }
  }

  // ---- background writing ----

  /** Runs the background scheduler again. */
  wake(): void {
    this.run_scheduler();
  }

  private job_writes(course_id: string, module_number: number): boolean {
    return [...this.by_tab.values()].some(
      (e) => (e.job.kind === 'lesson' || e.job.kind === 'plan') && e.job.courseId === course_id && e.job.moduleNumber === module_number,
    );
  }

  private next_background_module(): BackgroundEntry | null {
    for (const course of this.deps.workspace.get().courses) {
      if (!course.plan || course.writingPaused) continue;
      for (const n of unwritten_modules(course)) {
        const key = `${course.id}:${n}`;
        if (this.in_progress.has(key) || (this.attempts.get(key) ?? 0) >= BACKGROUND_ATTEMPTS) continue;
        if (this.job_writes(course.id, n)) continue;
        return { courseId: course.id, topic: course.topic, moduleNumber: n };
      }
    }
    return null;
  }

  private run_scheduler(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (!this.detach || this.foreground_starts > 0) return;
    const settings = this.deps.settings();
    const model = this.background_model || this.deps.views.tab_model(this.deps.views.active_tab_id());
    const allowed =
      settings.moduleGenerationMode === 'parallel' && !is_local_model_id(model) ? settings.moduleGenerationConcurrency : 1;
    if ((allowed === 1 && this.by_tab.size > 0) || this.writers >= allowed) return;
    const next = this.next_background_module();
    if (!next) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      const key = `${next.courseId}:${next.moduleNumber}`;
      if (this.writers >= allowed || this.in_progress.has(key)) return;
      this.writers += 1;
      this.in_progress.add(key);
      this.background.publish([...this.background.get(), next]);
      this.attempts.set(key, (this.attempts.get(key) ?? 0) + 1);
      const write =
        allowed > 1
          ? this.write_module_in_parallel(next.courseId, next.topic, next.moduleNumber, model)
          : this.generate_module_lesson(next.topic, next.moduleNumber, next.courseId, {
              activate: false,
              background: true,
              modelOverride: model,
            });
      void write
        .catch(() => {})
        .finally(() => {
          this.writers = Math.max(0, this.writers - 1);
          this.in_progress.delete(key);
          this.background.publish(this.background.get().filter((e) => e !== next));
          this.wake();
        });
      // There may be room for another writer.
      this.run_scheduler();
    }, BACKGROUND_DELAY_MS);
  }

  // ---- the composer ----

  /**
   * A module command typed inside a course; null when the text is not one (it is a question
   * for the module chat). Otherwise the running request, which writes nothing when the module
   * is not open yet ("next": when the current one is not passed).
   */
  composer_module_request(
    text: string,
    at: { tabId: string; courseId: string; moduleNumber: number; modelOverride?: string },
  ): Promise<void> | null {
    if (module_command(text) === null) return null;
    const course = this.course(at.courseId);
    if (!course) return Promise.resolve();
    const n = module_command_target(text, course, at.moduleNumber);
    if (n === null) return Promise.resolve();
    return this.generate_module_lesson(course.topic, n, at.courseId, { tabId: at.tabId, modelOverride: at.modelOverride });
  }

  /** A message on the new-topic screen starts a course on it. */
  composer_new_topic(
    text: string,
    at: { tabId: string; presets: unknown; modelOverride?: string; template?: string },
  ): Promise<void> {
    return this.generate_module_lesson(text, 1, crypto.randomUUID(), {
      tabId: at.tabId,
      presets: at.presets,
      modelOverride: at.modelOverride,
      template: at.template,
    });
  }

  // ---- the Continue action ----

  private continue_target(at: ContinueTarget): { message: ChatMessage; kind: ContinuationKind; course?: Course; mod?: CourseModule } | null {
    const ws = this.deps.workspace.get();
    const newest = (messages: ChatMessage[]): ChatMessage | undefined => [...messages].reverse().find((m) => m.role === 'assistant');
    if (at.chatId) {
      const chat = ws.generalChats.find((c) => c.id === at.chatId);
      const message = chat && newest(chat.messages);
      return message ? { message, kind: 'general' } : null;
    }
    const course = this.course(at.courseId);
    const mod = course?.modules.find((m) => m.number === at.moduleNumber);
    const message = mod && newest(mod.messages);
    if (!course || !mod || !message) return null;
    return { message, kind: mod.messages.length <= 1 ? 'lesson' : 'module-chat', course, mod };
  }

  /** Whether the Continue action is offered: the model is free and the newest answer stopped mid-thought. */
  can_continue(at: ContinueTarget): boolean {
    const target = this.continue_target(at);
    const model = at.model || this.deps.views.tab_model(at.tabId);
    return !!target && this.model_is_free(model) && looks_cut_off(target.message.content);
  }

  /** Continues the newest answer of a module or general chat that stopped mid-thought. */
  async continue_thought(at: ContinueTarget): Promise<void> {
    const target = this.continue_target(at);
    const model = at.model || this.deps.views.tab_model(at.tabId);
    if (!target || !this.model_is_free(model) || !looks_cut_off(target.message.content)) return;
    const { message, kind, course, mod } = target;
    const snapshot = message.content;
    const seq = this.start_page_job(
      {
        kind: 'continue',
        tabId: at.tabId,
        ...(at.chatId ? { chatId: at.chatId } : { courseId: at.courseId, moduleNumber: at.moduleNumber }),
        assistantId: message.id,
        createdCourse: false,
        continueSnapshot: snapshot,
      },
      model,
    );
    if (seq === null) return;
    const live = (): boolean => this.job_is_live(seq);
    const write = (change: (m: ChatMessage) => ChatMessage): void => {
      const apply = (messages: ChatMessage[]): ChatMessage[] => messages.map((m) => (m.id === message.id ? change(m) : m));
      this.deps.workspace.update((ws) =>
        at.chatId
          ? { ...ws, generalChats: ws.generalChats.map((c) => (c.id === at.chatId ? { ...c, messages: apply(c.messages) } : c)) }
          : map_course(ws, at.courseId!, (c) => map_module(c, at.moduleNumber!, (m) => ({ ...m, messages: apply(m.messages) }))),
      );
    };
    const topic = course?.topic ?? '';
    try {
      const prompt = build_continuation_prompt(kind, snapshot, this.persona(), topic, mod?.number ?? 0, mod?.title ?? '');
      let arrived = '';
      await this.deps.calls.stream_generation(
        prompt,
        model,
        (piece) => {
          if (!live()) return;
          arrived += piece;
          const shown = merge_continuation(snapshot, arrived);
          write((m) => ({ ...m, content: shown }));
        },
        this.job_signal(seq),
        this.job_stream_id(seq),
      );
      if (!live()) return;
      const merged = merge_continuation(snapshot, arrived);
      let tools: ToolRunResult;
      try {
        tools = await this.deps.run_tool_calls(merged, { course: course ?? null, topic });
      } catch {
        tools = { text: merged, attachments: [], revisions: [] };
      }
      if (!live()) return;
      const result = tools;
      write((m) =>
        m.content === result.text && !result.attachments.length
          ? m
          : {
              ...m,
              content: result.text,
              ...(result.attachments.length ? { attachments: [...(m.attachments ?? []), ...result.attachments] } : {}),
            },
      );
    } catch (error) {
      if (!is_cancellation_error(error) && live()) {
        write((m) => (m.content.trimEnd().endsWith(CONTINUE_FAILED) ? m : { ...m, content: `${m.content}\n\n${CONTINUE_FAILED}` }));
      }
    } finally {
      this.end_page_job(seq);
    }
  }
}

/** Where the Continue action applies: a general chat, or a module of a course. */
export interface ContinueTarget {
  tabId: string;
  chatId?: string;
  courseId?: string;
  moduleNumber?: number;
  model?: string;
}
