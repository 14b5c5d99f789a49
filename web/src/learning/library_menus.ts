// Where the library's menus open and what they hold: the library/selection menu, the album menu
// and the recycle-bin menu, each kept inside the window.

import type { LibraryRef } from '../model/workspace';

export const MENU_EDGE_PX = 8;
export const LIBRARY_MENU = { width: 240, height: 280 } as const;
export const SELECTION_MENU = { width: 160, height: 56 } as const;
export const ALBUM_MENU = { width: 200, height: 160 } as const;
/** The recycle menu keeps this far from the right and bottom edges. */
export const RECYCLE_MENU = { right: 184, bottom: 100, anchor_left: 176, anchor_below: 4 } as const;
/** The library menu closes this long after the pointer, having entered it, leaves it. */
export const MENU_LEAVE_MS = 280;

export interface WindowSize {
  width: number;
  height: number;
}
export interface Point {
  x: number;
  y: number;
}

/** The library and selection menus: 2 px right of and below the pointer, whole and 8 px inside the window. */
export function menu_position(pointer: Point, menu: { width: number; height: number }, win: WindowSize): Point {
  return {
    x: Math.max(MENU_EDGE_PX, Math.min(pointer.x + 2, win.width - menu.width - MENU_EDGE_PX)),
    y: Math.max(MENU_EDGE_PX, Math.min(pointer.y + 2, win.height - menu.height - MENU_EDGE_PX)),
  };
}

/** The album menu: 2 px right of and below the pointer, moved just enough to fit. */
export function album_menu_position(pointer: Point, win: WindowSize): Point {
  return { x: Math.min(pointer.x + 2, win.width - ALBUM_MENU.width), y: Math.min(pointer.y + 2, win.height - ALBUM_MENU.height) };
}

/** The recycle menu: at the pointer, or under its menu button's right end when anchored. */
export function recycle_menu_position(from: { pointer: Point } | { anchor: { right: number; bottom: number } }, win: WindowSize): Point {
  const at =
    'anchor' in from
      ? { x: from.anchor.right - RECYCLE_MENU.anchor_left, y: from.anchor.bottom + RECYCLE_MENU.anchor_below }
      : { x: from.pointer.x + 2, y: from.pointer.y + 2 };
  return {
    x: Math.min(Math.max(at.x, MENU_EDGE_PX), win.width - RECYCLE_MENU.right),
    y: Math.min(Math.max(at.y, MENU_EDGE_PX), win.height - RECYCLE_MENU.bottom),
  };
}

export type ItemMenu =
  | { mode: 'library'; x: number; y: number; target: LibraryRef; fromAlbumId: string | null }
  | { mode: 'copy'; x: number; y: number; text: string };

export interface AlbumMenu {
  x: number;
  y: number;
  albumId: string;
}

export interface RecycleMenu {
  x: number;
  y: number;
  entryId: string;
}

/** The line "Ask AI about this" puts into the composer. */
export function ask_about_text(text: string): string {
  return `What does this mean?\n\n"${text}"`;
}

/** The text a right-click on a message offers: the trimmed selection, else the whole message. */
export function selection_menu_text(selection: string, fallback: string): string {
  return selection.trim() || fallback.trim();
}
