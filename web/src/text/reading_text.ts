// A lesson or chat message as the learner reads it on screen, as plain text: the study block,
// reasoning and side blocks gone, and Markdown's marks (emphasis, headings, list and quote
// markers, link targets, code fences, table rules) taken off. For texts shown in one line, such
// as the search palette's excerpts, where "**bold**" or a study block's JSON would be noise.

import { strip_memory_blocks, strip_tool_calls } from './side_blocks';
import { strip_study_block } from './study_block';
import { strip_think } from './lesson_text';

const LINE_RULES: ReadonlyArray<[RegExp, string]> = [
  [/^\s*(?:```|~~~).*$/gm, ''], // code fences (the code itself stays)
  [/^\s*\|?\s*:?-{3,}:?\s*(?:\|\s*:?-{3,}:?\s*)*\|?\s*$/gm, ''], // a table's rule under its header
  [/^\s{0,3}#{1,6}\s+/gm, ''], // headings
  [/^\s*(?:>\s?)+/gm, ''], // quotes
  [/^\s*(?:[-*+]|\d{1,9}[.)])\s+(?:\[[ xX]\]\s+)?/gm, ''], // list items and task boxes
  [/^\s*(?:[-*_]\s*){3,}$/gm, ''], // rules
];

const INLINE_RULES: ReadonlyArray<[RegExp, string]> = [
  [/!\[([^\]]*)\]\([^)]*\)/g, '$1'], // pictures: their description
  [/\[([^\]]+)\]\([^)]*\)/g, '$1'], // links: their text
  [/<\/?[a-z][^>]*>/gi, ''], // HTML tags
  [/(\*\*|__)(?=\S)([\s\S]*?\S)\1/g, '$2'], // strong
  [/~~(?=\S)([\s\S]*?\S)~~/g, '$1'], // struck out
  [/(^|[^\w*])\*(?=\S)([^*\n]*?\S)\*(?!\w)/g, '$1$2'], // emphasis with stars
  [/(^|[^\w])_(?=\S)([^_\n]*?\S)_(?!\w)/g, '$1$2'], // emphasis with underscores, not inside a word
  [/`+([^`\n]+?)`+/g, '$1'], // inline code
  [/[ \t]*\|[ \t]*/g, ' '], // table cells
  [/^[ \t]+|[ \t]+$/gm, ''],
];

export function reading_text(markdown: string): string {
  let text = strip_study_block(strip_memory_blocks(strip_tool_calls(strip_think(markdown))));
  for (const [pattern, replacement] of LINE_RULES) text = text.replace(pattern, replacement);
  for (const [pattern, replacement] of INLINE_RULES) text = text.replace(pattern, replacement);
  return text.trim();
}
