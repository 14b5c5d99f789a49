// Where the composer sends a text: a new course on the Learn New Topic page, a module command
// or a module-chat question in a module, a general-chat question in a chat; and the offer to
// run a request on a cloud model while the local model is busy elsewhere.

import { module_command } from '../generation/engine';
import { is_local_model_id } from '../generation/models';
import type { ShownItem } from './conversation_state';

/** What a composed text becomes in the view the tab shows. */
export type Route =
  | { kind: 'new-topic' }
  | { kind: 'module-command'; courseId: string; moduleNumber: number }
  | { kind: 'module-chat'; courseId: string; moduleNumber: number }
  | { kind: 'general' }
  | { kind: 'nothing' };

/** The route of a text in the shown view; an album stage has no conversation to take it. */
export function route_submission(text: string, shown: ShownItem | null): Route {
  if (!shown) return { kind: 'nothing' };
  switch (shown.view) {
    case 'new-topic':
      return { kind: 'new-topic' };
    case 'general':
      return { kind: 'general' };
    case 'curriculum': {
      const course = shown.course;
      if (!course || shown.moduleNumber === null) return { kind: 'nothing' };
      const at = { courseId: course.id, moduleNumber: shown.moduleNumber };
      if (module_command(text) !== null) return { kind: 'module-command', ...at };
      return course.modules.some((m) => m.number === shown.moduleNumber) ? { kind: 'module-chat', ...at } : { kind: 'nothing' };
    }
    default:
      return { kind: 'nothing' };
  }
}

/** The first model of the list that is not local, if any. */
export function first_cloud_model(models: readonly string[]): string | null {
  return models.find((id) => !is_local_model_id(id)) ?? null;
}

/**
 * What submitting does while the tab's model is busy: "offer" shows the cloud offer (the local
 * model writes elsewhere and a cloud model is listed), "wait" does nothing; "send" when free.
 */
export function submit_outcome(model: string, model_free: boolean, jobs_running: boolean, models: readonly string[]): 'send' | 'offer' | 'wait' {
  if (model_free) return 'send';
  return is_local_model_id(model) && jobs_running && first_cloud_model(models) !== null ? 'offer' : 'wait';
}
