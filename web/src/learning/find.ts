/**
 * Find in tab: the matches in the shown content and in the composer's text, painted with the
 * named custom highlights so the page's elements never change.
 */
import { find_text_matches } from '../text/text_matches';

export { find_text_matches };

export type FindMatch = { kind: 'dom'; range: Range } | { kind: 'draft'; start: number; end: number };

export const FIND_HIGHLIGHT = 'app-find';
export const FIND_HIGHLIGHT_CURRENT = 'app-find-current';
// A text area's text node is its first value, not what it shows: the composer is searched
// through its live text instead.
const SKIPPED = '.find-bar, script, style, noscript, textarea';

/** Every match under the root, in document order; a match never spans two text nodes. */
export function find_dom_matches(root: Element, query: string): FindMatch[] {
  const album_open = root.querySelector('.album-viewer') !== null;
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const out: FindMatch[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    const text = node.nodeValue ?? '';
    if (!parent || text === '' || parent.closest(SKIPPED)) continue;
    // With an album item open only that item is searched, not the album page behind it.
    if (album_open && parent.closest('.playlist-stage') && !parent.closest('.album-viewer')) continue;
    for (const { start, end } of find_text_matches(text, query)) {
      const range = root.ownerDocument.createRange();
      range.setStart(node, start);
      range.setEnd(node, end);
      out.push({ kind: 'dom', range });
    }
  }
  return out;
}

interface HighlightRegistry {
  set(name: string, value: unknown): void;
  delete(name: string): void;
}

function registry(): { highlights: HighlightRegistry; make: (ranges: Range[]) => unknown } | null {
  const css = (globalThis as { CSS?: { highlights?: HighlightRegistry } }).CSS;
  const Highlight = (globalThis as { Highlight?: new (...ranges: Range[]) => unknown }).Highlight;
  if (!css?.highlights || !Highlight) return null;
  return { highlights: css.highlights, make: (ranges) => new Highlight(...ranges) };
}

export function clear_find_highlights(): void {
  const reg = registry();
  reg?.highlights.delete(FIND_HIGHLIGHT);
  reg?.highlights.delete(FIND_HIGHLIGHT_CURRENT);
}

/** Paints every page match but the current one, and the current one when it is in the page. */
export function paint_find_highlights(matches: readonly FindMatch[], current: number): void {
  clear_find_highlights();
  const reg = registry();
  if (!reg) return;
  const others: Range[] = [];
  matches.forEach((m, i) => {
    if (m.kind === 'dom' && i !== current) others.push(m.range);
  });
  if (others.length > 0) reg.highlights.set(FIND_HIGHLIGHT, reg.make(others));
  const selected = matches[current];
  if (selected?.kind === 'dom') reg.highlights.set(FIND_HIGHLIGHT_CURRENT, reg.make([selected.range]));
}

export function scroll_to_match(match: FindMatch, draft: { current: HTMLElement | null }): void {
  if (match.kind === 'draft') {
    draft.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
    return;
  }
  const node = match.range.startContainer;
  const element = node instanceof Element ? node : node.parentElement;
  element?.scrollIntoView?.({ block: 'center', inline: 'nearest' });
}
