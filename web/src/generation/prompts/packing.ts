// Fitting a prompt into a model's context: the token estimate, the budget a prompt kind may use,
// packing sections by priority, and cutting the source pack at whole entries.

export type PromptKind = 'lesson' | 'answer' | 'short';

export interface PromptSection {
  id: string;
  /** 0 is always included; otherwise a lower number is more important. */
  priority: number;
  text: string;
  /** A shorter replacement used when the full text does not fit. */
  compact?: string;
}

export interface AssembledPrompt {
  text: string;
  tokens: number;
  dropped: string[];
  compacted: string[];
}

const CHARS_PER_TOKEN = 3.6;
const OUTPUT_RESERVE: Record<PromptKind, number> = { lesson: 3000, answer: 1200, short: 600 };

export function estimate_tokens(text: string): number {
  return Math.ceil(text.length / CHARS_PER_TOKEN);
}

/** Tokens a prompt of this kind may use, leaving room for the answer. */
export function prompt_budget(context_length: number, kind: PromptKind): number {
  const reserve = Math.min(OUTPUT_RESERVE[kind], Math.floor(0.45 * context_length));
  return Math.max(600, Math.floor(0.94 * context_length) - reserve);
}

const blank = (text: string | undefined): boolean => !text || text.trim() === '';

/**
 * Mandatory sections go in whole even past the budget; the others are visited by rising priority
 * and go in whole, or in their trimmed compact form, while they fit. A section left out does not
 * stop the walk. The texts keep the order the sections were given.
 */
export function assemble_prompt(sections: readonly PromptSection[], budget: number): AssembledPrompt {
  const taken = new Map<number, string>();
  const dropped: string[] = [];
  const compacted: string[] = [];
  let tokens = 0;
  sections.forEach((section, i) => {
    if (section.priority !== 0 || blank(section.text)) return;
    taken.set(i, section.text);
    tokens += estimate_tokens(section.text);
  });
  const optional = sections
    .map((section, i) => ({ section, i }))
    .filter(({ section }) => section.priority !== 0 && !blank(section.text))
    .sort((a, b) => a.section.priority - b.section.priority || a.i - b.i);
  for (const { section, i } of optional) {
    const full = estimate_tokens(section.text);
    if (tokens + full <= budget) {
      taken.set(i, section.text);
      tokens += full;
      continue;
    }
    const compact = section.compact?.trim() ?? '';
    if (compact !== '' && tokens + estimate_tokens(compact) <= budget) {
      taken.set(i, compact);
      tokens += estimate_tokens(compact);
      compacted.push(section.id);
      continue;
    }
    dropped.push(section.id);
  }
  const text = [...taken.entries()]
    .sort(([a], [b]) => a - b)
    .map(([, t]) => t)
    .join('\n');
  return { text, tokens, dropped, compacted };
}

/** The packed text alone. */
export function pack_prompt_sections(sections: readonly PromptSection[], budget: number): string {
  return assemble_prompt(sections, budget).text;
}

/**
 * A pack over the limit keeps its head and then whole numbered entries, in order, until the first
 * that does not fit. An entry starts at a blank line followed by "[n]".
 */
export function trim_source_pack(pack: string, limit: number): string {
  if (estimate_tokens(pack) <= limit) return pack;
  const [head, ...entries] = pack.split(/\n\n(?=\[\d+\])/);
  let result = head;
  for (const entry of entries) {
    const next = `${result}\n\n${entry}`;
    if (estimate_tokens(next) > limit) break;
    result = next;
  }
  return result;
}
