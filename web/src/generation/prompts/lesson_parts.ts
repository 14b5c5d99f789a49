// Pieces shared by the module-lesson prompt and the teacher's lesson-package prompt.

import type { PlanModule, VisualType } from '../../model/workspace';
import { current_provider_settings } from '../provider_settings';
import { prompt_budget, trim_source_pack } from './packing';
import { quoted_block, type Clock } from './shared';

const FENCE = '```';

export interface LessonPromptOptions {
  /** The formatted source pack (kind "lesson"). */
  sourcePack?: string;
  /** The lab-environment line; the page's own when absent. */
  labEnvironment?: string;
  presets?: unknown;
  /** The recalled memories as `memory_context` formats them. */
  memoryContext?: string;
  /** Context length; the stored setting when absent. */
  numCtx?: number;
  /** Subject-guide id, or "auto". */
  template?: string;
  /** Photographs shown by earlier modules of the course. */
  usedPhotos?: readonly string[];
  clock?: Clock;
}

export function lesson_title(module_number: number, plan: PlanModule | null | undefined): string {
  const title = typeof plan?.title === 'string' ? plan.title.trim() : '';
  return title || `Module ${module_number}`;
}

export function plan_text(value: string | undefined): string {
  return typeof value === 'string' ? value.trim() : '';
}

export function lesson_budget(options: LessonPromptOptions): number {
  return prompt_budget(options.numCtx ?? current_provider_settings().numCtx, 'lesson');
}

/** The source pack cut to 30% of the lesson budget. */
export function lesson_pack(options: LessonPromptOptions, budget: number): string {
  return trim_source_pack(options.sourcePack ?? '', Math.floor(0.3 * budget));
}

export function visual_description(type: VisualType | string | undefined): string {
  switch (type) {
    case 'DYNAMIC_SVG':
      return 'a labelled diagram (fenced svg)';
    case 'SD_IMAGE_PROMPT':
      return 'a picture (a photograph line for a real thing, or an image-prompt block for a scene)';
    case 'CODE_SANDBOX':
      return 'a small runnable example (fenced html)';
    default:
      return 'a flowchart or sequence diagram (fenced mermaid)';
  }
}

export const VISUALS_FIRST_LINE = 'Visual teaching (required):';

export function visuals_block(type: VisualType | string | undefined): string {
  switch (type) {
    case 'DYNAMIC_SVG':
      return [
        VISUALS_FIRST_LINE,
        '- Include 2 labelled pictures, each in a fenced svg block. Not 1. Not more than 2. No scripts.',
        '- Use simple shapes, arrows and short text labels.',
        '- Right after each picture, one short sentence: what to notice.',
        'SVG layout rules — you cannot see the result, so leave margin for error:',
        '- Start with a light background rect that covers the whole viewBox.',
        '- Make every text dark (for example #1a1a2e).',
        '- One label per position; never give two labels overlapping coordinates.',
        '- Make text fit its shape: assume about 8px per character at font-size 12, so a 20-character label needs a box at least 170px wide.',
        '- Keep every element at least 12px inside the viewBox edges.',
        '- Write a multi-line label as separate text elements at least 16px apart; never rely on wrapping, which SVG does not do.',
        '- Leave at least 30px between separate boxes.',
      ].join('\n');
    case 'SD_IMAGE_PROMPT':
      return [
        VISUALS_FIRST_LINE,
        '- Include one fenced block tagged image-prompt for a clean educational illustration.',
        '- Also include 1 mermaid diagram of the process or parts. Two visuals total. Not more.',
        '- Right after each visual, one short sentence: what to notice.',
      ].join('\n');
    case 'CODE_SANDBOX':
      return [
        VISUALS_FIRST_LINE,
        '- Include one tiny static example in a fenced html block, with no scripts and no external URLs.',
        '- Also include 1 mermaid diagram of the idea. Two visuals total. Not more.',
      ].join('\n');
    default:
      return [
        VISUALS_FIRST_LINE,
        '- Include 2 diagrams in this module. Not 1. Not more than 2.',
        '- Put each in a fenced mermaid block: a flowchart, a sequence diagram or a graph.',
        '- Keep each diagram under 10 nodes. Label nodes in plain language.',
        '- When a node label contains parentheses, quotes or symbols, wrap the whole label in double quotes, like A["Memory (VRAM)"]; an unquoted bracket label with those characters fails to draw.',
        '- Right after each diagram, one short sentence: what to notice.',
      ].join('\n');
  }
}

export const PHOTOGRAPHS_BLOCK = [
  'Photographs (required — at least one in every module, two to four in a module about people, places, art, nature or history):',
  "- A real person, place, building, object, organism, artwork, event or machine that matters in the module gets a photograph line on its own line, right after the paragraph that introduces it: ![caption](photo:Encyclopedia name). After photo: write the thing's own encyclopedia name — 1 to 5 words, no adjectives, never a description of what you want. The app finds an archival photograph and credits it.",
  '- A scene, reconstruction or idea of which no photograph can exist gets a picture line instead: ![caption](picture:one sentence describing the scene, era and viewpoint); the app draws it. Prefer photo: whenever the thing is real.',
  '- Place each one where it teaches, not in a gallery at the end.',
  '- Show each photograph once in the whole course: never the same line twice in a module, and never one an earlier module showed.',
  '- Never describe a photograph in words instead of placing the line, never announce it, never write a URL, and never write "photo:" or "picture:" in ordinary prose.',
].join('\n');

export function used_photos_line(photos: readonly string[] | undefined, earlier: string): string {
  const names = [...new Set((photos ?? []).map((p) => p.trim()).filter(Boolean))];
  if (!names.length) return '';
  return `Photographs already shown in ${earlier} — do not use any of these again: ${names.map((n) => `"${n}"`).join(', ')}.`;
}

/** The previous module's text for continuity, cut to its first 1,200 characters. */
export function continuity_excerpt(continuity: string): string {
  return quoted_block(continuity.trim().slice(0, 1200));
}

export const STUDY_FENCE_OPEN = `${FENCE}study`;
export { FENCE };
