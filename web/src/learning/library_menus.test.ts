import { describe, expect, it } from 'vitest';
import { album_menu_position, ask_about_text, LIBRARY_MENU, menu_position, recycle_menu_position, SELECTION_MENU, selection_menu_text } from './library_menus';
import { viewer_shows } from './LibraryMenus';
import type { LibraryRef } from '../model/workspace';

const win = { width: 1280, height: 900 };

describe('where the menus open', () => {
  it.each([
    ['library menu, room to spare', LIBRARY_MENU, { x: 100, y: 120 }, { x: 102, y: 122 }],
    // Bottom-right corner: 240 + 8 from the right, 280 + 8 from the bottom.
    ['library menu, bottom-right corner', LIBRARY_MENU, { x: 1279, y: 899 }, { x: 1280 - 248, y: 900 - 288 }],
    ['library menu, top-left corner', LIBRARY_MENU, { x: -5, y: 0 }, { x: 8, y: 8 }],
    ['selection menu, bottom-right corner', SELECTION_MENU, { x: 1279, y: 899 }, { x: 1280 - 168, y: 900 - 64 }],
  ])('%s', (_name, menu, pointer, expected) => {
    expect(menu_position(pointer, menu, win)).toEqual(expected);
  });

  it('moves the album menu just enough to fit', () => {
    expect(album_menu_position({ x: 1279, y: 899 }, win)).toEqual({ x: 1080, y: 740 });
    expect(album_menu_position({ x: 10, y: 10 }, win)).toEqual({ x: 12, y: 12 });
  });

  it.each([
    ['at the pointer', { pointer: { x: 300, y: 200 } }, { x: 302, y: 202 }],
    ['under the button, 176 px left of its right edge', { anchor: { right: 900, bottom: 400 } }, { x: 724, y: 404 }],
    ['kept 184 px from the right and 100 px from the bottom', { anchor: { right: 1300, bottom: 880 } }, { x: 1096, y: 800 }],
    ['kept 8 px from the top and left', { anchor: { right: 100, bottom: -20 } }, { x: 8, y: 8 }],
  ])('the recycle menu %s', (_name, from, expected) => {
    expect(recycle_menu_position(from, win)).toEqual(expected);
  });
});

describe('the selection menu text', () => {
  it.each([
    ['the selection when there is one', '  moon  ', 'The moon pulls.', 'moon'],
    ['the whole message without a selection', '   ', ' The moon pulls. ', 'The moon pulls.'],
    ['nothing when both are blank', '', '  ', ''],
  ])('offers %s', (_name, selection, message, expected) => {
    expect(selection_menu_text(selection, message)).toBe(expected);
  });

  it('asks about the text in straight double quotes after a blank line', () => {
    expect(ask_about_text('tidal bulge')).toBe('What does this mean?\n\n"tidal bulge"');
  });
});

describe('which viewer items go with a binned reference', () => {
  const C = (courseId: string): LibraryRef => ({ kind: 'course', courseId });
  const M = (courseId: string, moduleNumber: number): LibraryRef => ({ kind: 'module', courseId, moduleNumber });
  const G = (chatId: string): LibraryRef => ({ kind: 'chat', chatId });
  it.each<[string, LibraryRef, LibraryRef, boolean]>([
    ['the same chat', G('x'), G('x'), true],
    ['another chat', G('x'), G('y'), false],
    ['a module of a binned course', M('a', 2), C('a'), true],
    ['a course item when one of its modules is binned', C('a'), M('a', 2), true],
    ['another module of the course', M('a', 1), M('a', 2), false],
    ['a module of another course', M('b', 2), M('a', 2), false],
  ])('%s', (_name, viewer, binned, expected) => {
    expect(viewer_shows(viewer, binned)).toBe(expected);
  });
});
