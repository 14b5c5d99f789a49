import { useLayoutEffect, useSyncExternalStore } from 'react';
import { Cell } from '../model/settings_store';
import { read_window_scoped, write_window_scoped } from '../model/window_mode';

/** The theme choices in the order the settings views list them. */
export const THEMES = [
  { id: 'system', label: 'System setting' },
  { id: 'light', label: 'Light' },
  { id: 'dark', label: 'Dark' },
  { id: 'blue', label: 'Blue' },
  { id: 'grey', label: 'Grey' },
  { id: 'oled', label: 'OLED black' },
  { id: 'paper', label: 'Paper' },
] as const;

export type ThemeId = (typeof THEMES)[number]['id'];

export const THEME_KEY = 'quillmoor-theme';

export function is_theme_id(value: unknown): value is ThemeId {
  return THEMES.some((theme) => theme.id === value);
}

/** The window's stored theme (its own key, then the learning app's); "system" when unknown. */
export function read_theme(): ThemeId {
  const stored = read_window_scoped(THEME_KEY);
  return is_theme_id(stored) ? stored : 'system';
}

/** Stores the bare id under the window's own key. */
export function save_theme(theme: ThemeId): void {
  write_window_scoped(THEME_KEY, theme);
}

/** The style sheet picks the palette from this attribute of the document element. */
export function apply_theme(theme: ThemeId): void {
  document.documentElement.setAttribute('data-theme', theme);
}

let theme_cell: Cell<ThemeId> | null = null;

function cell(): Cell<ThemeId> {
  theme_cell ??= new Cell<ThemeId>(read_theme());
  return theme_cell;
}

/** Applies a chosen theme to this window and remembers it for the window's kind. */
export function choose_theme(theme: ThemeId): void {
  apply_theme(theme);
  save_theme(theme);
  cell().publish(theme);
}

/** The window's theme; the root that calls it puts the stored theme on the document at once. */
export function use_window_theme(): ThemeId {
  const current = useSyncExternalStore(
    (notify) => cell().subscribe(notify),
    () => cell().get(),
  );
  useLayoutEffect(() => {
    apply_theme(current);
  }, [current]);
  return current;
}

/** Forgets the page's theme state (tests load several "windows" in one page). */
export function reset_theme_for_tests(): void {
  theme_cell = null;
}

// The names the learning window's appearance code uses for the same two operations.
export const read_theme_choice = read_theme;
export const store_theme_choice = save_theme;
