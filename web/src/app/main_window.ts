/**
 * What the learning window decides from its active tab and the learning workspace: the view the
 * stage shows, the header's texts and the course progress, the export dialog's line, the update
 * notice's texts and which jobs "Discard" stops. Pure; `MainWindow` draws them.
 */
import type { Course, LearningWorkspace } from '../model/workspace';
import type { Tab } from './tabs';
import type { ShownItem, ViewJob } from '../learning/conversation_state';
import { generation_state } from '../learning/conversation_state';
import { plan_module, plan_progress } from '../model/plan_progress';
import type { UpdateState } from '../generation/updates';

/** What the stage shows for the active tab; an album tab names its album instead. */
export type StageChoice = { kind: 'album'; albumId: string | null } | { kind: 'conversation'; shown: ShownItem };

/**
 * The view of the active tab (or of no tab). A tab whose course, chat or album is gone shows the
 * missing view; a course that exists with its module not written yet keeps its own view.
 */
export function stage_for_tab(
  tab: Tab | undefined,
  ws: Pick<LearningWorkspace, 'courses' | 'generalChats' | 'playlists'>,
  active_tab_id: string,
): StageChoice {
  const base: ShownItem = { view: 'new-topic', course: null, moduleNumber: null, chat: null, activeTabId: active_tab_id };
  switch (tab?.kind) {
    case 'album': {
      const album = tab.playlistId ? ws.playlists.find((a) => a.id === tab.playlistId) : undefined;
      if (tab.playlistId && !album) return { kind: 'conversation', shown: { ...base, view: 'missing' } };
      return { kind: 'album', albumId: album?.id ?? null };
    }
    case 'module': {
      const course = ws.courses.find((c) => c.id === tab.courseId) ?? null;
      if (!course) return { kind: 'conversation', shown: { ...base, view: 'missing' } };
      return { kind: 'conversation', shown: { ...base, view: 'curriculum', course, moduleNumber: tab.moduleNumber ?? null } };
    }
    case 'chat': {
      const chat = ws.generalChats.find((c) => c.id === tab.chatId) ?? null;
      if (!chat) return { kind: 'conversation', shown: { ...base, view: 'missing' } };
      return { kind: 'conversation', shown: { ...base, view: 'general', chat } };
    }
    default:
      return { kind: 'conversation', shown: base };
  }
}

/** The header's title, in its pieces (joined they read as one line). */
export function header_title(shown: ShownItem): string[] {
  switch (shown.view) {
    case 'missing':
      return ['This item is no longer available'];
    case 'general':
      return [shown.chat?.title || 'Chat'];
    case 'new-topic':
      return ['Learn a new topic'];
    default: {
      const course = shown.course;
      if (!course) return ['What do you want to learn today?'];
      if (course.presetAudience === 'teacher') {
        const grade = course.gradeLevel?.trim() ? [' · ', course.gradeLevel] : [];
        return ['Teaching', ': ', course.topic, ...grade];
      }
      return ['Learning', ': ', course.topic];
    }
  }
}

export interface ModuleLine {
  tag: string;
  title: string;
  note: string;
}

/** The line under the title of a module view whose module is written. */
export function module_line(course: Course, module_number: number): ModuleLine | null {
  const mod = course.modules.find((m) => m.number === module_number);
  if (!mod) return null;
  const { total } = plan_progress(course);
  const entry = plan_module(course, module_number);
  const note =
    entry?.status === 'locked'
      ? ' · Preview — pass the previous checkpoint to unlock this module.'
      : entry?.learningObjective
        ? ` · ${entry.learningObjective}`
        : ' · Ask questions here without leaving this topic.';
  return { tag: `Module ${module_number}${total > 0 ? ` of ${total}` : ''}`, title: mod.title, note };
}

export interface ProgressStep {
  number: number;
  status: 'active' | 'locked' | 'passed';
  current: boolean;
  tooltip: string;
}

export interface CourseProgress {
  /** The label in its pieces. */
  label: string[];
  passed: number;
  total: number;
  percent: number;
  steps: ProgressStep[];
}

/** The course progress of a planned course; null without a plan or a planned total. */
export function course_progress(course: Course, shown_number: number | null): CourseProgress | null {
  if (!course.plan || course.plan.totalModules <= 0) return null;
  const { passed, total } = plan_progress(course);
  const word = course.presetPace === 'reading' || course.presetAudience === 'teacher' ? 'written' : 'passed';
  return {
    label: ['Module ', String(shown_number ?? passed), ' of ', String(total), ' · ', String(passed), ' ', word],
    passed,
    total,
    percent: Math.round((passed / total) * 100),
    steps: course.plan.modules.map((m) => ({
      number: m.moduleId,
      status: m.status,
      current: m.moduleId === shown_number,
      tooltip: `Module ${m.moduleId}: ${m.title} (${m.status})`,
    })),
  };
}

/** "Tides — all 3 modules in one file". */
export function export_line(course: Course): string {
  const n = course.modules.length;
  return `${course.topic} — all ${n} module${n === 1 ? '' : 's'} in one file`;
}

/** Where "Stop generating?" was opened, and the busy job the local-busy line named then. */
export type StopRequest = { from: 'composer' } | { from: 'local-busy'; jobTabId: string | null };

/** The local-busy line's job, as the lesson view names it for what it shows. */
export function busy_job_tab(jobs: readonly ViewJob[], shown: ShownItem, model: string, models: readonly string[]): string | null {
  return generation_state(jobs, shown, model, models, true).busyJob?.tabId ?? null;
}

/**
 * The jobs "Discard" stops, by the key the engine runs them under: from the local-busy line the
 * job it named (while it still runs); from the composer the active tab's own job, or the job
 * writing what the tab shows. Other tabs' jobs and other courses' writers run on.
 */
export function jobs_to_stop(request: StopRequest, jobs: readonly ViewJob[], shown: ShownItem): string[] {
  if (request.from === 'local-busy') {
    return request.jobTabId !== null && jobs.some((j) => j.tabId === request.jobTabId) ? [request.jobTabId] : [];
  }
  const own = jobs.find((j) => j.tabId === shown.activeTabId);
  if (own) return [own.tabId];
  const writing = jobs.find(
    (j) =>
      (j.chatId !== undefined && j.chatId === shown.chat?.id) ||
      (j.courseId !== undefined && j.courseId === shown.course?.id && j.moduleNumber === shown.moduleNumber),
  );
  return writing ? [writing.tabId] : [];
}

// ---- the update notice ----

export interface UpdateNoticeTexts {
  body: string;
  busy: boolean;
  showProgress: boolean;
  button: string;
}

/** The notice's texts, or null while it does not show. */
export function update_notice(state: UpdateState): UpdateNoticeTexts | null {
  const update = state.update;
  if (!update) return null;
  const busy = state.status === 'downloading' || state.status === 'installing';
  if (!busy && (state.status !== 'available' || state.snoozed === update.version)) return null;
  const body =
    state.status === 'installing'
      ? 'Installing… Tessellon will restart in a moment.'
      : state.status === 'downloading'
        ? `Downloading Tessellon ${update.version}${state.progress !== null ? ` — ${state.progress}%` : '…'}`
        : `Tessellon ${update.version} is ready. Your courses, decks, documents and settings stay exactly as they are.`;
  return { body, busy, showProgress: busy && state.progress !== null, button: busy ? 'Updating…' : 'Update & restart' };
}
