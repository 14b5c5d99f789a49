/**
 * The palette dialog: in command mode it runs any command of the command list, in search mode
 * it searches every course module and general chat and opens the chosen one.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import type { Course, GeneralChat } from '../model/workspace';
import { search_library, type SearchHit } from './search';
import { filter_commands, format_chord, type AppCommand, type Bindings } from './shortcuts';
import { use_trap_focus } from './trap_focus';

export type PaletteMode = 'commands' | 'search';

export interface SearchPaletteProps {
  mode: PaletteMode;
  bindings: Bindings;
  courses: readonly Course[];
  chats: readonly GeneralChat[];
  onRun(id: string): void;
  onOpenHit(hit: SearchHit): void;
  onClose(): void;
}

function Excerpt({ hit }: { hit: SearchHit }) {
  const [start, end] = hit.range;
  if (end <= start) return <span className="palette-excerpt">{hit.excerpt}</span>;
  return (
    <span className="palette-excerpt">
      {hit.excerpt.slice(0, start)}
      <mark>{hit.excerpt.slice(start, end)}</mark>
      {hit.excerpt.slice(end)}
    </span>
  );
}

/** Commands that open the palette in a mode: picked from the palette, it stays open in that mode. */
const PALETTE_COMMANDS: ReadonlySet<string> = new Set(['palette.open', 'search.global']);

export function SearchPalette({ mode, bindings, courses, chats, onRun, onOpenHit, onClose }: SearchPaletteProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const list = useRef<HTMLUListElement | null>(null);
  const [query, set_query] = useState('');
  const [active, set_active] = useState(0);
  use_trap_focus(box, true);

  const commands: AppCommand[] = useMemo(() => (mode === 'commands' ? filter_commands(query) : []), [mode, query]);
  const hits: SearchHit[] = useMemo(() => (mode === 'search' ? search_library(query, courses, chats) : []), [mode, query, courses, chats]);
  const count = mode === 'commands' ? commands.length : hits.length;

  useEffect(() => set_active(0), [query, mode]);
  useEffect(() => {
    list.current?.querySelector(`#palette-row-${active}`)?.scrollIntoView?.({ block: 'nearest' });
  }, [active]);

  const pick = (index: number): void => {
    if (mode === 'commands') {
      const command = commands[index];
      if (command) onRun(command.id);
      // These switch the palette itself to their mode; closing it after would undo them.
      if (command && PALETTE_COMMANDS.has(command.id)) return;
    } else {
      const hit = hits[index];
      if (hit) onOpenHit(hit);
    }
    onClose();
  };

  const on_key = (event: React.KeyboardEvent): void => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      set_active((i) => (count === 0 ? 0 : (i + step + count) % count));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      pick(active);
    }
  };

  const name = mode === 'commands' ? 'Command palette' : 'Search courses and chats';
  const input_name = mode === 'commands' ? 'Run a command' : 'Search every course and chat';
  const empty =
    mode === 'search' && query.trim().length < 2 ? 'Type at least two letters.' : `Nothing matches “${query.trim()}”.`;

  return (
    <div className="palette-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} className="palette" role="dialog" aria-modal="true" aria-label={name} tabIndex={-1} onKeyDown={on_key}>
        <input
          className="app-input palette-input"
          autoFocus
          role="combobox"
          aria-expanded={count > 0}
          aria-controls="palette-list"
          aria-autocomplete="list"
          aria-activedescendant={count > 0 ? `palette-row-${active}` : undefined}
          aria-label={input_name}
          placeholder={mode === 'commands' ? 'Run a command…' : 'Search every course and chat…'}
          value={query}
          onChange={(e) => set_query(e.target.value)}
        />
        <ul ref={list} id="palette-list" className="palette-list" role="listbox" aria-label={name}>
          {mode === 'commands'
            ? commands.map((command, i) => (
                <li
                  key={command.id}
                  id={`palette-row-${i}`}
                  role="option"
                  aria-selected={i === active}
                  className={i === active ? 'palette-row is-active' : 'palette-row'}
                  data-command={command.id}
                  onMouseMove={() => set_active(i)}
                  onClick={() => pick(i)}
                >
                  <span className="palette-label">{command.label}</span>
                  <span className="palette-group">{command.group}</span>
                  {bindings[command.id] ? <kbd className="palette-chord">{format_chord(bindings[command.id]!)}</kbd> : null}
                </li>
              ))
            : hits.map((hit, i) => (
                <li
                  key={`${hit.kind}-${hit.courseId ?? ''}-${hit.moduleNumber ?? ''}-${hit.chatId ?? ''}`}
                  id={`palette-row-${i}`}
                  role="option"
                  aria-selected={i === active}
                  className={i === active ? 'palette-row is-active' : 'palette-row'}
                  onMouseMove={() => set_active(i)}
                  onClick={() => pick(i)}
                >
                  <span className="palette-label">{hit.title}</span>
                  <span className="palette-group">{hit.context}</span>
                  <Excerpt hit={hit} />
                </li>
              ))}
        </ul>
        {count === 0 && <p className="palette-empty">{empty}</p>}
        <p className="palette-footer">
          <kbd>↑</kbd>
          <kbd>↓</kbd> to move · <kbd>Enter</kbd> to open · <kbd>Esc</kbd> to close
        </p>
      </div>
    </div>
  );
}
