// What the library sidebar shows, decided from the window's state: whether it may fold on its
// own, the effective model and the lines about it, and each module row's mark. Pure.

import type { Course, LibraryTab, PlanStatus } from '../model/workspace';
import { CAPABILITIES } from '../pictures/capabilities';
import { unwritten_modules } from '../generation/engine';
import { is_local_model_id } from '../generation/models';
import type { ProviderMode } from '../generation/provider_settings';
import { lesson_unfinished, module_has_lesson } from './conversation_state';
import { module_job_status, sidebar_modules, type ModuleJob, type ModuleJobMark } from '../model/plan_progress';

export const LIBRARY_TABS: ReadonlyArray<{ id: LibraryTab; label: string }> = [
  { id: 'curriculum', label: 'Curriculum' },
  { id: 'general', label: 'Chat' },
  { id: 'favorites', label: 'Favorites' },
  { id: 'playlists', label: 'Album' },
];

/**
 * "pinned" while auto hide is off; with it on, "overlay" while a dialog, the tour, a menu or the
 * delete confirmation is open, else null: only then does a press elsewhere fold the sidebar.
 */
export type SidebarMode = 'pinned' | 'overlay' | null;

export function sidebar_mode(auto_hide: boolean, overlay_open: boolean): SidebarMode {
  if (!auto_hide) return 'pinned';
  return overlay_open ? 'overlay' : null;
}

/** The library tab an arrow, Home or End key selects from `current`; null for other keys. */
export function library_tab_for_key(key: string, current: LibraryTab): LibraryTab | null {
  const ids = LIBRARY_TABS.map((t) => t.id);
  const at = Math.max(0, ids.indexOf(current));
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      return ids[(at + 1) % ids.length];
    case 'ArrowLeft':
    case 'ArrowUp':
      return ids[(at - 1 + ids.length) % ids.length];
    case 'Home':
      return ids[0];
    case 'End':
      return ids[ids.length - 1];
    default:
      return null;
  }
}

// ---- the model panel ----

/** The active tab's own model while the list holds it, else the window's selection. */
export function effective_model(models: readonly string[], selected: string, tab_model: string | undefined): string {
  return tab_model !== undefined && models.includes(tab_model) ? tab_model : selected;
}

/** The active tab carries a model of its own that is not the window's selection. */
export function tab_has_own_model(tab_model: string | undefined, selected: string): boolean {
  return tab_model !== undefined && tab_model !== '' && tab_model !== selected;
}

export interface SwitchSide {
  active: boolean;
  /** The model the button chooses; null disables it. */
  model: string | null;
  title: string;
}

const HIDDEN_HINT = (kind: string): string => `${kind} models are hidden — set Settings → Primary Model to "Local + Cloud"`;

export function model_switch(
  models: readonly string[],
  effective: string,
  mode: ProviderMode,
): { local: SwitchSide; cloud: SwitchSide } {
  const local_model = models.find((m) => is_local_model_id(m)) ?? null;
  const cloud_model = models.find((m) => !is_local_model_id(m)) ?? null;
  const local_active = is_local_model_id(effective);
  return {
    local: {
      active: local_active,
      model: local_model,
      title: local_model
        ? 'Use your local model in this tab'
        : mode === 'cloud'
          ? HIDDEN_HINT('Local')
          : 'No local model found — start Ollama to use one',
    },
    cloud: {
      active: !local_active,
      model: cloud_model,
      title: cloud_model
        ? 'Use your cloud API key in this tab'
        : mode === 'local'
          ? HIDDEN_HINT('Cloud')
          : 'No cloud key saved — add one in Settings → Primary Model',
    },
  };
}

/** The note under the switch; `show_both` adds the link that brings the hidden models back. */
export function model_note(
  mode: ProviderMode,
  effective: string,
  own_model: boolean,
): { text: string; show_both: boolean } {
  if (mode !== 'auto') {
    return { text: mode === 'cloud' ? 'Local models are hidden.' : 'Cloud models are hidden.', show_both: true };
  }
  const text = is_local_model_id(effective)
    ? 'Local runs one job at a time — other tabs wait.'
    : 'Cloud can generate in several tabs at once.';
  return { text: own_model ? `${text} This tab only — other tabs keep their own.` : text, show_both: false };
}

/** One capability of a model as the window reports it; rows are labelled and ordered here. */
export interface ModelCapability {
  id: string;
  supported: boolean;
  reason: string;
  alternative: string;
  description: string;
}

export interface CapabilityRow {
  id: string;
  label: string;
  supported: boolean;
  tooltip: string;
}

// The panel lists every capability but writing text, in the capabilities' own order.
const CAPABILITY_LABELS = CAPABILITIES.filter(([id]) => id !== 'text');

/** Every capability but writing text, in the panel's order; unsupported rows say why in their tooltip. */
export function capability_rows(capabilities: readonly ModelCapability[]): CapabilityRow[] {
  const rows: CapabilityRow[] = [];
  for (const [id, label] of CAPABILITY_LABELS) {
    const cap = capabilities.find((c) => c.id === id);
    if (!cap) continue;
    const note = [cap.reason, cap.alternative].filter((part) => part.trim() !== '').join(' ');
    const tooltip = cap.supported ? cap.description : `${cap.description}\nUnavailable: ${note}`;
    rows.push({ id, label, supported: cap.supported, tooltip });
  }
  return rows;
}

// ---- module rows ----

export interface ModuleRow {
  number: number;
  title: string;
  status: PlanStatus;
  hasLesson: boolean;
  unfinished: boolean;
  /** "Generating" or "Waiting" while a job writes the module or the queue holds it. */
  queue: ModuleJobMark;
  prefix: string;
  /** No gestures and no menu while the module is queued or being written. */
  disabled: boolean;
  active: boolean;
  tooltip: string | undefined;
}

const is_writing_job = (job: ModuleJob, course_id: string): boolean =>
  (job.kind === 'plan' || job.kind === 'lesson') && job.courseId === course_id;

export function module_rows(
  course: Course,
  jobs: readonly ModuleJob[],
  active: { courseId: string | null; moduleNumber: number },
): ModuleRow[] {
  const running = jobs.find((job) => is_writing_job(job, course.id)) ?? null;
  const queue = course.writingPaused ? null : unwritten_modules(course).map((n) => ({ courseId: course.id, moduleNumber: n }));
  return sidebar_modules(course).map((entry) => {
    const mod = course.modules.find((m) => m.number === entry.number);
    const has_lesson = module_has_lesson(mod);
    const unfinished = lesson_unfinished(mod);
    const mark = module_job_status(course.id, entry.number, has_lesson, running, queue);
    let prefix = '';
    if (mark === null) {
      if (unfinished) prefix = 'Unfinished · ';
      else if (entry.status === 'locked') prefix = has_lesson ? 'Preview · ' : 'Read ahead · ';
      else if (entry.status === 'passed') prefix = 'Done · ';
    }
    return {
      number: entry.number,
      title: entry.title,
      status: entry.status,
      hasLesson: has_lesson,
      unfinished,
      queue: mark,
      prefix,
      disabled: mark !== null,
      active: active.courseId === course.id && active.moduleNumber === entry.number,
      tooltip: unfinished && mark !== 'Generating' ? 'This lesson stopped early — click to finish it' : undefined,
    };
  });
}
