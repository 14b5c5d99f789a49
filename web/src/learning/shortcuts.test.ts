import { describe, expect, it } from 'vitest';
import {
  APP_COMMANDS,
  binding_clashes,
  chord_from_event,
  command_for_chord,
  default_bindings,
  effective_bindings,
  filter_commands,
  format_chord,
  is_typing_target,
  key_label,
  normalise_chord,
} from './shortcuts';

const press = (key: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) => ({
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('chords', () => {
  it.each<[string, string]>([
    [' ', 'Space'],
    ['pagedown', 'PageDown'],
    ['k', 'K'],
    ['=', '='],
    ['f1', 'F1'],
    ['  ', ''],
  ])('the key %j is named %j', (key, name) => expect(key_label(key)).toBe(name));

  it.each<[string, ReturnType<typeof press>, string | null]>([
    ['Ctrl+Shift+F', press('F', { ctrlKey: true, shiftKey: true }), 'Ctrl+Shift+F'],
    ['modifiers in fixed order', press('k', { metaKey: true, altKey: true, ctrlKey: true }), 'Ctrl+Alt+Meta+K'],
    ['a lone modifier', press('Shift', { shiftKey: true }), null],
    ['AltGraph', press('AltGraph'), null],
    ['a bare key, checked later', press('r'), 'R'],
  ])('a press of %s', (_name, event, chord) => expect(chord_from_event(event)).toBe(chord));

  it.each<[string, string | null]>([
    ['control+shift+f', 'Ctrl+Shift+F'],
    ['shift + ctrl + f', 'Ctrl+Shift+F'],
    ['cmd+k', 'Meta+K'],
    ['option+r', 'Alt+R'],
    ['ctrl+a+b', null], // two keys
    ['shift', null], // no key
    ['T', null], // a bare key is not a chord
    ['F2', 'F2'],
    ['F5', null],
    ['escape', 'Escape'],
    ['ctrl+pagedown', 'Ctrl+PageDown'],
    ['', null],
  ])('the text %j normalises to %j', (text, chord) => expect(normalise_chord(text)).toBe(chord));

  it('shows a chord with spaced plus signs', () => expect(format_chord('Ctrl+Shift+F')).toBe('Ctrl + Shift + F'));

  it('chords without Ctrl or Meta are left to fields being typed in', () => {
    const area = document.createElement('textarea');
    const editable = document.createElement('div');
    editable.contentEditable = 'true';
    Object.defineProperty(editable, 'isContentEditable', { value: true });
    const rows: Array<[EventTarget | null, string, boolean]> = [
      [area, 'Alt+R', true],
      [area, 'Ctrl+K', false],
      [area, 'Meta+K', false],
      [editable, 'Alt+R', true],
      [document.createElement('button'), 'Alt+R', false],
      [null, 'Alt+R', false],
    ];
    for (const [target, chord, typing] of rows) expect(is_typing_target(target, chord)).toBe(typing);
  });
});

describe('bindings', () => {
  it('lists 25 commands whose defaults all normalise', () => {
    expect(APP_COMMANDS).toHaveLength(25);
    for (const c of APP_COMMANDS) if (c.defaultChord) expect(normalise_chord(c.defaultChord)).toBe(c.defaultChord);
  });

  it.each<[string, unknown, Record<string, string>]>([
    ['no overrides', undefined, {}],
    ['a rebound command', { 'tab.new': 'control+t' }, { 'tab.new': 'Ctrl+T' }],
    ['a cleared shortcut', { 'palette.open': '' }, { 'palette.open': '' }],
    ['a bare key keeps the default', { 'tab.new': 'T' }, {}],
    ['a value that is not text keeps the default', { 'tab.new': 5 }, {}],
    ['an array is no overrides', ['Ctrl+K'], {}],
  ])('%s', (_name, overrides, changed) => {
    expect(effective_bindings(overrides)).toEqual({ ...default_bindings(), ...changed });
  });

  it('a shared chord runs the first command in list order, and both are marked', () => {
    const bindings = effective_bindings({ 'tab.new': 'Ctrl+K' });
    expect(command_for_chord('Ctrl+K', bindings)).toBe('palette.open');
    expect(binding_clashes(bindings)).toEqual({ 'Ctrl+K': ['palette.open', 'tab.new'] });
    expect(command_for_chord('Ctrl+T', bindings)).toBeNull();
    expect(binding_clashes(default_bindings())).toEqual({});
  });

  it('a cleared shortcut never matches', () => {
    expect(command_for_chord('Ctrl+K', effective_bindings({ 'palette.open': '' }))).toBeNull();
  });
});

describe('filter_commands', () => {
  it.each<[string, string[]]>([
    // label begins with it (alphabetical), then a word begins with it
    ['zoom', ['Zoom in', 'Zoom out', 'Reset zoom']],
    // found only in the keywords
    ['pdf', ['Export this topic']],
    ['  TAB ', ['Close tab', 'New tab', 'Next tab', 'Previous tab', 'Reopen closed tab']],
    ['zzzz', []],
  ])('the query %j', (query, labels) => expect(filter_commands(query).map((c) => c.label)).toEqual(labels));

  it('an empty query lists every command in list order', () => {
    expect(filter_commands(' ').map((c) => c.id)).toEqual(APP_COMMANDS.map((c) => c.id));
  });
});
