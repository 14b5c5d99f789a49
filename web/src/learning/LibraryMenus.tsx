/**
 * The learning window's library menus and the dialogs behind them: the library/selection menu,
 * the album menu, the recycle-bin menu, the New album, Move, Delete album and delete
 * confirmation dialogs, and the album item viewer's item. The window owns one of these and
 * wires its openers to the sidebar, the album page, the messages and the settings window.
 */
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { use_hover_popover_dismiss, use_context_menu_dismiss } from './dismiss';
import {
  add_to_album,
  create_album,
  delete_album,
  delete_permanently,
  first_module_number,
  is_favorite,
  move_to_album,
  remove_favorite,
  remove_from_album,
  restore_from_recycle_bin,
  toggle_favorite,
  type MoveRequest,
} from '../model/library_ops';
import { ANNOTATION_COLOURS, forget_course_study } from '../model/study_store';
import { unlink_cards_of } from '../model/study_deck_store';
import { APP_COMMAND_EVENT } from './shortcuts';
import type { LearningWorkspace, LibraryRef } from '../model/workspace';
import { update_workspace } from '../model/workspace_store';
import { DeleteAlbumDialog, DeleteConfirmation, MoveDialog, NewAlbumDialog, type NewAlbumForm } from './LibraryDialogs';
import { library_item_key, open_target_of, type OpenTarget } from './library_items';
import {
  album_menu_position,
  ask_about_text,
  LIBRARY_MENU,
  MENU_LEAVE_MS,
  menu_position,
  recycle_menu_position,
  SELECTION_MENU,
  selection_menu_text,
  type AlbumMenu,
  type ItemMenu,
  type RecycleMenu,
} from './library_menus';

type TabTarget = OpenTarget | { kind: 'album'; playlistId: string };

/** What the menus ask of the window. */
export interface LibraryMenuHost {
  workspace: LearningWorkspace;
  /** A course module is shown: the selection menu offers the highlight swatches. */
  moduleShown: boolean;
  open_in_new_tab(target: TabTarget): void;
  open_in_new_window(target: TabTarget): void;
  open_in_current_tab(target: TabTarget): void;
  export_course(courseId: string): void;
  has_unwritten_modules(courseId: string): boolean;
  pause_course_writing(courseId: string): void;
  resume_course_writing(courseId: string): void;
  /** Stops the item's jobs and moves it to the recycle bin. */
  send_to_recycle_bin(ref: LibraryRef): void;
  /** Puts the question into the composer and focuses it. */
  ask_about(question: string): void;
  send_to_study_card?(text: string): void;
}

export interface AlbumViewerItem {
  item: LibraryRef;
  moduleNumber: number | null;
}

interface Watched {
  openedAt: number;
}

const EMPTY_FORM: NewAlbumForm = { name: '', coverDataUrl: '' };
const win_size = () => ({ width: window.innerWidth, height: window.innerHeight });
const pointer_of = (event: MouseEvent | ReactMouseEvent) => ({ x: event.clientX, y: event.clientY });

/** Whether the viewer's item goes with the binned reference. */
export function viewer_shows(viewer: LibraryRef, binned: LibraryRef): boolean {
  if (binned.kind === 'chat') return viewer.kind === 'chat' && viewer.chatId === binned.chatId;
  if (viewer.kind === 'chat' || viewer.courseId !== binned.courseId) return false;
  if (binned.kind === 'course') return true;
  return viewer.kind === 'course' || viewer.moduleNumber === binned.moduleNumber;
}

