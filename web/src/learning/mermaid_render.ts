// Drawing Mermaid diagrams: one queue for every render of the page, one cache of
// results by theme and source, the screen palette read from the theme and a fixed
// light palette for printing and exported documents.

import type { MermaidConfig } from 'mermaid';
import { clean_diagram_svg } from '../pictures/svg_clean';
import { hash_text } from './lesson_blocks';
import { quote_risky_labels, repair_mermaid } from '../text/mermaid_repair';

type Mermaid = (typeof import('mermaid'))['default'];

const FAILED = 'error';
const cache = new Map<string, string>();
const running = new Map<string, Promise<string>>();
let queue: Promise<unknown> = Promise.resolve();
let configuration_id = '';
let library: Promise<Mermaid> | null = null;

function load_mermaid(): Promise<Mermaid> {
  library ??= import('mermaid').then((module) => module.default);
  library.catch(() => {
    library = null;
  });
  return library;
}

/** Every screen and print render starts after the one before it has finished, however it ended. */
function enqueue<T>(task: () => Promise<T>): Promise<T> {
  const run = queue.then(task, task);
  queue = run.catch(() => {});
  return run;
}

export const diagram_cache_key = (theme: string, source: string): string => `${theme}:${hash_text(source)}`;

/** A finished render for the key: the SVG text, "error", or undefined when there is none. */
export const cached_diagram = (key: string): string | undefined => cache.get(key);

const SCREEN_PROPERTIES: [keyof NonNullable<MermaidConfig['themeVariables']> & string, string][] = [
  ['background', '--app-panel'],
  ['primaryColor', '--app-accent-soft'],
  ['primaryTextColor', '--app-text'],
  ['primaryBorderColor', '--app-accent'],
  ['lineColor', '--app-muted'],
  ['secondaryColor', '--app-hover'],
  ['tertiaryColor', '--app-input'],
  ['nodeTextColor', '--app-text'],
  ['mainBkg', '--app-accent-soft'],
  ['clusterBkg', '--app-input'],
  ['titleColor', '--app-text'],
  ['edgeLabelBackground', '--app-panel'],
  ['fontFamily', '--app-reading-font'],
];

export function screen_theme_variables(): Record<string, string> {
  const style = getComputedStyle(document.documentElement);
  const variables: Record<string, string> = {};
  for (const [name, property] of SCREEN_PROPERTIES) {
    const value = style.getPropertyValue(property).trim();
    if (value) variables[name] = value;
  }
  return variables;
}

export const print_theme_variables = (): Record<string, string> => ({
  background: '#ffffff',
  primaryColor: '#e8eef8',
  primaryTextColor: '#111827',
  primaryBorderColor: '#1f4e79',
  lineColor: '#4b5563',
  secondaryColor: '#f3f4f6',
  tertiaryColor: '#f8fafc',
  nodeTextColor: '#111827',
  mainBkg: '#e8eef8',
  clusterBkg: '#f3f4f6',
  titleColor: '#111827',
  edgeLabelBackground: '#ffffff',
  fontFamily: 'Segoe UI, Arial, sans-serif',
});

// Keys a diagram's own configuration lines may not change: besides Mermaid's own, the ones
// that carry style-sheet text or switch labels to HTML.
const SECURE_KEYS = ['secure', 'securityLevel', 'startOnLoad', 'maxTextSize', 'suppressErrorRendering', 'maxEdges', 'themeCSS', 'fontFamily', 'altFontFamily', 'htmlLabels'];

const screen_configuration = (): MermaidConfig => ({
  startOnLoad: false,
  // Labels are sanitised, links with a script address are dropped, click callbacks are
  // off, and the whole drawing goes through DOMPurify; the page cleans it once more.
  securityLevel: 'strict',
  secure: SECURE_KEYS,
  suppressErrorRendering: true,
  theme: 'base',
  themeVariables: screen_theme_variables(),
  // This Mermaid takes node labels from the global switch, not the flowchart's own, so
  // both are off for flowchart labels to be SVG text.
  htmlLabels: false,
  flowchart: { htmlLabels: false, useMaxWidth: true },
});

