import { describe, expect, it } from 'vitest';
import { assemble_prompt, estimate_tokens, pack_prompt_sections, prompt_budget, trim_source_pack, type PromptSection } from './packing';

const chars = (tokens: number, ch = 'x'): string => ch.repeat(Math.round(tokens * 3.6));

describe('token estimate and budget', () => {
  it.each([
    [0, 0],
    [1, 1],
    [360, 100],
    [361, 101],
  ])('%i characters count as %i tokens', (length, tokens) => {
    expect(estimate_tokens('a'.repeat(length))).toBe(tokens);
  });

  it.each<[number, 'lesson' | 'answer' | 'short', number]>([
    [16384, 'lesson', 12400],
    [12288, 'lesson', 8550],
    [32768, 'lesson', 27801],
    [16384, 'answer', 14200],
    [16384, 'short', 14800],
    // The reserve never takes more than 45% of a small context, and the floor is 600.
    [2000, 'lesson', 980],
    [500, 'lesson', 600],
  ])('numCtx %i, kind %s: %i tokens', (ctx, kind, budget) => {
    expect(prompt_budget(ctx, kind)).toBe(budget);
  });
});

describe('assemble_prompt', () => {
  const section = (id: string, priority: number, tokens: number, compact?: string): PromptSection => ({
    id,
    priority,
    text: chars(tokens, id[0]),
    compact,
  });

  it('gives exactly the mandatory sections, in their given order, when they alone exceed the budget', () => {
    const sections = [section('b', 0, 50), section('o', 1, 5), section('a', 0, 80), section('c', 2, 5, 'short')];
    const out = assemble_prompt(sections, 100);
    expect(out.text).toBe([chars(50, 'b'), chars(80, 'a')].join('\n'));
    expect(out.tokens).toBe(130);
    expect(out.dropped).toEqual(['o', 'c']);
    expect(out.compacted).toEqual([]);
  });

  it('places a compacted section at its own position, and a later less important section still fits after a drop', () => {
    const sections = [
      section('m', 0, 40),
      section('five', 5, 30, '  compact five  '),
      section('three', 3, 40),
      section('seven', 7, 10),
      section('end', 0, 10),
    ];
    const out = assemble_prompt(sections, 70);
    // three (40) does not fit after 50; five's trimmed compact form does; seven (10) still fits.
    expect(out.text).toBe([chars(40, 'm'), 'compact five', chars(10, 's'), chars(10, 'e')].join('\n'));
    expect(out.dropped).toEqual(['three']);
    expect(out.compacted).toEqual(['five']);
  });

  it('visits equal priorities in their given order, a full fit being exactly the budget', () => {
    const sections = [section('first', 2, 30), section('second', 2, 30), section('third', 2, 1)];
    const out = assemble_prompt(sections, 60);
    expect(out.dropped).toEqual(['third']);
    expect(out.tokens).toBe(60);
  });

  it.each<[string, PromptSection]>([
    ['blank text with a compact form', { id: 'x', priority: 1, text: '  \n', compact: 'compact' }],
    ['blank mandatory text', { id: 'x', priority: 0, text: '' }],
  ])('never includes a section with %s', (_name, blank) => {
    expect(pack_prompt_sections([{ id: 'a', priority: 0, text: 'A' }, blank], 1000)).toBe('A');
  });

  it('leaves out a section whose compact text is blank after trimming', () => {
    const out = assemble_prompt([section('big', 1, 100, '   ')], 10);
    expect(out.text).toBe('');
    expect(out.dropped).toEqual(['big']);
  });
});

describe('trim_source_pack', () => {
  const head = 'Source pack head';
  const entry = (n: number, size = 100): string => `[${n}] Title ${n}\nhttps://e.org/${n}\n${'z'.repeat(size)}`;
  const pack = [head, entry(1), entry(2), entry(3, 10)].join('\n\n');

  it('returns a pack within the limit unchanged', () => {
    expect(trim_source_pack(pack, estimate_tokens(pack))).toBe(pack);
  });

  it('keeps the head and the first entries that fit, stopping at the first that does not', () => {
    const limit = estimate_tokens([head, entry(1)].join('\n\n')) + 5;
    // Entry 3 is short and would fit, but entry 2 ended the walk.
    expect(trim_source_pack(pack, limit)).toBe([head, entry(1)].join('\n\n'));
  });

  it('keeps the head even when it alone is over the limit', () => {
    expect(trim_source_pack(pack, 1)).toBe(head);
  });

  it('keeps an entry whose number does not follow a blank line joined to the one before', () => {
    const joined = [head, `${entry(1)}\n[2] not an entry start`, entry(3)].join('\n\n');
    const limit = estimate_tokens([head, `${entry(1)}\n[2] not an entry start`].join('\n\n'));
    expect(trim_source_pack(joined, limit)).toBe([head, `${entry(1)}\n[2] not an entry start`].join('\n\n'));
  });
});
