/**
 * "Find in this tab": searches the shown content and the composer's text, steps through the
 * matches with the usual keys and searches again as the content or the composer text changes.
 */
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { clear_find_highlights, find_dom_matches, find_text_matches, paint_find_highlights, scroll_to_match, type FindMatch } from './find';
import { icon_frame } from './icon_frame';

export interface FindBarProps {
  rootRef: RefObject<HTMLElement | null>;
  draftRef: RefObject<HTMLElement | null>;
  draft: string;
  /** Changes whenever the shown content changes. */
  contentKey: string;
}

const SEARCH_DELAY_MS = 30;
const CONTENT_DELAY_MS = 180;
const SELECTION_LIMIT = 80;
const DRAFT_HIT = 'find-draft-hit';
const DRAFT_CURRENT = 'find-draft-current';

export function FindBar({ rootRef, draftRef, draft, contentKey }: FindBarProps) {
  const [open, set_open] = useState(false);
  const [query, set_query] = useState('');
  const [index, set_index] = useState(0);
  const [matches, set_matches] = useState<FindMatch[]>([]);
  const input = useRef<HTMLInputElement | null>(null);
  // What the key listener and the timers read, updated at once so they never act on stale values.
  const live = useRef({ open, query, index, matches, draft });
  live.current.open = open;
  live.current.query = query;
  live.current.draft = draft;

  const mark_draft = useCallback(
    (hit: boolean, current: boolean) => {
      draftRef.current?.classList.toggle(DRAFT_HIT, hit);
      draftRef.current?.classList.toggle(DRAFT_CURRENT, current);
    },
    [draftRef],
  );

  const select = useCallback(
    (i: number, scroll = true) => {
      const all = live.current.matches;
      if (all.length === 0) return;
      const at = ((i % all.length) + all.length) % all.length;
      live.current.index = at;
      set_index(at);
      paint_find_highlights(all, at);
      const match = all[at]!;
      if (scroll) scroll_to_match(match, draftRef);
      mark_draft(all.some((m) => m.kind === 'draft'), match.kind === 'draft');
    },
    [draftRef, mark_draft],
  );

  const search = useCallback(
    (scroll: boolean) => {
      const q = live.current.query.trim();
      const root = rootRef.current;
      if (!live.current.open || q === '' || !root) {
        live.current.matches = [];
        set_matches([]);
        clear_find_highlights();
        mark_draft(false, false);
        return;
      }
      const found: FindMatch[] = [
        ...find_dom_matches(root, q),
        ...find_text_matches(live.current.draft, q).map((r): FindMatch => ({ kind: 'draft', ...r })),
      ];
      live.current.matches = found;
      set_matches(found);
      const draft_hit = found.some((m) => m.kind === 'draft');
      if (found.length === 0) {
        clear_find_highlights();
        mark_draft(draft_hit, false);
        return;
      }
      mark_draft(draft_hit, false);
      select(Math.min(live.current.index, found.length - 1), scroll);
    },
    [rootRef, mark_draft, select],
  );

  const focus_input = (): void => {
    input.current?.focus();
    input.current?.select();
  };

  const close = useCallback(() => {
    live.current.open = false;
    set_open(false);
    clear_find_highlights();
    mark_draft(false, false);
  }, [mark_draft]);

  const open_bar = useCallback(() => {
    const selected = window.getSelection()?.toString().trim() ?? '';
    if (selected !== '' && selected.length < SELECTION_LIMIT) {
      live.current.query = selected;
      set_query(selected);
    }
    live.current.open = true;
    set_open(true);
    setTimeout(focus_input, 0);
  }, []);

  // Keys, for the view's whole life.
  useEffect(() => {
    const on_key = (event: KeyboardEvent): void => {
      const now = live.current;
      const mod = event.ctrlKey || event.metaKey;
      const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
      if (event.key === 'Escape' && now.open) {
        event.preventDefault();
        event.stopPropagation();
        close();
      } else if (mod && !event.altKey && key === 'f') {
        event.preventDefault();
        if (now.open) focus_input();
        else open_bar();
      } else if (now.open && ((key === 'F3' && !event.shiftKey) || (mod && key === 'g' && !event.shiftKey && !event.altKey))) {
        event.preventDefault();
        select(now.index + 1);
      } else if (now.open && ((key === 'F3' && event.shiftKey) || (mod && key === 'g' && event.shiftKey && !event.altKey))) {
        event.preventDefault();
        select(now.index - 1);
      }
    };
    document.addEventListener('keydown', on_key, true);
    return () => {
      document.removeEventListener('keydown', on_key, true);
      clear_find_highlights();
    };
  }, [close, open_bar, select]);

  // Opening or a new query: search and scroll to the current match.
  useEffect(() => {
    if (!open) return;
    const timer = setTimeout(() => search(true), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [open, query, search]);

  // New content or composer text: search again, keeping the learner where they are.
  useEffect(() => {
    if (!live.current.open) return;
    const timer = setTimeout(() => search(false), CONTENT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [draft, contentKey, search]);

  if (!open) return null;
  const trimmed = query.trim();
  const count = trimmed === '' ? '' : matches.length > 0 ? `${index + 1} of ${matches.length}` : 'No matches';
  const none = matches.length === 0;
  return (
    <div className="find-bar" role="search">
      <input
        ref={input}
        className="app-input find-bar-input"
        placeholder="Find in this tab"
        aria-label="Find in this tab"
        value={query}
        onChange={(e) => {
          live.current.query = e.target.value;
          live.current.index = 0;
          set_query(e.target.value);
          set_index(0);
        }}
        onKeyDown={(e) => {
          if (e.key !== 'Enter') return;
          e.preventDefault();
          select(live.current.index + (e.shiftKey ? -1 : 1));
        }}
      />
      <span className="find-bar-count" aria-live="polite">
        {count}
      </span>
      <button type="button" className="find-bar-btn" aria-label="Previous match" disabled={none} onClick={() => select(live.current.index - 1)}>
        {icon_frame(16, undefined, <path d="M6 15l6-6 6 6" />)}
      </button>
      <button type="button" className="find-bar-btn" aria-label="Next match" disabled={none} onClick={() => select(live.current.index + 1)}>
        {icon_frame(16, undefined, <path d="M6 9l6 6 6-6" />)}
      </button>
      <button type="button" className="find-bar-btn" aria-label="Close find" onClick={close}>
        {icon_frame(16, undefined, <path d="M6 6l12 12M18 6L6 18" />)}
      </button>
    </div>
  );
}
