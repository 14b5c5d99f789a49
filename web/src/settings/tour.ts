/**
 * The app tour's steps and where its card and spotlight stand: pure geometry from the target's
 * box and the window's size, so the view only measures and draws.
 */

export interface TourStep {
  id: 'presets' | 'start-module' | 'checkpoint' | 'sources';
  title: string;
  text: string;
}

export const TOUR_STEPS: readonly TourStep[] = [
  {
    id: 'presets',
    title: 'Learning Presets',
    text: 'On Learn New Topic, pick how lessons should feel — hands-on, visual, academic — and how deep to go. You can change this later in Settings → General.',
  },
  {
    id: 'start-module',
    title: 'Start Module 1',
    text: 'Use Learn New Topic (the plant icon), type a subject, and send. Tessellon plans the course and starts Module 1 right away.',
  },
  {
    id: 'checkpoint',
    title: 'Quiz Checkpoints',
    text: 'Each module has 5 checkpoint questions tucked at the bottom. Keep asking follow-ups, then click I am ready to take the quiz when you want to unlock the next module.',
  },
  {
    id: 'sources',
    title: 'Sources and Wikipedia',
    text: 'Citations live in the Sources rail beside a lesson. Wikipedia term cards can sit in the visual panel — turn that on in Settings → Visuals if you want them beside the chat.',
  },
];

export const TOUR_MISSING_LINE = 'This control appears here once you are in a lesson.';

export const CARD_WIDTH = 320;
export const MARGIN = 16;
export const SPOTLIGHT_PAD = 8;
export const ASSUMED_CARD_HEIGHT = 200;
export const ABOVE_OFFSET = 208;
export const CENTRED_LIFT = 90;
export const REMEASURE_MS = 80;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface TourPlacement {
  card: { left: number; top: number };
  /** The lit area around the target; null when the target is missing and the whole page dims. */
  spotlight: Box | null;
}

/** A target smaller than 2 px both ways counts as missing. */
export function target_present(box: Box | null): box is Box {
  return box !== null && (box.width >= 2 || box.height >= 2);
}

export function place_tour_card(target: Box | null, view: { width: number; height: number }): TourPlacement {
  if (!target_present(target)) {
    return {
      spotlight: null,
      card: {
        left: Math.max(MARGIN, (view.width - CARD_WIDTH) / 2),
        top: Math.max(MARGIN, view.height / 2 - CENTRED_LIFT),
      },
    };
  }
  const spotlight: Box = {
    left: target.left - SPOTLIGHT_PAD,
    top: target.top - SPOTLIGHT_PAD,
    width: target.width + 2 * SPOTLIGHT_PAD,
    height: target.height + 2 * SPOTLIGHT_PAD,
  };
  let left = target.left + target.width + MARGIN;
  let top = target.top;
  if (left + CARD_WIDTH > view.width - MARGIN) {
    left = Math.max(MARGIN, Math.min(target.left, view.width - MARGIN - CARD_WIDTH));
    top = target.top + target.height + MARGIN;
  }
  if (top + ASSUMED_CARD_HEIGHT > view.height - MARGIN) top = Math.max(MARGIN, target.top - ABOVE_OFFSET);
  return { spotlight, card: { left, top } };
}

/** The first shown element carrying the step's marker (the sources rail and the terms panel share one). */
export function tour_target(root: ParentNode, id: TourStep['id']): HTMLElement | null {
  const marked = [...root.querySelectorAll<HTMLElement>(`[data-tour="${id}"]`)];
  return marked.find((el) => target_present(el.getBoundingClientRect())) ?? null;
}
