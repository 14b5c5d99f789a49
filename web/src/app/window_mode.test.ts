import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { read_theme, save_theme } from './theme';
import { current_window_id, current_window_mode, read_window_scoped, window_scoped_key, type WindowMode } from '../model/window_mode';
import { set_address } from './testing/fake_bridge';

beforeEach(() => localStorage.clear());
afterEach(() => set_address('/'));

describe('window mode and id from the start address', () => {
  it.each<[string, WindowMode, string]>([
    ['/index.html', 'main', 'main'],
    ['/index.html?mode=workspace&root=C%3A%5Cproj', 'workspace', 'main'],
    ['/index.html?mode=study&doc=a.tesdoc', 'study', 'main'],
    ['/index.html?mode=settings', 'main', 'main'],
    ['/index.html?mode=STUDY', 'main', 'main'],
    ['/index.html?window=win-42', 'main', 'win-42'],
    ['/index.html?window=', 'main', 'main'],
  ])('%s is mode %s, window %s', (address, mode, id) => {
    set_address(address);
    expect(current_window_mode()).toBe(mode);
    expect(current_window_id()).toBe(id);
  });
});

describe('window-scoped keys', () => {
  it.each<[WindowMode, string]>([
    ['main', 'quillmoor-theme'],
    ['workspace', 'quillmoor-theme::workspace'],
    ['study', 'quillmoor-theme::study'],
  ])('the %s window stores under %s', (mode, key) => {
    expect(window_scoped_key('quillmoor-theme', mode)).toBe(key);
  });

  it.each<[string, WindowMode, Record<string, string>, string | null]>([
    ['own key wins', 'study', { k: 'main value', 'k::study': 'own value' }, 'own value'],
    ['falls back to the learning app', 'study', { k: 'main value' }, 'main value'],
    ['an empty own value holds nothing', 'workspace', { k: 'main value', 'k::workspace': '' }, 'main value'],
    ['never reads another window kind', 'workspace', { 'k::study': 'study value' }, null],
    ['the main window never reads a suffixed key', 'main', { 'k::study': 'study value' }, null],
    ['nothing stored', 'study', {}, null],
  ])('%s', (_name, mode, stored, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(read_window_scoped('k', undefined, mode)).toBe(expected);
  });
});

describe('theme', () => {
  it.each<[string, string, Record<string, string>, string]>([
    ['nothing stored reads as system', '/', {}, 'system'],
    ['a known id', '/', { 'quillmoor-theme': 'paper' }, 'paper'],
    ['an unknown id reads as system', '/', { 'quillmoor-theme': 'purple' }, 'system'],
    ['a JSON-quoted id is not an id', '/', { 'quillmoor-theme': '"dark"' }, 'system'],
    ['the study window shows the learning app theme before its own', '/?mode=study', { 'quillmoor-theme': 'dark' }, 'dark'],
    ['then its own', '/?mode=study', { 'quillmoor-theme': 'dark', 'quillmoor-theme::study': 'oled' }, 'oled'],
    ['an unknown own id does not fall back', '/?mode=study', { 'quillmoor-theme': 'dark', 'quillmoor-theme::study': 'x' }, 'system'],
    ['a pop-out window shares the plain key', '/?window=win-1', { 'quillmoor-theme': 'blue' }, 'blue'],
  ])('%s', (_name, address, stored, expected) => {
    set_address(address);
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(read_theme()).toBe(expected);
  });

  it('a secondary window saves under its own key and leaves the learning app theme alone', () => {
    localStorage.setItem('quillmoor-theme', 'light');
    set_address('/?mode=workspace');
    save_theme('grey');
    expect(localStorage.getItem('quillmoor-theme::workspace')).toBe('grey');
    expect(localStorage.getItem('quillmoor-theme')).toBe('light');
  });
});