export function use_library_menus(host: LibraryMenuHost) {
  const ws = host.workspace;
  const [item_menu, set_item_menu] = useState<ItemMenu | null>(null);
  const [picker_open, set_picker_open] = useState(false);
  const [album_menu, set_album_menu] = useState<AlbumMenu | null>(null);
  const [recycle_menu, set_recycle_menu] = useState<RecycleMenu | null>(null);
  const [opened, set_opened] = useState<Watched>({ openedAt: 0 });
  const entered = useRef(false);
  const leave_timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const [new_album, set_new_album] = useState<NewAlbumForm | null>(null);
  const [waiting, set_waiting] = useState<LibraryRef | null>(null);
  const [move, set_move] = useState<MoveRequest | null>(null);
  const [album_to_delete, set_album_to_delete] = useState<string | null>(null);
  const [ref_to_delete, set_ref_to_delete] = useState<LibraryRef | null>(null);
  const [viewer, set_viewer] = useState<AlbumViewerItem | null>(null);

  const cancel_menu_close = useCallback(() => {
    if (leave_timer.current !== null) clearTimeout(leave_timer.current);
    leave_timer.current = null;
  }, []);
  const close_menus = useCallback(() => {
    cancel_menu_close();
    set_item_menu(null);
    set_picker_open(false);
    set_album_menu(null);
    set_recycle_menu(null);
    entered.current = false;
  }, [cancel_menu_close]);
  const close_menus_soon = useCallback(() => {
    cancel_menu_close();
    leave_timer.current = setTimeout(close_menus, MENU_LEAVE_MS);
  }, [cancel_menu_close, close_menus]);
  useEffect(() => cancel_menu_close, [cancel_menu_close]);

  const opening = (event: MouseEvent | ReactMouseEvent): void => {
    event.preventDefault();
    event.stopPropagation();
    cancel_menu_close();
    entered.current = false;
    set_opened({ openedAt: Date.now() });
  };

  const open_selection_menu = (event: MouseEvent | ReactMouseEvent, fallback: string): void => {
    const text = selection_menu_text(window.getSelection()?.toString() ?? '', fallback);
    if (!text) return;
    opening(event);
    set_album_menu(null);
    set_recycle_menu(null);
    set_picker_open(false);
    set_item_menu({ mode: 'copy', ...menu_position(pointer_of(event), SELECTION_MENU, win_size()), text });
  };

  const open_library_menu = (event: MouseEvent | ReactMouseEvent, target: LibraryRef, fromAlbumId: string | null): void => {
    opening(event);
    set_album_menu(null);
    set_recycle_menu(null);
    set_picker_open(false);
    set_item_menu({ mode: 'library', ...menu_position(pointer_of(event), LIBRARY_MENU, win_size()), target, fromAlbumId });
  };

  const open_album_menu = (event: MouseEvent | ReactMouseEvent, albumId: string): void => {
    opening(event);
    set_item_menu(null);
    set_picker_open(false);
    set_recycle_menu(null);
    set_album_menu({ ...album_menu_position(pointer_of(event), win_size()), albumId });
  };

  const recycle_anchor = useRef<Element | null>(null);
  /**
   * At the pointer, or anchored under an entry's menu button (`event.currentTarget`); pressing
   * that button again while its menu is open closes the menu.
   */
  const open_recycle_menu = (event: MouseEvent | ReactMouseEvent, entryId: string, anchored = false): void => {
    const button = anchored && event.currentTarget instanceof Element ? event.currentTarget : null;
    if (anchored && recycle_menu?.entryId === entryId) {
      event.preventDefault();
      event.stopPropagation();
      set_recycle_menu(null);
      return;
    }
    opening(event);
    set_item_menu(null);
    set_picker_open(false);
    set_album_menu(null);
    recycle_anchor.current = button;
    const at = recycle_menu_position(button ? { anchor: button.getBoundingClientRect() } : { pointer: pointer_of(event) }, win_size());
    set_recycle_menu({ ...at, entryId });
  };

  // ---- album operations ----

  const change = (next: (w: LearningWorkspace) => LearningWorkspace): void => void update_workspace(next);

  // A course deleted for good takes the learner's highlights and notes on it along; the study
  // cards made from it stay in the deck without their link to it.
  const delete_for_good = (entry_id: string): void => {
    const entry = ws.trash.find((e) => e.id === entry_id);
    change((w) => delete_permanently(w, entry_id));
    const course_id = entry?.kind === 'course' ? (entry.payload as { id?: unknown } | null)?.id : undefined;
    if (typeof course_id !== 'string' || course_id === '') return;
    forget_course_study(course_id).catch(() => {}); // a failed save keeps the value in this window and its mirror
    unlink_cards_of(course_id).catch(() => {}); // likewise
  };

  const open_new_album = (item: LibraryRef | null): void => {
    set_new_album({ ...EMPTY_FORM });
    if (item) set_waiting(item);
    close_menus();
  };
  // The item waiting for a new album is forgotten when the dialog closes without creating one.
  const close_new_album = (): void => {
    set_new_album(null);
    set_waiting(null);
  };
  const create_library_album = (): void => {
    if (!new_album) return;
    const made = create_album(ws, new_album, waiting);
    if (!made) return;
    change(() => made.workspace);
    set_new_album(null);
    set_waiting(null);
    close_menus();
    host.open_in_current_tab({ kind: 'album', playlistId: made.album.id });
  };
  const add_item_to_album = (albumId: string, ref: LibraryRef): void => {
    change((w) => add_to_album(w, albumId, ref));
    set_waiting(null);
    close_menus();
  };
  const start_move = (ref: LibraryRef, fromAlbumId: string | null): void => {
    const others = ws.playlists.filter((a) => a.id !== fromAlbumId);
    if (others.length === 0) {
      open_new_album(ref);
      return;
    }
    set_move({
      target: ref,
      fromAlbumId,
      fromFavorites: fromAlbumId === null && ws.libraryTab === 'favorites',
      chosenAlbumId: others[0].id,
      removeFromCurrent: fromAlbumId !== null,
    });
    close_menus();
  };

  const confirm_delete = (): void => {
    const ref = ref_to_delete;
    set_ref_to_delete(null);
    close_menus();
    if (!ref) return;
    host.send_to_recycle_bin(ref);
    if (viewer && viewer_shows(viewer.item, ref)) set_viewer(null);
  };

  // ---- the album item viewer ----

  const open_in_album_viewer = (item: LibraryRef): void => {
    const course = item.kind === 'chat' ? undefined : ws.courses.find((c) => c.id === item.courseId);
    const moduleNumber = item.kind === 'module' ? item.moduleNumber : item.kind === 'course' ? first_module_number(course) : null;
    set_viewer({ item, moduleNumber });
  };
  const close_album_viewer = useCallback(() => set_viewer(null), []);
  const viewer_to_module = (n: number): void =>
    set_viewer((v) => (v ? { moduleNumber: n, item: v.item.kind === 'module' ? { ...v.item, moduleNumber: n } : v.item } : v));

  // ---- closing ----

  const watched = useRef<HTMLDivElement | null>(null);
  const recycle_ref = useRef<HTMLDivElement | null>(null);
  const any_menu = item_menu !== null || album_menu !== null || recycle_menu !== null;
  use_hover_popover_dismiss(watched, any_menu ? opened.openedAt : null, close_menus, item_menu || album_menu ? undefined : recycle_anchor);
  const close_recycle = useCallback(() => set_recycle_menu(null), []);
  use_context_menu_dismiss(recycle_ref, recycle_menu ? opened.openedAt : null, close_recycle, recycle_anchor);

  const anything_open =
    any_menu || new_album !== null || move !== null || album_to_delete !== null || ref_to_delete !== null || viewer !== null;
  useEffect(() => {
    if (!anything_open) return;
    const on_key = (event: KeyboardEvent): void => {
      if (event.key !== 'Escape') return;
      close_menus();
      set_new_album(null);
      set_waiting(null);
      set_move(null);
      set_album_to_delete(null);
      set_ref_to_delete(null);
      set_viewer(null);
    };
    window.addEventListener('keydown', on_key);
    return () => window.removeEventListener('keydown', on_key);
  }, [anything_open, close_menus]);

  // ---- views ----

  const chosen = (action: () => void) => () => {
    action();
    close_menus();
  };

  // The library/selection menu: once the pointer has entered it, leaving it closes the menus soon.
  const item_menu_frame = (label: string) => ({
    ref: watched,
    className: 'context-menu library-menu',
    role: 'menu',
    'aria-label': label,
    style: { left: item_menu?.x, top: item_menu?.y },
    onMouseEnter: () => {
      entered.current = true;
      cancel_menu_close();
    },
    onMouseLeave: () => entered.current && close_menus_soon(),
  });

  let item_menu_view: ReactNode = null;
  if (item_menu?.mode === 'copy') {
    const text = item_menu.text;
    item_menu_view = (
      <div {...item_menu_frame('Selection')}>
        <button type="button" role="menuitem" onClick={chosen(() => void navigator.clipboard?.writeText(text).catch(() => {}))}>
          Copy
        </button>
        <button type="button" role="menuitem" onClick={chosen(() => host.ask_about(ask_about_text(text)))}>
          Ask AI about this
        </button>
        {host.send_to_study_card && (
          <button type="button" role="menuitem" onClick={chosen(() => host.send_to_study_card?.(text))}>
            Send to Study Card
          </button>
        )}
        {host.moduleShown && (
          <div className="library-menu-swatches" role="group" aria-label="Highlight colour">
            <span className="library-menu-label">Highlight</span>
            {ANNOTATION_COLOURS.map((colour) => (
              <button
                key={colour}
                type="button"
                className={`library-menu-swatch is-${colour}`}
                aria-label={`Highlight ${colour}`}
                onClick={chosen(() => window.dispatchEvent(new CustomEvent(APP_COMMAND_EVENT, { detail: `lesson.highlight:${colour}` })))}
              />
            ))}
          </div>
        )}
      </div>
    );
  } else if (item_menu?.mode === 'library') {
    const { target, fromAlbumId } = item_menu;
    const open = open_target_of(target, ws.courses);
    const favorites_shown = ws.libraryTab === 'favorites';
    const course_id = target.kind === 'course' ? target.courseId : null;
    const paused = course_id !== null && !!ws.courses.find((c) => c.id === course_id)?.writingPaused;
    item_menu_view = (
      <div {...item_menu_frame('Library item')}>
        <button type="button" role="menuitem" disabled={!open} onClick={chosen(() => open && host.open_in_new_tab(open))}>
          Open in new Tab
        </button>
        <button type="button" role="menuitem" disabled={!open} onClick={chosen(() => open && host.open_in_new_window(open))}>
          Open in new window
        </button>
        <button type="button" role="menuitem" onClick={chosen(() => change((w) => toggle_favorite(w, target)))}>
          {is_favorite(ws, target) ? 'Remove from Favorites' : 'Add to Favorites'}
        </button>
        {course_id !== null && (
          <button type="button" role="menuitem" onClick={chosen(() => host.export_course(course_id))}>
            Export whole topic…
          </button>
        )}
        {course_id !== null && host.has_unwritten_modules(course_id) && (
          <button
            type="button"
            role="menuitem"
            onClick={chosen(() => (paused ? host.resume_course_writing(course_id) : host.pause_course_writing(course_id)))}
          >
            {paused ? 'Resume writing modules' : 'Stop writing modules'}
          </button>
        )}
        {fromAlbumId !== null || favorites_shown ? (
          <button type="button" role="menuitem" onClick={() => start_move(target, fromAlbumId)}>
            Move to another album
          </button>
        ) : (
          <button
            type="button"
            role="menuitem"
            aria-expanded={picker_open}
            onClick={() => (ws.playlists.length === 0 ? open_new_album(target) : set_picker_open(true))}
          >
            Add to album
          </button>
        )}
        {picker_open && (
          <div className="library-menu-albums" role="group" aria-label="Albums">
            {ws.playlists.map((album) => (
              <button key={album.id} type="button" role="menuitem" onClick={() => add_item_to_album(album.id, target)}>
                {album.name}
              </button>
            ))}
            <button type="button" role="menuitem" onClick={() => open_new_album(target)}>
              New album...
            </button>
          </div>
        )}
        <button
          type="button"
          role="menuitem"
          className="is-danger"
          onClick={chosen(() => {
            if (fromAlbumId !== null) change((w) => remove_from_album(w, fromAlbumId, target));
            else if (favorites_shown) change((w) => remove_favorite(w, target));
            else set_ref_to_delete(target);
          })}
        >
          Delete
        </button>
      </div>
    );
  }

  const album_menu_view = album_menu && (
    <div
      ref={item_menu ? undefined : watched}
      className="context-menu library-menu"
      role="menu"
      aria-label="Album"
      style={{ left: album_menu.x, top: album_menu.y }}
    >
      <button type="button" role="menuitem" onClick={chosen(() => host.open_in_new_tab({ kind: 'album', playlistId: album_menu.albumId }))}>
        Open in new Tab
      </button>
      <button type="button" role="menuitem" onClick={chosen(() => host.open_in_new_window({ kind: 'album', playlistId: album_menu.albumId }))}>
        Open in new window
      </button>
      <button type="button" role="menuitem" className="is-danger" onClick={chosen(() => set_album_to_delete(album_menu.albumId))}>
        Delete album
      </button>
    </div>
  );

  const recycle_menu_view = recycle_menu && (
    <div
      ref={(el) => {
        recycle_ref.current = el;
        if (!item_menu && !album_menu) watched.current = el;
      }}
      className="context-menu library-menu recycle-menu"
      role="menu"
      aria-label="Recycle Bin entry"
      style={{ left: recycle_menu.x, top: recycle_menu.y }}
    >
      <button type="button" role="menuitem" onClick={chosen(() => change((w) => restore_from_recycle_bin(w, recycle_menu.entryId)))}>
        Restore
      </button>
      <button type="button" role="menuitem" className="is-danger" onClick={chosen(() => delete_for_good(recycle_menu.entryId))}>
        Delete permanently
      </button>
    </div>
  );

  const delete_album_name = album_to_delete ? ws.playlists.find((a) => a.id === album_to_delete)?.name : undefined;
  const views = (
    <>
      {item_menu_view}
      {album_menu_view}
      {recycle_menu_view}
      {new_album && (
        <NewAlbumDialog
          form={new_album}
          onName={(name) => set_new_album((f) => f && { ...f, name })}
          onCover={(coverDataUrl) => set_new_album((f) => f && { ...f, coverDataUrl })}
          onCancel={close_new_album}
          onCreate={create_library_album}
        />
      )}
      {move && (
        <MoveDialog
          move={move}
          albums={ws.playlists.filter((a) => a.id !== move.fromAlbumId)}
          onMove={set_move}
          onCancel={() => set_move(null)}
          onConfirm={() => {
            change((w) => move_to_album(w, move));
            set_move(null);
            close_menus();
          }}
        />
      )}
      {album_to_delete && (
        <DeleteAlbumDialog
          name={delete_album_name}
          onCancel={() => set_album_to_delete(null)}
          onDelete={() => {
            change((w) => delete_album(w, album_to_delete));
            set_album_to_delete(null);
            close_menus();
          }}
        />
      )}
      {ref_to_delete && (
        <DeleteConfirmation target={ref_to_delete} library={ws} onCancel={() => set_ref_to_delete(null)} onConfirm={confirm_delete} />
      )}
    </>
  );

  const pending_delete_keys = [
    ...(item_menu?.mode === 'library' ? [library_item_key(item_menu.target)] : []),
    ...(ref_to_delete ? [library_item_key(ref_to_delete)] : []),
  ];

  return {
    views,
    open_selection_menu,
    open_library_menu,
    open_album_menu,
    open_recycle_menu,
    close_menus,
    new_album: () => open_new_album(null),
    recycleMenuEntryId: recycle_menu?.entryId ?? null,
    overlayOpen: any_menu || ref_to_delete !== null,
    pendingDeleteKeys: pending_delete_keys,
    viewer,
    open_in_album_viewer,
    close_album_viewer,
    viewer_to_module,
  };
}
