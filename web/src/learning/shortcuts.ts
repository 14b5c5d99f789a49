/**
 * The learning window's command list and its keyboard chords: how a chord is read from a key
 * press or from stored text, shown, and matched against the bindings in force (the defaults
 * with the learner's overrides), and how the command palette filters the list.
 */
import { Cell } from '../model/settings_store';

/** The page event that carries a command id the frame leaves to the views (detail: the id). */
export const APP_COMMAND_EVENT = 'tessellon-command';

export type CommandGroup = 'Navigate' | 'View' | 'Reading' | 'Lesson' | 'Course';

export interface AppCommand {
  id: string;
  label: string;
  group: CommandGroup;
  /** A chord, or empty text for none. */
  defaultChord: string;
  keywords?: string;
}

/** The list in its fixed order: the palette's order, the shortcut table's and the clash order. */
export const APP_COMMANDS: readonly AppCommand[] = [
  { id: 'palette.open', label: 'Command palette', group: 'Navigate', defaultChord: 'Ctrl+K', keywords: 'actions run' },
  { id: 'search.global', label: 'Search all courses and chats', group: 'Navigate', defaultChord: 'Ctrl+Shift+F', keywords: 'find grep' },
  { id: 'tab.new', label: 'New tab', group: 'Navigate', defaultChord: 'Ctrl+T' },
  { id: 'tab.close', label: 'Close tab', group: 'Navigate', defaultChord: 'Ctrl+W' },
  { id: 'tab.reopen', label: 'Reopen closed tab', group: 'Navigate', defaultChord: 'Ctrl+Shift+T', keywords: 'undo restore' },
  { id: 'tab.next', label: 'Next tab', group: 'Navigate', defaultChord: 'Ctrl+PageDown' },
  { id: 'tab.prev', label: 'Previous tab', group: 'Navigate', defaultChord: 'Ctrl+PageUp' },
  { id: 'view.focusMode', label: 'Focus mode', group: 'View', defaultChord: 'Ctrl+Shift+D', keywords: 'distraction free hide chrome' },
  { id: 'view.zoomIn', label: 'Zoom in', group: 'View', defaultChord: 'Ctrl+=' },
  { id: 'view.zoomOut', label: 'Zoom out', group: 'View', defaultChord: 'Ctrl+-' },
  { id: 'view.zoomReset', label: 'Reset zoom', group: 'View', defaultChord: 'Ctrl+0' },
  { id: 'view.sidebarPin', label: 'Keep the sidebar open', group: 'View', defaultChord: 'Ctrl+B', keywords: 'pin toggle library' },
  { id: 'view.settings', label: 'Settings', group: 'View', defaultChord: 'Ctrl+,' },
  { id: 'view.surfaceEditor', label: 'Edit surfaces', group: 'View', defaultChord: '', keywords: 'wallpaper theme regions' },
  { id: 'view.workspace', label: 'Open the code workspace', group: 'View', defaultChord: '', keywords: 'ide files terminal developer cursor' },
  { id: 'view.study', label: 'Open the Study', group: 'View', defaultChord: '', keywords: 'write essay document notes word paper coursework' },
  { id: 'reading.wider', label: 'Wider reading column', group: 'Reading', defaultChord: '' },
  { id: 'reading.narrower', label: 'Narrower reading column', group: 'Reading', defaultChord: '' },
  { id: 'reading.dyslexic', label: 'Dyslexia-friendly typeface', group: 'Reading', defaultChord: '', keywords: 'font face legible' },
  { id: 'lesson.readAloud', label: 'Read this lesson aloud', group: 'Lesson', defaultChord: 'Ctrl+Shift+S', keywords: 'speech tts speak' },
  { id: 'lesson.highlight', label: 'Highlight selected text', group: 'Lesson', defaultChord: 'Ctrl+Shift+H', keywords: 'annotate note mark' },
  { id: 'lesson.export', label: 'Export this topic', group: 'Lesson', defaultChord: 'Ctrl+E', keywords: 'save pdf docx share' },
  { id: 'course.newTopic', label: 'Learn a new topic', group: 'Course', defaultChord: 'Ctrl+N' },
  { id: 'course.review', label: 'Review questions you missed', group: 'Course', defaultChord: '', keywords: 'spaced repetition quiz' },
  { id: 'course.progress', label: 'Progress across every course', group: 'Course', defaultChord: '', keywords: 'stats finished unfinished' },
];

/** Command id to chord; empty text when the command has no shortcut. */
export type Bindings = Record<string, string>;

const KEY_NAMES: Record<string, string> = {
  ' ': 'Space',
  escape: 'Escape',
  arrowup: 'ArrowUp',
  arrowdown: 'ArrowDown',
  arrowleft: 'ArrowLeft',
  arrowright: 'ArrowRight',
  enter: 'Enter',
  backspace: 'Backspace',
  delete: 'Delete',
  tab: 'Tab',
  home: 'Home',
  end: 'End',
  pageup: 'PageUp',
  pagedown: 'PageDown',
};

