/**
 * The tabs across the top of a learning window's stage. It turns clicks, keys, its menu and drag
 * gestures into calls on the window's tab operations, and carries out the drag hand-over
 * between windows (drag data, drag record, claim, detaching when released outside the window).
 */
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  type DragEvent,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type WheelEvent,
} from 'react';
import { icon_frame } from '../learning/icon_frame';
import {
  drop_slot,
  drop_tab,
  end_tab_drag,
  pointer_at_drag_end,
  start_tab_drag,
  type TabDragSource,
  type TabDragTarget,
} from './tab_drag';
import type { Tab, TabKind } from './tabs';

export interface TabStripProps {
  /** This window's id, as the drag protocol names it. */
  windowId: string;
  tabs: readonly Tab[];
  activeTabId: string;
  /** The tab of the first running generation that does not belong to the shown view. */
  busyTabId?: string | null;
  titleFor(tab: Tab): string;
  onSelect(id: string): void;
  onClose(id: string): void;
  onPin(id: string): void;
  onReorder(from: number, to: number): void;
  onNewTab(): void;
  onDetach(tab: Tab, screen_x: number, screen_y: number): void;
  onReceiveTab(tab: Tab, index: number): void;
}

const ICONS: Record<TabKind, ReactNode> = {
  chat: <path d="M5 5h14v10H9l-4 4z" />,
  album: (
    <>
      <rect x="4" y="7" width="13" height="12" rx="1.5" />
      <path d="M8 4h10.5A1.5 1.5 0 0 1 20 5.5V16" />
    </>
  ),
  'new-topic': <path d="M12 5v14M5 12h14" />,
  module: <path d="M6 3h8l4 4v14H6zM14 3v4h4" />,
};

export function TabIcon({ kind }: { kind: TabKind }) {
  return icon_frame(14, 'browser-tab-icon', ICONS[kind]);
}

/** Whether tabs lie beyond the visible part of a list scrolled to `left` (1 px of rounding allowed). */
export function tabs_out_of_view(left: number, scroll_width: number, client_width: number): { before: boolean; after: boolean } {
  return { before: left > 1, after: left + client_width < scroll_width - 1 };
}

const LINE_PX = 40;

/**
 * The list's sideways scrolling: the wheel turns it, the active tab is brought into view, and
 * the marks say whether more tabs lie before or after the visible ones.
 */
