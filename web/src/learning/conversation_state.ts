// What the lesson view decides on every render from the running jobs and what it shows:
// whether it is generating, whether the one local model is busy elsewhere, which status lines
// appear, what the composer and the next-module button read. Pure.

import type { Course, CourseModule, GeneralChat } from '../model/workspace';
import type { BackgroundEntry, PageJob } from '../generation/engine';
import { is_incomplete_lesson, unwritten_modules } from '../generation/engine';
import type { LlmStatsEvent } from '../generation/generation_calls';
import { is_local_model_id } from '../generation/models';
import { is_module_passed, next_module_blocked, plan_module } from '../model/plan_progress';

export type StageView = 'new-topic' | 'curriculum' | 'general' | 'missing';

/** What the active tab shows. */
export interface ShownItem {
  view: StageView;
  course: Course | null;
  /** The module the tab points at, written yet or not. */
  moduleNumber: number | null;
  chat: GeneralChat | null;
  activeTabId: string;
}

export type ViewJob = Pick<PageJob, 'tabId' | 'kind' | 'courseId' | 'moduleNumber' | 'chatId'>;

/** An open tab of the window, as the busy line names it. */
export interface OpenTab {
  id: string;
  kind: 'new-topic' | 'module' | 'chat' | 'album';
  title: string;
}

export interface GenerationState {
  generatingHere: boolean;
  /** The first running job that is not this view's. */
  busyJob: ViewJob | null;
  localBusyElsewhere: boolean;
  composerBusy: boolean;
  firstCloudModel: string | null;
}

export const FOLLOW_SLACK_PX = 56;
export const SMOOTH_SETTLE_MS = 450;
export const INSTANT_SETTLE_MS = 40;
export const LOAD_WARNING_MS = 1000;

export function job_belongs(job: ViewJob, shown: ShownItem): boolean {
  if (job.chatId) return shown.chat?.id === job.chatId;
  if (job.courseId) return shown.course?.id === job.courseId && job.moduleNumber === shown.moduleNumber;
  return job.tabId === shown.activeTabId;
}

export function generation_state(
  jobs: readonly ViewJob[],
  shown: ShownItem,
  model: string,
  models: readonly string[],
  localJobRunning: boolean,
): GenerationState {
  const generatingHere = jobs.some((j) => job_belongs(j, shown));
  const local = is_local_model_id(model) && localJobRunning;
  const localBusyElsewhere = local && !generatingHere;
  const firstCloudModel = models.find((m) => !is_local_model_id(m)) ?? null;
  return {
    generatingHere,
    busyJob: jobs.find((j) => !job_belongs(j, shown)) ?? null,
    localBusyElsewhere,
    composerBusy: local && !(localBusyElsewhere && firstCloudModel !== null),
    firstCloudModel,
  };
}

export function lesson_text(mod: CourseModule | null | undefined): string {
  return mod?.messages.find((m) => m.role === 'assistant')?.content ?? '';
}

export function module_has_lesson(mod: CourseModule | null | undefined): boolean {
  return !!mod && mod.messages.some((m) => m.role === 'assistant' && m.content.trim() !== '');
}

export function lesson_unfinished(mod: CourseModule | null | undefined): boolean {
  return module_has_lesson(mod) && is_incomplete_lesson(lesson_text(mod));
}

// ---- status lines ----

export type StatusLine =
  | { kind: 'unfinished' }
  | { kind: 'background'; courseId: string; label: string }
  | { kind: 'paused'; courseId: string; text: string }
  | { kind: 'local-busy'; name: string; tabId: string | null; tail: string; offerCloud: boolean };

export interface StatusInput {
  shown: ShownItem;
  state: GenerationState;
  jobs: readonly ViewJob[];
  background: readonly BackgroundEntry[];
  courses: readonly Course[];
  chats: readonly GeneralChat[];
  tabs: readonly OpenTab[];
  cloudOffer: 'ask' | 'grade' | null;
}

function module_title(course: Course, n: number): string {
  return course.modules.find((m) => m.number === n)?.title || plan_module(course, n)?.title || '';
}

/** "Module 2 of 5 of "Tides"". */
export function background_label(course: Course, n: number): string {
  const planned = course.plan?.modules.length ?? 0;
  return `Module ${n}${planned > 0 ? ` of ${planned}` : ''} of "${course.topic}"`;
}

/** The name and kind word of the job the local model is busy with. */
export function busy_job_name(
  job: ViewJob | null,
  tabs: readonly OpenTab[],
  courses: readonly Course[],
  chats: readonly GeneralChat[],
): { name: string; kind: string; tabId: string | null } {
  const tab = job ? tabs.find((t) => t.id === job.tabId) : undefined;
  if (tab) return { name: tab.title, kind: tab.kind === 'new-topic' ? 'tab' : tab.kind, tabId: tab.id };
  if (job?.chatId) {
    return { name: chats.find((c) => c.id === job.chatId)?.title || 'another chat', kind: 'chat', tabId: null };
  }
  if (job?.courseId) {
    const course = courses.find((c) => c.id === job.courseId);
    const title = course && job.moduleNumber !== undefined ? module_title(course, job.moduleNumber) : '';
    const name = course?.topic ? (title ? `${course.topic}: ${title}` : course.topic) : 'another module';
    return { name, kind: 'module', tabId: null };
  }
  return { name: 'another tab', kind: 'tab', tabId: null };
}

