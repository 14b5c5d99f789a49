/**
 * The first-run set-up's steps and outcomes: where it starts, what skipping and completing hand
 * to the main window, and the privacy cards of the guided path.
 */
import type { ProviderMode } from '../generation/provider_settings';

export type SetupStep =
  | 'names'
  | 'persona'
  | 'guided-cloud'
  | 'guided-check'
  | 'guided-extras'
  | 'guided-later'
  | 'express'
  | 'express-check';

export type SetupPath = 'guided' | 'express';

export interface SetupNames {
  studentName: string;
  teacherName: string;
}

export interface SetupCompletion extends SetupNames {
  path: SetupPath;
  startTour: boolean;
}

export const DEFAULT_LEARNER = 'friend';
export const DEFAULT_TEACHER = 'Cortana';

export type SetupOutcome = { kind: 'complete'; value: SetupCompletion } | { kind: 'skip'; value: SetupNames };

/** Skipping: the names trimmed, "friend" and "Cortana" standing in for blanks. */
export function skip_outcome(student: string, teacher: string): SetupOutcome {
  return {
    kind: 'skip',
    value: { studentName: student.trim() || DEFAULT_LEARNER, teacherName: teacher.trim() || DEFAULT_TEACHER },
  };
}

/** Completing a path; with no learner name it is a skip with the names as typed, trimmed. */
export function complete_outcome(student: string, teacher: string, path: SetupPath, start_tour: boolean): SetupOutcome {
  if (student.trim() === '') return { kind: 'skip', value: { studentName: '', teacherName: teacher.trim() } };
  return {
    kind: 'complete',
    value: { studentName: student.trim(), teacherName: teacher.trim() || DEFAULT_TEACHER, path, startTour: start_tour },
  };
}

/** The first step: "persona" for a learner with a name or when the set-up was asked for again. */
export function first_setup_step(saved_name: string, replay: boolean): 'names' | 'persona' {
  return replay || saved_name.trim() !== '' ? 'persona' : 'names';
}

export interface PrivacyCard {
  label: string;
  title: string;
  leaves: string;
  cost: string;
  needs: string;
  mode: ProviderMode;
  /** The offline flag the card sets; null leaves it as it is. */
  offline: boolean | null;
}

const LOCAL_COST = 'Free. Your own GPU does the work';
const LOCAL_NEEDS = 'Ollama running on port 11434, with a model pulled';

export const PRIVACY_CARDS: readonly PrivacyCard[] = [
  {
    label: 'Private · Offline',
    title: 'Nothing ever leaves this device',
    leaves: 'Nothing at all — no lookups, no research, not even update checks',
    cost: LOCAL_COST,
    needs: LOCAL_NEEDS,
    mode: 'local',
    offline: true,
  },
  {
    label: 'Private · Online',
    title: 'Local AI, with research allowed',
    leaves: 'Only source lookups — Wikipedia, and SearXNG if you attach it. Never your lessons',
    cost: LOCAL_COST,
    needs: LOCAL_NEEDS,
    mode: 'local',
    offline: false,
  },
  {
    label: 'Cloud AI',
    title: 'Fastest to set up',
    leaves: 'Every prompt you type and every lesson written for you',
    cost: 'Billed by your provider for each module and each question. Tessellon applies no spending cap — set one in their console',
    needs: 'An API key from OpenAI, Anthropic, or Google',
    mode: 'cloud',
    offline: null,
  },
];

/** Whether a card is the current choice; with "auto" none is. */
export function card_selected(card: PrivacyCard, mode: ProviderMode, offline: boolean): boolean {
  if (card.mode !== mode) return false;
  return card.offline === null || card.offline === offline;
}

/** The choice after picking a card. */
export function pick_card(card: PrivacyCard, offline: boolean): { mode: ProviderMode; offlineOnly: boolean } {
  return { mode: card.mode, offlineOnly: card.offline ?? offline };
}