const print_configuration = (): MermaidConfig => ({
  startOnLoad: false,
  securityLevel: 'strict',
  secure: SECURE_KEYS,
  suppressErrorRendering: true,
  theme: 'base',
  themeVariables: print_theme_variables(),
  htmlLabels: false,
  flowchart: { htmlLabels: false, useMaxWidth: false },
  sequence: { useMaxWidth: false },
});

export function is_empty_diagram(svg: string | null | undefined): boolean {
  if (!svg || svg.length < 200) return true;
  if (/<foreignObject\b[^>]*\swidth="0(?:\.0*)?"/i.test(svg)) return true;
  const box = /\sviewBox="([^"]*)"/i.exec(svg);
  if (box) {
    const numbers = box[1].trim().split(/[\s,]+/).map(Number);
    if (!(numbers[2] > 1) || !(numbers[3] > 1)) return true;
  }
  return false;
}

function remove_render_leftovers(id: string): void {
  for (const leftover of [id, `d${id}`, `i${id}`]) document.getElementById(leftover)?.remove();
}

/** Removes Mermaid's own error drawings left under the page's body; error drawings inside lessons stay. */
export function remove_mermaid_error_output(): void {
  for (const svg of [...document.querySelectorAll('svg')]) {
    if (!svg.querySelector('.error-text, .error-icon')) continue;
    const parent = svg.parentElement;
    if (parent?.parentElement === document.body) parent.remove();
    else if (parent === document.body) svg.remove();
  }
}

const random_suffix = (length: number) => Math.random().toString(36).slice(2, 2 + length);

async function parses(mermaid: Mermaid, text: string): Promise<boolean> {
  try {
    return (await mermaid.parse(text, { suppressErrors: true })) !== false;
  } catch {
    return false;
  }
}

/** The quoted source when it parses, else the repaired source when that does. */
async function parseable_text(mermaid: Mermaid, source: string): Promise<string> {
  const quoted = quote_risky_labels(source);
  if (await parses(mermaid, quoted)) return quoted;
  const repaired = repair_mermaid(source);
  if (await parses(mermaid, repaired)) return repaired;
  throw new Error('Diagram failed');
}

export function render_mermaid_svg(source: string, theme: string): Promise<string> {
  const key = diagram_cache_key(theme, source);
  const cached = cache.get(key);
  if (cached === FAILED) return Promise.reject(new Error('Diagram failed'));
  if (cached !== undefined) return Promise.resolve(cached);
  const pending = running.get(key);
  if (pending) return pending;

  const task = enqueue(async () => {
    const mermaid = await load_mermaid();
    const wanted = `${theme}-svgtext-v2`;
    if (configuration_id !== wanted) {
      mermaid.initialize(screen_configuration());
      configuration_id = wanted;
    }
    try {
      const text = await parseable_text(mermaid, source);
      const id = `diagram-${key.replace(/[^A-Za-z0-9]/g, '')}-${random_suffix(6)}`;
      let svg: string;
      try {
        ({ svg } = await mermaid.render(id, text));
      } finally {
        remove_render_leftovers(id);
      }
      if (is_empty_diagram(svg)) {
        configuration_id = '';
        throw new Error('Diagram rendered empty');
      }
      const cleaned = clean_diagram_svg(svg);
      if (cleaned === null) throw new Error('Diagram failed');
      cache.set(key, cleaned);
      return cleaned;
    } catch (error) {
      cache.set(key, FAILED);
      remove_mermaid_error_output();
      console.warn('Diagram could not be drawn', error instanceof Error ? error.message : String(error), repair_mermaid(source));
      throw error;
    }
  }).finally(() => running.delete(key));
  running.set(key, task);
  return task;
}

export function renderMermaidForPrint(source: string): Promise<string> {
  return enqueue(async () => {
    const mermaid = await load_mermaid();
    mermaid.initialize(print_configuration());
    configuration_id = '';
    const id = `print-${random_suffix(8)}`;
    try {
      const text = await parseable_text(mermaid, source);
      const { svg } = await mermaid.render(id, text);
      if (is_empty_diagram(svg)) throw new Error('Diagram rendered empty');
      const cleaned = clean_diagram_svg(svg);
      if (cleaned === null) throw new Error('Diagram failed');
      return cleaned;
    } finally {
      remove_render_leftovers(id);
      remove_mermaid_error_output();
    }
  });
}