export function status_lines(input: StatusInput): StatusLine[] {
  const { shown, state, jobs, background, courses, chats, tabs, cloudOffer } = input;
  const lines: StatusLine[] = [];
  const module_view = shown.view === 'curriculum' && !!shown.course && shown.moduleNumber !== null;
  const course = shown.course;
  const mod = course?.modules.find((m) => m.number === shown.moduleNumber) ?? null;

  if (module_view && !state.generatingHere && lesson_unfinished(mod)) lines.push({ kind: 'unfinished' });

  const shows = (course_id: string | undefined, n: number | undefined): boolean =>
    module_view && course?.id === course_id && shown.moduleNumber === n;
  const job = jobs.find((j) => j.kind === 'lesson' && j.tabId.startsWith('background:') && !shows(j.courseId, j.moduleNumber));
  const entry = job?.courseId
    ? { courseId: job.courseId, moduleNumber: job.moduleNumber ?? 1 }
    : background.find((e) => !shows(e.courseId, e.moduleNumber));
  const writing = entry ? courses.find((c) => c.id === entry.courseId) : undefined;
  if (entry && writing && !state.localBusyElsewhere) {
    lines.push({ kind: 'background', courseId: writing.id, label: background_label(writing, entry.moduleNumber) });
  }

  if (module_view && course!.writingPaused) {
    const n = unwritten_modules(course!).length;
    if (n > 0) {
      lines.push({
        kind: 'paused',
        courseId: course!.id,
        text: `Background writing is stopped for this topic. ${n === 1 ? 'One module is' : `${n} modules are`} unwritten; each is written when you open it.`,
      });
    }
  }

  if (state.localBusyElsewhere) {
    const busy = state.busyJob;
    const { name, kind, tabId } = busy_job_name(busy, tabs, courses, chats);
    const in_background = !!busy?.courseId && busy.moduleNumber !== undefined && busy.tabId.startsWith('background:');
    // Names the module this view shows; a chat or the new-topic page has none to keep studying.
    const studying = module_view ? ` Module ${shown.moduleNumber}` : '';
    const tail = in_background
      ? `in the background so you can keep studying${studying}.`
      : `${kind}. You can keep reading here; only one local job can run at a time.`;
    lines.push({ kind: 'local-busy', name, tabId, tail, offerCloud: cloudOffer !== null && state.firstCloudModel !== null });
  }
  return lines;
}

// ---- composer ----

export interface ComposerTexts {
  name: string;
  placeholder: string;
  submitLabel: string;
  submitDisabled: boolean;
  fieldDisabled: boolean;
}

export function composer_texts(
  shown: ShownItem,
  state: GenerationState,
  model: string,
  text: string,
  tutorName: string,
): ComposerTexts {
  const { view } = shown;
  const module_shown = view === 'curriculum' && !!shown.course && shown.moduleNumber !== null;
  const name = view === 'new-topic' ? 'Name the subject you want to study' : view === 'general' ? 'Ask anything' : 'Ask a question about this module';
  const placeholder =
    view === 'missing'
      ? 'This item is no longer available'
      : view === 'new-topic'
        ? 'e.g. The French Revolution, Photosynthesis, Jazz piano, Python'
        : view === 'general'
          ? 'Ask anything...'
          : module_shown
            ? 'Ask a question about this module...'
            : 'Choose Learn New Topic to begin';
  const submitLabel = state.generatingHere
    ? 'Generating...'
    : state.composerBusy
      ? 'Busy'
      : view === 'new-topic'
        ? 'Start topic'
        : view === 'general'
          ? 'Ask'
          : `Ask ${tutorName.trim() || 'teacher'}`;
  const submitDisabled =
    state.composerBusy || model === '' || view === 'missing' || (view === 'curriculum' && !shown.course && text.trim() === '');
  return { name, placeholder, submitLabel, submitDisabled, fieldDisabled: view === 'missing' || state.composerBusy };
}

export interface NextModuleButton {
  number: number;
  label: string;
  preview: boolean;
  disabled: boolean;
}

export function next_module_button(course: Course, shownNumber: number, composerBusy: boolean, model: string): NextModuleButton {
  const n = shownNumber + 1;
  const written = module_has_lesson(course.modules.find((m) => m.number === n));
  const passed = is_module_passed(course, shownNumber);
  const preview = !!course.plan && !passed && written && plan_module(course, n)?.status === 'locked';
  return {
    number: n,
    preview,
    label: preview ? `Preview Module ${n}` : written ? `Go to Module ${n}` : `Start Module ${n}`,
    disabled: composerBusy || model === '' || next_module_blocked(!!course.plan, passed, preview),
  };
}

// ---- statistics line ----

export interface StatsNote {
  text: string;
  title?: string;
}

export function stats_notes(stats: LlmStatsEvent | null, locale?: string): StatsNote[] {
  if (!stats) return [];
  const number = (n: number): string => n.toLocaleString(locale);
  const notes: StatsNote[] = [
    { text: `${(stats.tokensPerSecond ?? 0).toFixed(1)} tok/s` },
    { text: `${number(stats.tokens ?? 0)} out` },
  ];
  const prompt = stats.promptTokens ?? 0;
  if (prompt !== 0) {
    notes.push({
      text: `${((stats.promptMs ?? 0) / 1000).toFixed(1)}s prefill (${number(prompt)} in)`,
      title: `Reading the prompt before writing anything. ${prompt} tokens of instructions, sources, and memory. This is separate from the generation speed on the left.`,
    });
  }
  const load = stats.loadMs ?? 0;
  if (load > LOAD_WARNING_MS) {
    notes.push({
      text: `+${(load / 1000).toFixed(1)}s model load`,
      title: 'The model was not resident and had to load from disk. Generating again soon avoids this.',
    });
  }
  return notes;
}