const PURE_MODIFIERS = new Set(['Control', 'Ctrl', 'Alt', 'AltGraph', 'Shift', 'Meta', 'OS']);
const MODIFIER_ORDER = ['Ctrl', 'Alt', 'Shift', 'Meta'] as const;
type Modifier = (typeof MODIFIER_ORDER)[number];
const MODIFIER_ALIASES: Record<string, Modifier> = {
  ctrl: 'Ctrl',
  control: 'Ctrl',
  alt: 'Alt',
  option: 'Alt',
  shift: 'Shift',
  meta: 'Meta',
  cmd: 'Meta',
  command: 'Meta',
  win: 'Meta',
};
/** The keys that make a chord on their own. */
const BARE_KEYS = new Set(['Escape', 'F1', 'F2', 'F3', 'F4']);

/** A key value to its name in a chord; "" when it has none. */
export function key_label(key: string): string {
  if (key === ' ') return 'Space';
  const trimmed = key.trim();
  if (trimmed === '') return '';
  const named = KEY_NAMES[trimmed.toLowerCase()];
  if (named) return named;
  if ([...trimmed].length === 1) return trimmed.toUpperCase();
  return trimmed[0]!.toUpperCase() + trimmed.slice(1);
}

export interface ChordEvent {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/** The chord a key press makes, or null for a lone modifier or a key without a name. */
export function chord_from_event(event: ChordEvent): string | null {
  if (PURE_MODIFIERS.has(event.key)) return null;
  const key = key_label(event.key);
  if (key === '') return null;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (event.metaKey) parts.push('Meta');
  parts.push(key);
  return parts.join('+');
}

/** A chord text in its normal form, or null when it is not a chord. */
export function normalise_chord(text: string): string | null {
  const parts = text
    .split('+')
    .map((p) => p.trim())
    .filter((p) => p !== '');
  if (parts.length === 0) return null;
  const modifiers = new Set<Modifier>();
  let key: string | null = null;
  for (const part of parts) {
    const modifier = MODIFIER_ALIASES[part.toLowerCase()];
    if (modifier) {
      modifiers.add(modifier);
      continue;
    }
    if (key !== null) return null;
    key = key_label(part);
  }
  if (key === null || key === '') return null;
  if (modifiers.size === 0 && !BARE_KEYS.has(key)) return null;
  return [...MODIFIER_ORDER.filter((m) => modifiers.has(m)), key].join('+');
}

/** `Ctrl+Shift+F` shows as "Ctrl + Shift + F". */
export function format_chord(chord: string): string {
  return chord.split('+').join(' + ');
}

/** Whether a press is left to the field being typed in: chords without Ctrl or Meta are. */
export function is_typing_target(target: EventTarget | null, chord: string): boolean {
  if (chord.startsWith('Ctrl+') || chord.startsWith('Meta+')) return false;
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT';
}

export function default_bindings(): Bindings {
  return Object.fromEntries(APP_COMMANDS.map((c) => [c.id, c.defaultChord]));
}

/** The defaults with the learner's overrides: empty text removes a shortcut, a chord replaces it. */
export function effective_bindings(overrides: unknown): Bindings {
  const bindings = default_bindings();
  if (typeof overrides !== 'object' || overrides === null || Array.isArray(overrides)) return bindings;
  const own = overrides as Record<string, unknown>;
  for (const command of APP_COMMANDS) {
    const value = own[command.id];
    if (typeof value !== 'string') continue;
    if (value === '') {
      bindings[command.id] = '';
      continue;
    }
    const chord = normalise_chord(value);
    if (chord !== null) bindings[command.id] = chord;
  }
  return bindings;
}

/** The first command in list order bound to the chord. */
export function command_for_chord(chord: string, bindings: Bindings): string | null {
  for (const command of APP_COMMANDS) {
    const bound = bindings[command.id];
    if (bound && bound === chord) return command.id;
  }
  return null;
}

/** Each chord bound to more than one command, with those commands in list order. */
export function binding_clashes(bindings: Bindings): Record<string, string[]> {
  const users: Record<string, string[]> = {};
  for (const command of APP_COMMANDS) {
    const chord = bindings[command.id];
    if (chord) (users[chord] ??= []).push(command.id);
  }
  return Object.fromEntries(Object.entries(users).filter(([, ids]) => ids.length > 1));
}

/** The commands the palette shows for a query, best first. */
export function filter_commands(query: string, commands: readonly AppCommand[] = APP_COMMANDS): AppCommand[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...commands];
  const scored: Array<{ command: AppCommand; score: number }> = [];
  for (const command of commands) {
    const title = command.label.toLowerCase();
    const search = `${title} ${command.group.toLowerCase()} ${command.keywords ?? ''}`;
    const score = title.startsWith(q) ? 3 : title.split(/\s+/).some((w) => w.startsWith(q)) ? 2 : search.includes(q) ? 1 : 0;
    if (score > 0) scored.push({ command, score });
  }
  scored.sort((a, b) => b.score - a.score || a.command.label.localeCompare(b.command.label));
  return scored.map((s) => s.command);
}

/** The id of the shortcut table row capturing a chord; while set, no key press runs a command. */
export const capturing_row = new Cell<string | null>(null);
