// The library sidebar on the left of every learning window: the settings gear and folding
// buttons, the model picker, Learn New Topic and New chat, the four library lists and the
// launchers; folded, a rail of icons. It reads the window's state from its properties and
// asks the window to do everything through its actions, except folding, which is its own.

import { useId, useRef, useState, type ButtonHTMLAttributes, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { icon_frame } from './icon_frame';
import type { LearningWorkspace, LibraryRef, LibraryTab } from '../model/workspace';
import { provider_label, type ProviderMode } from '../generation/provider_settings';
import { EmptyState } from './EmptyState';
import { first_module_number, library_item_key, library_item_title, menu_target_of, open_target_of, type OpenTarget } from './library_items';
import type { ModuleJob } from '../model/plan_progress';
import { use_sidebar_autohide } from './sidebar_autohide';
import {
  capability_rows,
  effective_model,
  LIBRARY_TABS,
  library_tab_for_key,
  model_note,
  model_switch,
  module_rows,
  tab_has_own_model,
  type ModelCapability,
} from './sidebar_state';

/** Where a row leads; the window's tab operations take it as a tab target. */
export type SidebarTarget = OpenTarget | { kind: 'album'; playlistId: string };

export interface SidebarActions {
  toggle_settings(): void;
  set_auto_hide(value: boolean): void;
  /** The active tab, the window's selection and the saved default all take the model. */
  choose_model(modelId: string): void;
  /** The active tab drops its own model and follows the window's selection. */
  follow_default(): void;
  refresh_models(): void;
  /** Provider mode "auto", then the model list again. */
  show_both_models(): void;
  start_new_topic(): void;
  start_new_chat(): void;
  set_library_tab(tab: LibraryTab): void;
  toggle_course(courseId: string): void;
  open_in_current_tab(target: SidebarTarget): void;
  open_in_new_tab(target: SidebarTarget): void;
  /** Writes a module's lesson (rewriting an unfinished one) and points the current tab at it. */
  generate_module_lesson(topic: string, moduleNumber: number, courseId: string, options: { rebuild: boolean }): void;
  close_album_viewer(): void;
  open_workspace_window(): void;
  open_study_window(): void;
  open_study_cards(): void;
  /** The library menus and album dialogs; without them a right-click or "New album" does nothing. */
  open_library_menu?(event: MouseEvent, ref: LibraryRef, fromAlbumId: string | null): void;
  open_album_menu?(event: MouseEvent, albumId: string): void;
  new_album?(): void;
}

export type SidebarWorkspace = Pick<
  LearningWorkspace,
  | 'courses'
  | 'activeCourseId'
  | 'currentModule'
  | 'generalChats'
  | 'activeGeneralChatId'
  | 'viewMode'
  | 'favorites'
  | 'playlists'
  | 'libraryTab'
  | 'activePlaylistId'
>;

export interface LibrarySidebarProps {
  workspace: SidebarWorkspace;
  models: readonly string[];
  /** False until the model list first answers: the picker then shows nothing rather than "No models found". */
  modelsListed?: boolean;
  /** The window's selected model. */
  selectedModel: string;
  /** The active tab's own model, when it has one. */
  tabModel?: string;
  hasActiveTab: boolean;
  /** Why there is no model; shown under the picker. */
  modelError: string;
  providerMode: ProviderMode;
  /** What the effective model can do; the list is left out until the window gives it. */
  capabilities?: readonly ModelCapability[];
  /** The window's running generations. */
  jobs: readonly ModuleJob[];
  autoHide: boolean;
  /** The guided tour, a library, album or recycle-bin menu, or the delete confirmation is open. */
  overlayOpen: boolean;
  settingsOpen: boolean;
  /** Turning focus mode on folds the sidebar, pinned or not. */
  focusMode?: boolean;
  /** The settings dialog, hosted under the head. */
  settingsDialog?: ReactNode;
  /** Keys (library item keys) of the items a menu or the delete confirmation is about. */
  pendingDeleteKeys?: readonly string[];
  actions: SidebarActions;
}

// ---- icons ----

const TAB_ICONS: Record<LibraryTab, ReactNode> = {
  curriculum: <path d="M4 5.5A1.5 1.5 0 0 1 5.5 4H11v16H5.5A1.5 1.5 0 0 1 4 18.5zM13 4h5.5A1.5 1.5 0 0 1 20 5.5v13a1.5 1.5 0 0 1-1.5 1.5H13z" />,
  general: <path d="M5 5h14v10H9l-4 4z" />,
  favorites: <path d="M12 4l2.4 4.9 5.4.8-3.9 3.8.9 5.4-4.8-2.5-4.8 2.5.9-5.4-3.9-3.8 5.4-.8z" />,
  playlists: (
    <>
      <rect x="4" y="7" width="13" height="12" rx="1.5" />
      <path d="M8 4h10.5A1.5 1.5 0 0 1 20 5.5V16" />
    </>
  ),
};

const icon = (paths: ReactNode, size = 18): ReactNode => icon_frame(size, undefined, paths);

const GEAR = (
  <>
    <circle cx="12" cy="12" r="3" />
    <path d="M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8" />
  </>
);
const PIN = <path d="M9 4h6l-1 5 3 3H7l3-3zM12 12v8" />;
const FOLD = <path d="M15 6l-6 6 6 6" />;
const UNFOLD = <path d="M9 6l6 6-6 6" />;
const CHEVRON_DOWN = <path d="M6 9l6 6 6-6" />;
const PLUS = <path d="M12 5v14M5 12h14" />;
const CHAT = <path d="M5 5h14v10H9l-4 4zM12 8v4M10 10h4" />;
const CODE = <path d="M8 8l-4 4 4 4M16 8l4 4-4 4M13.5 5l-3 14" />;
const PAGE = <path d="M6 3h8l4 4v14H6zM14 3v4h4M9 12h6M9 16h6" />;
const CARDS = (
  <>
    <rect x="3" y="7" width="13" height="12" rx="1.5" />
    <path d="M7 4h12.5A1.5 1.5 0 0 1 21 5.5V15" />
  </>
);

// ---- the folded rail ----

export interface SidebarRailProps {
  activeTab: LibraryTab;
  onExpand(): void;
  onSelectTab(tab: LibraryTab): void;
}

export function SidebarRail({ activeTab, onExpand, onSelectTab }: SidebarRailProps) {
  return (
    <div className="sidebar-rail" role="toolbar" aria-label="Library, folded" aria-orientation="vertical">
      <button type="button" className="sidebar-rail-dot" aria-label="Show the sidebar" title="Show the sidebar" aria-expanded={false} onClick={onExpand}>
        {icon(UNFOLD)}
      </button>
      <span className="sidebar-rail-mark" aria-hidden="true">
        T
      </span>
      {LIBRARY_TABS.map((tab) => (
        <button
          key={tab.id}
          type="button"
          className={tab.id === activeTab ? 'sidebar-rail-dot is-active' : 'sidebar-rail-dot'}
          aria-label={`Open ${tab.label}`}
          aria-pressed={tab.id === activeTab}
          title={tab.label}
          onClick={() => onSelectTab(tab.id)}
        >
          {icon(TAB_ICONS[tab.id])}
        </button>
      ))}
    </div>
  );
}

// ---- the model panel ----

function ModelPanel(props: LibrarySidebarProps) {
  const { models, selectedModel, tabModel, providerMode, actions } = props;
  const select_id = useId();
  const effective = effective_model(models, selectedModel, tabModel);
  const own = tab_has_own_model(tabModel, selectedModel);
  const sides = model_switch(models, effective, providerMode);
  const note = model_note(providerMode, effective, own);
  const rows = effective && props.capabilities ? capability_rows(props.capabilities) : [];

  return (
    <section className="sidebar-model" aria-label="Model">
      <label className="sidebar-label" htmlFor={select_id}>
        Active Model
      </label>
      <select
        id={select_id}
        className="app-select sidebar-model-select"
        value={effective}
        onChange={(event) => {
          if (event.target.value !== '') actions.choose_model(event.target.value);
        }}
      >
        {models.length === 0 ? (
          <option value="">{props.modelsListed === false ? '' : 'No models found'}</option>
        ) : (
          models.map((id) => (
            <option key={id} value={id}>
              {`${id} · ${provider_label(id)}`}
            </option>
          ))
        )}
      </select>
      {props.modelError && <p className="app-danger sidebar-model-error">{props.modelError}</p>}
      {props.hasActiveTab && (
        <div className="sidebar-switch" role="group" aria-label="Local or cloud model">
          {(['local', 'cloud'] as const).map((side) => {
            const s = sides[side];
            return (
              <button
                key={side}
                type="button"
                className={s.active ? 'sidebar-switch-option is-active' : 'sidebar-switch-option'}
                aria-pressed={s.active}
                disabled={s.model === null}
                title={s.title}
                onClick={() => {
                  if (s.model !== null) actions.choose_model(s.model);
                }}
              >
                {side === 'local' ? 'Local' : 'Cloud'}
              </button>
            );
          })}
        </div>
      )}
      <p className="sidebar-model-note">
        {note.text}
        {note.show_both && (
          <>
            {' '}
            <button type="button" className="sidebar-link" onClick={() => actions.show_both_models()}>
              Show both
            </button>
          </>
        )}
      </p>
      {rows.length > 0 && (
        <div className="sidebar-capabilities">
          <p className="sidebar-label">What this model can do</p>
          <ul aria-label="What this model can do">
            {rows.map((row) => (
              <li key={row.id} className={row.supported ? 'sidebar-capability is-on' : 'sidebar-capability'} title={row.tooltip}>
                <span className="sidebar-capability-dot" aria-hidden="true" />
                <span className="sidebar-capability-label">{row.label}</span>
                <span className="sidebar-capability-value">{row.supported ? 'Yes' : 'No'}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
      <div className="sidebar-model-links">
        <button type="button" className="sidebar-link" onClick={() => actions.refresh_models()}>
          Refresh models
        </button>
        {own && (
          <button type="button" className="sidebar-link" onClick={() => actions.follow_default()}>
            Follow default
          </button>
        )}
      </div>
    </section>
  );
}

// ---- the sidebar ----

type Gestures = Pick<ButtonHTMLAttributes<HTMLButtonElement>, 'onClick' | 'onMouseDown' | 'onAuxClick'>;

const row_class = (base: string, active: boolean, pending: boolean, extra = ''): string =>
  `${base}${active ? ' is-active' : ''}${pending ? ' is-pending-delete' : ''}${extra}`;

export function LibrarySidebar(props: LibrarySidebarProps) {
  const { workspace: ws, actions, autoHide, settingsOpen } = props;
  const fold = use_sidebar_autohide(autoHide, props.overlayOpen || settingsOpen);
  const [favorite_kind, set_favorite_kind] = useState<'topics' | 'conversations'>('topics');
  const tab_buttons = useRef(new Map<LibraryTab, HTMLButtonElement>());
  const pending = new Set(props.pendingDeleteKeys ?? []);

  const focus_mode = props.focusMode ?? false;
  const [was_focus_mode, set_was_focus_mode] = useState(focus_mode);
  if (was_focus_mode !== focus_mode) {
    set_was_focus_mode(focus_mode);
    if (focus_mode) fold.collapse();
  }

  /** A primary click runs the row's own action or opens the target here; a middle click opens it in a new tab. */
  const gestures = (target: SidebarTarget, own?: () => void): Gestures => ({
    onClick: (event) => {
      if (event.button !== 0) return;
      if (own) own();
      else actions.open_in_current_tab(target);
    },
    onMouseDown: (event) => {
      if (event.button === 1) event.preventDefault();
    },
    onAuxClick: (event) => {
      if (event.button === 1) actions.open_in_new_tab(target);
    },
  });

  const library_menu = (ref: LibraryRef) => (event: MouseEvent) => {
    if (!actions.open_library_menu) return;
    event.stopPropagation();
    actions.open_library_menu(event, ref, null);
  };

  const on_tab_key = (event: KeyboardEvent): void => {
    const next = library_tab_for_key(event.key, ws.libraryTab);
    if (!next) return;
    event.preventDefault();
    actions.set_library_tab(next);
    tab_buttons.current.get(next)?.focus();
  };

  const curriculum = (): ReactNode => {
    if (ws.courses.length === 0) {
      return (
        <EmptyState
          compact
          title="No courses yet"
          body="Start a topic and the teacher writes a full course on it — modules, checkpoints, and sources."
          actionLabel="Learn a new topic"
          action={() => actions.start_new_topic()}
        />
      );
    }
    return (
      <ul className="sidebar-courses">
        {ws.courses.map((course) => {
          const course_ref: LibraryRef = { kind: 'course', courseId: course.id };
          const rows = course.expanded
            ? module_rows(course, props.jobs, { courseId: ws.activeCourseId, moduleNumber: ws.currentModule })
            : [];
          return (
            <li key={course.id} className={row_class('sidebar-course', ws.activeCourseId === course.id, pending.has(library_item_key(course_ref)))}>
              <div className="sidebar-course-row" onContextMenu={library_menu(course_ref)}>
                <button
                  type="button"
                  className={course.expanded ? 'sidebar-chevron is-open' : 'sidebar-chevron'}
                  aria-label={course.expanded ? 'Collapse topic' : 'Expand topic'}
                  aria-expanded={course.expanded}
                  onClick={() => actions.toggle_course(course.id)}
                >
                  {icon(CHEVRON_DOWN, 14)}
                </button>
                <button
                  type="button"
                  className="sidebar-topic"
                  {...gestures({ kind: 'module', courseId: course.id, moduleNumber: first_module_number(course) })}
                >
                  {course.topic}
                </button>
              </div>
              {rows.length > 0 && (
                <ul className="sidebar-modules">
                  {rows.map((row) => {
                    const target = { kind: 'module', courseId: course.id, moduleNumber: row.number } as const;
                    const write = !row.hasLesson || row.unfinished;
                    const extra = `${row.unfinished ? ' is-unfinished' : ''}${row.queue ? ' is-queued' : ''}`;
                    return (
                      <li key={row.number}>
                        <button
                          type="button"
                          className={row_class('sidebar-module', row.active, pending.has(library_item_key(target)), extra)}
                          disabled={row.disabled}
                          title={row.tooltip}
                          {...(row.disabled
                            ? {}
                            : gestures(
                                target,
                                write
                                  ? () => actions.generate_module_lesson(course.topic, row.number, course.id, { rebuild: row.unfinished })
                                  : undefined,
                              ))}
                          onContextMenu={(event) => {
                            if (row.disabled) {
                              event.preventDefault();
                              event.stopPropagation();
                              return;
                            }
                            library_menu(target)(event);
                          }}
                        >
                          {row.queue ? (
                            <span className="module-queue-status">{row.queue}</span>
                          ) : (
                            row.prefix && <span className="sidebar-module-prefix">{row.prefix}</span>
                          )}
                          <span className="sidebar-module-title">{`Module ${row.number}: ${row.title}`}</span>
                        </button>
                      </li>
                    );
                  })}
                </ul>
              )}
            </li>
          );
        })}
      </ul>
    );
  };

  const chats = (): ReactNode => {
    if (ws.generalChats.length === 0) {
      return (
        <EmptyState
          compact
          title="No chats yet"
          body="Ask anything here without starting a course. These chats stay separate from your courses."
          actionLabel="Start a chat"
          action={() => actions.start_new_chat()}
        />
      );
    }
    return (
      <ul className="sidebar-chats">
        {ws.generalChats.map((chat) => {
          const ref: LibraryRef = { kind: 'chat', chatId: chat.id };
          return (
            <li key={chat.id}>
              <button
                type="button"
                className={row_class('sidebar-chat', ws.activeGeneralChatId === chat.id, pending.has(library_item_key(ref)))}
                {...gestures(ref)}
                onContextMenu={library_menu(ref)}
              >
                {chat.title}
              </button>
            </li>
          );
        })}
      </ul>
    );
  };

  const favorites = (): ReactNode => {
    const conversations = favorite_kind === 'conversations';
    const items = ws.favorites.filter((ref) => (conversations ? ref.kind === 'chat' : ref.kind === 'course' || ref.kind === 'module'));
    return (
      <>
        <div className="sidebar-subtabs" role="tablist" aria-label="Favorite types">
          {(['topics', 'conversations'] as const).map((kind) => (
            <button
              key={kind}
              type="button"
              role="tab"
              aria-selected={favorite_kind === kind}
              className={favorite_kind === kind ? 'sidebar-subtab is-active' : 'sidebar-subtab'}
              onClick={() => set_favorite_kind(kind)}
            >
              {kind === 'topics' ? 'Topics' : 'Conversations'}
            </button>
          ))}
        </div>
        {items.length === 0 ? (
          <p className="sidebar-empty-line">
            {conversations ? 'Favorited conversations appear here.' : 'Favorited topics and modules appear here.'}
          </p>
        ) : (
          <ul className="sidebar-favorites">
            {items.map((ref, index) => {
              const target = open_target_of(ref, ws.courses);
              const menu_target = menu_target_of(ref);
              return (
                <li key={`${library_item_key(ref)}#${index}`}>
                  <button
                    type="button"
                    className="sidebar-favorite"
                    {...(target ? gestures(target) : {})}
                    onContextMenu={menu_target ? library_menu(menu_target) : undefined}
                  >
                    {library_item_title(ref, ws)}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </>
    );
  };

  const albums = (): ReactNode => (
    <>
      <button type="button" className="app-btn playlist-new" disabled={!actions.new_album} onClick={() => actions.new_album?.()}>
        New album
      </button>
      {ws.playlists.length === 0 ? (
        <EmptyState
          compact
          title="No albums yet"
          body="Albums group modules and chats you want to keep together. Create one, then right-click any item to add it."
        />
      ) : (
        <ul className="playlist-list">
          {ws.playlists.map((album) => {
            const active = ws.activePlaylistId === album.id;
            const target = { kind: 'album', playlistId: album.id } as const;
            const count = album.items.length;
            return (
              <li key={album.id}>
                <button
                  type="button"
                  className={active ? 'playlist-row is-active' : 'playlist-row'}
                  {...gestures(target, () => {
                    if (!active) actions.close_album_viewer();
                    actions.open_in_current_tab(target);
                  })}
                  onContextMenu={(event) => {
                    if (!actions.open_album_menu) return;
                    event.stopPropagation();
                    actions.open_album_menu(event, album.id);
                  }}
                >
                  {album.coverDataUrl ? (
                    <img className="playlist-cover" src={album.coverDataUrl} alt="" />
                  ) : (
                    <span className="playlist-cover is-placeholder">{icon(TAB_ICONS.playlists, 16)}</span>
                  )}
                  <span className="playlist-text">
                    <span className="playlist-name">{album.name}</span>
                    <span className="playlist-meta">{`Album · ${count} ${count === 1 ? 'item' : 'items'}`}</span>
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </>
  );

  const lists: Record<LibraryTab, () => ReactNode> = { curriculum, general: chats, favorites, playlists: albums };
  const pin_title = autoHide
    ? 'Pin the sidebar open — right now it folds away when you click elsewhere'
    : 'Unpin — let the sidebar fold away when you click elsewhere';

  return (
    <aside ref={fold.ref} className={fold.collapsed ? 'app-sidebar is-collapsed' : 'app-sidebar'} aria-label="Library">
      {fold.collapsed ? (
        <SidebarRail
          activeTab={ws.libraryTab}
          onExpand={fold.expand}
          onSelectTab={(tab) => {
            actions.set_library_tab(tab);
            fold.expand();
          }}
        />
      ) : (
        <div className="sidebar-panel">
          <div className="sidebar-head">
            <button
              type="button"
              className={settingsOpen ? 'sidebar-head-btn is-active' : 'sidebar-head-btn'}
              aria-label="Settings"
              title="Settings"
              aria-expanded={settingsOpen}
              aria-controls="app-settings"
              onClick={() => actions.toggle_settings()}
            >
              {icon(GEAR)}
            </button>
            <button
              type="button"
              className={autoHide ? 'sidebar-head-btn' : 'sidebar-head-btn is-active'}
              aria-label={autoHide ? 'Pin the sidebar open' : 'Unpin the sidebar'}
              aria-pressed={!autoHide}
              title={pin_title}
              onClick={() => actions.set_auto_hide(!autoHide)}
            >
              {icon(PIN)}
            </button>
            <button
              type="button"
              className="sidebar-head-btn"
              aria-label="Hide the sidebar"
              title="Hide the sidebar"
              aria-expanded={true}
              onClick={fold.collapse}
            >
              {icon(FOLD)}
            </button>
          </div>
          {props.settingsDialog}
          <p className="sidebar-title">Tessellon</p>
          <div className="sidebar-scroll">
            <ModelPanel {...props} />
            <div className="sidebar-actions">
              <button
                type="button"
                className={ws.viewMode === 'new-topic' ? 'icon-action is-active' : 'icon-action'}
                aria-label="Learn New Topic"
                aria-pressed={ws.viewMode === 'new-topic'}
                data-tooltip="Learn New Topic"
                data-tour="start-module"
                onClick={() => actions.start_new_topic()}
              >
                {icon(PLUS, 20)}
              </button>
              <button
                type="button"
                className={ws.viewMode === 'general' ? 'icon-action is-active' : 'icon-action'}
                aria-label="New chat"
                aria-pressed={ws.viewMode === 'general'}
                data-tooltip="New chat"
                onClick={() => actions.start_new_chat()}
              >
                {icon(CHAT, 20)}
              </button>
            </div>
            <div className="sidebar-tabs" role="tablist" aria-label="Sidebar lists" onKeyDown={on_tab_key}>
              {LIBRARY_TABS.map((tab) => {
                const selected = ws.libraryTab === tab.id;
                return (
                  <button
                    key={tab.id}
                    ref={(el) => {
                      if (el) tab_buttons.current.set(tab.id, el);
                      else tab_buttons.current.delete(tab.id);
                    }}
                    type="button"
                    role="tab"
                    id={`sidebar-tab-${tab.id}`}
                    aria-selected={selected}
                    aria-controls="sidebar-list"
                    tabIndex={selected ? 0 : -1}
                    className={selected ? 'sidebar-tab is-active' : 'sidebar-tab'}
                    onClick={() => actions.set_library_tab(tab.id)}
                  >
                    {tab.label}
                  </button>
                );
              })}
            </div>
            <div className="sidebar-list" id="sidebar-list" role="tabpanel" aria-labelledby={`sidebar-tab-${ws.libraryTab}`}>
              {lists[ws.libraryTab]()}
            </div>
          </div>
          <div className="sidebar-launchers">
            <button type="button" className="sidebar-launcher" title="Open the code workspace in its own window" onClick={() => actions.open_workspace_window()}>
              {icon(CODE, 16)}
              <span>Workspace</span>
            </button>
            <button type="button" className="sidebar-launcher" title="Open the Study in its own window" onClick={() => actions.open_study_window()}>
              {icon(PAGE, 16)}
              <span>Study</span>
            </button>
            <button type="button" className="sidebar-launcher" title="Study cards and flashcards" onClick={() => actions.open_study_cards()}>
              {icon(CARDS, 16)}
              <span>Study Cards</span>
            </button>
          </div>
        </div>
      )}
    </aside>
  );
}