function use_tab_scroller(elements: ReadonlyMap<string, HTMLElement>, active_id: string, tab_count: number) {
  const list = useRef<HTMLDivElement | null>(null);
  const [more, set_more] = useState({ before: false, after: false });
  const measure = useCallback(() => {
    const el = list.current;
    if (!el) return;
    const next = tabs_out_of_view(el.scrollLeft, el.scrollWidth, el.clientWidth);
    set_more((now) => (now.before === next.before && now.after === next.after ? now : next));
  }, []);
  useEffect(() => {
    const el = list.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [measure]);
  useEffect(() => {
    elements.get(active_id)?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
    measure();
  }, [elements, active_id, tab_count, measure]);
  const on_wheel = (event: WheelEvent<HTMLDivElement>): void => {
    const el = list.current;
    if (!el || el.scrollWidth <= el.clientWidth) return;
    const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
    el.scrollLeft += event.deltaMode === 1 ? delta * LINE_PX : delta;
  };
  const classes = ['browser-tab-list'];
  if (more.before) classes.push('is-more-before');
  if (more.after) classes.push('is-more-after');
  return { list, on_wheel, on_scroll: measure, className: classes.join(' ') };
}

interface MenuAt {
  x: number;
  y: number;
  tabId: string;
}

export function TabStrip(props: TabStripProps) {
  const { tabs, activeTabId, busyTabId, titleFor } = props;
  const [slot, set_slot] = useState<number | null>(null);
  const [menu, set_menu] = useState<MenuAt | null>(null);
  const drag = useRef<TabDragSource | null>(null);
  const tab_elements = useRef(new Map<string, HTMLElement>());
  const focus_next = useRef<string | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const scroller = use_tab_scroller(tab_elements.current, activeTabId, tabs.length);

  const target: TabDragTarget = {
    window_id: props.windowId,
    move_tab: (from, to) => latest.current.onReorder(from, to),
    receive_tab: (tab, index) => latest.current.onReceiveTab(tab, index),
    detach_tab: (tab, x, y) => latest.current.onDetach(tab, x, y),
  };

  // The keyboard moved the selection: the newly selected tab takes the focus once it is drawn.
  useEffect(() => {
    const id = focus_next.current;
    if (id === null || id !== activeTabId) return;
    focus_next.current = null;
    tab_elements.current.get(id)?.focus();
  }, [activeTabId]);

  // The menu closes on any press outside it, and on Escape.
  useEffect(() => {
    if (!menu) return;
    const on_press = (event: globalThis.MouseEvent): void => {
      if (event.target instanceof Element && event.target.closest('.context-menu')) return;
      set_menu(null);
    };
    const on_key = (event: globalThis.KeyboardEvent): void => {
      if (event.key === 'Escape') set_menu(null);
    };
    document.addEventListener('mousedown', on_press, true);
    document.addEventListener('keydown', on_key);
    return () => {
      document.removeEventListener('mousedown', on_press, true);
      document.removeEventListener('keydown', on_key);
    };
  }, [menu]);

  const slot_at = (strip: HTMLElement, pointer_x: number): number => {
    const boxes = [...strip.querySelectorAll('[role=tab]')].map((el) => el.getBoundingClientRect());
    return drop_slot(pointer_x, boxes);
  };

  const on_drag_over = (event: DragEvent<HTMLDivElement>): void => {
    event.preventDefault();
    const next = slot_at(event.currentTarget, event.clientX);
    if (next !== slot) set_slot(next);
  };

  const on_drag_leave = (event: DragEvent<HTMLDivElement>): void => {
    if (!(event.relatedTarget instanceof Node) || !event.currentTarget.contains(event.relatedTarget)) set_slot(null);
  };

  const on_drop = (event: DragEvent<HTMLDivElement>): void => {
    event.preventDefault();
    set_slot(null);
    drop_tab(event.dataTransfer, target, slot_at(event.currentTarget, event.clientX), drag.current);
  };

  const on_drag_end = (event: DragEvent<HTMLElement>): void => {
    set_slot(null);
    const source = drag.current;
    drag.current = null;
    if (!source) return;
    const at_release = { clientX: event.clientX, clientY: event.clientY, screenX: event.screenX, screenY: event.screenY };
    void pointer_at_drag_end(at_release).then((pointer) => end_tab_drag(target, source, pointer));
  };

  const select = (index: number): void => {
    const tab = tabs[(index + tabs.length) % tabs.length];
    focus_next.current = tab.id;
    if (tab.id === activeTabId) tab_elements.current.get(tab.id)?.focus();
    props.onSelect(tab.id);
  };

  const on_key = (event: KeyboardEvent<HTMLElement>, tab: Tab, index: number): void => {
    switch (event.key) {
      case 'ArrowRight':
        select(index + 1);
        break;
      case 'ArrowLeft':
        select(index - 1);
        break;
      case 'Home':
        select(0);
        break;
      case 'End':
        select(tabs.length - 1);
        break;
      case 'Delete':
      case 'Backspace':
        if (!tab.pinned) props.onClose(tab.id);
        break;
      case 'Enter':
      case ' ':
        props.onSelect(tab.id);
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  const on_middle = (event: MouseEvent<HTMLElement>, tab: Tab): void => {
    if (event.button !== 1) return;
    event.preventDefault();
    if (event.type === 'auxclick' && !tab.pinned) props.onClose(tab.id);
  };

  const menu_tab = menu ? tabs.find((t) => t.id === menu.tabId) : undefined;

  return (
    <div
      className="browser-tabs"
      data-window-id={props.windowId}
      onDragOver={on_drag_over}
      onDragLeave={on_drag_leave}
      onDrop={on_drop}
    >
      <div
        ref={scroller.list}
        role="tablist"
        aria-label="Open tabs"
        className={scroller.className}
        onWheel={scroller.on_wheel}
        onScroll={scroller.on_scroll}
      >
        {tabs.map((tab, index) => {
          const title = titleFor(tab);
          const active = tab.id === activeTabId;
          const classes = ['browser-tab'];
          if (active) classes.push('is-active');
          if (tab.pinned) classes.push('is-pinned');
          if (busyTabId && tab.id === busyTabId) classes.push('is-busy');
          if (slot === index) classes.push('is-drop-before');
          return (
            <div
              key={tab.id}
              ref={(el) => {
                if (el) tab_elements.current.set(tab.id, el);
                else tab_elements.current.delete(tab.id);
              }}
              role="tab"
              className={classes.join(' ')}
              aria-selected={active}
              aria-label={title}
              tabIndex={active ? 0 : -1}
              title={title}
              data-tab-id={tab.id}
              draggable
              onClick={() => props.onSelect(tab.id)}
              onMouseDown={(event) => on_middle(event, tab)}
              onAuxClick={(event) => on_middle(event, tab)}
              onContextMenu={(event) => {
                event.preventDefault();
                set_menu({ x: event.clientX, y: event.clientY, tabId: tab.id });
              }}
              onKeyDown={(event) => on_key(event, tab, index)}
              onDragStart={(event) => {
                drag.current = start_tab_drag(event.dataTransfer, target, tab, index, title);
              }}
              onDragEnd={on_drag_end}
            >
              <TabIcon kind={tab.kind} />
              {tab.pinned ? (
                <span className="browser-tab-pin" aria-label="Pinned">
                  {icon_frame(12, undefined, <path d="M9 4h6l-1 5 3 3H7l3-3zM12 12v8" />)}
                </span>
              ) : (
                <>
                  <span className="browser-tab-title">{title}</span>
                  <button
                    type="button"
                    className="browser-tab-close"
                    aria-label={`Close ${title}`}
                    tabIndex={-1}
                    onClick={(event) => {
                      event.stopPropagation();
                      props.onClose(tab.id);
                    }}
                  >
                    {icon_frame(12, undefined, <path d="M6 6l12 12M18 6L6 18" />)}
                  </button>
                </>
              )}
            </div>
          );
        })}
      </div>
      <button type="button" className="browser-tab-new" aria-label="New tab" title="New tab" onClick={props.onNewTab}>
        {icon_frame(14, undefined, <path d="M12 5v14M5 12h14" />)}
      </button>
      {menu && menu_tab && (
        <div className="context-menu" role="menu" style={{ position: 'fixed', left: menu.x, top: menu.y }}>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              set_menu(null);
              props.onPin(menu_tab.id);
            }}
          >
            {menu_tab.pinned ? 'Unpin' : 'Pin'}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              set_menu(null);
              props.onClose(menu_tab.id);
            }}
          >
            Close
          </button>
        </div>
      )}
    </div>
  );
}
