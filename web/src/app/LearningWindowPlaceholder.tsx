/**
 * Stand-in for the learning app's frame until its own views arrive: it runs what the page shell
 * asks of every learning window (theme, the registry's heartbeat and, in the main window, its
 * start) and keeps a bare tab list that speaks the tab hand-over protocol between windows. Its
 * stage holds only the local-services checklist, where the conversation header will have it.
 */
import { useEffect, useRef, useState, type DragEvent } from 'react';
import {
  drop_slot,
  drop_tab,
  end_tab_drag,
  listen_tab_taken,
  start_tab_drag,
  type TabDragSource,
  type TabDragTarget,
} from './tab_drag';
import { MainWindowServiceBanner } from './MainWindowServiceBanner';
import { use_window_theme } from './theme';
import { start_workspace, stop_workspace } from './workspace/store';
import { current_window_id, new_window_id } from './window_mode';
import { start_main_window, use_window_memory } from './window_memory';
import { close_current_window, open_tab_window } from './window_ops';
import {
  read_window_registry,
  remove_window_record,
  same_tab_target,
  upsert_window_record,
  type Tab,
  type WindowRecord,
} from './window_registry';

interface TabsState {
  tabs: Tab[];
  active: string;
}

function new_topic_tab(): Tab {
  return { id: crypto.randomUUID(), kind: 'new-topic', pinned: false };
}

function initial_tabs(window_id: string): TabsState {
  const registry = read_window_registry();
  const record = registry.windows.find((r) => r.id === window_id);
  if (record && record.tabs.length > 0 && (window_id !== 'main' || registry.rememberWindows)) {
    const active = record.tabs.some((t) => t.id === record.activeTabId) ? record.activeTabId : record.tabs[0].id;
    return { tabs: record.tabs, active };
  }
  const tab = new_topic_tab();
  return { tabs: [tab], active: tab.id };
}

const KIND_TITLES: Record<Tab['kind'], string> = { 'new-topic': 'New topic', module: 'Module', chat: 'Chat', album: 'Album' };

export function LearningWindowPlaceholder() {
  use_window_theme();
  useEffect(() => {
    void start_workspace();
    return stop_workspace;
  }, []);
  const window_id = current_window_id();
  const [state, set_state] = useState<TabsState>(() => initial_tabs(window_id));
  const current = useRef(state);
  const commit = (next: TabsState): void => {
    current.current = next;
    set_state(next);
  };
  const memory = use_window_memory(window_id, state.tabs, state.active);
  const drag = useRef<TabDragSource | null>(null);

  const close_tab = (id: string): void => {
    const { tabs, active } = current.current;
    const index = tabs.findIndex((t) => t.id === id);
    if (index < 0) return;
    const rest = tabs.filter((t) => t.id !== id);
    if (rest.length === 0) {
      if (window_id !== 'main') {
        memory.mark_closing();
        remove_window_record(window_id);
        void close_current_window();
        return;
      }
      const tab = new_topic_tab();
      commit({ tabs: [tab], active: tab.id });
      return;
    }
    commit({ tabs: rest, active: active === id ? rest[Math.max(0, index - 1)].id : active });
  };

  const target: TabDragTarget = {
    window_id,
    move_tab: (from, to) => {
      const tabs = [...current.current.tabs];
      const [tab] = tabs.splice(from, 1);
      tabs.splice(Math.min(Math.max(0, to), tabs.length), 0, tab);
      commit({ ...current.current, tabs });
    },
    receive_tab: (tab, index) => {
      const { tabs } = current.current;
      const here = tabs.find((t) => t.id === tab.id || same_tab_target(t, tab));
      if (here) {
        commit({ tabs, active: here.id });
        return;
      }
      const next = [...tabs];
      next.splice(Math.min(Math.max(0, index), tabs.length), 0, tab);
      commit({ tabs: next, active: tab.id });
    },
    detach_tab: (tab, screen_x, screen_y) => {
      const record: WindowRecord = {
        id: new_window_id(),
        tabs: [tab],
        activeTabId: tab.id,
        x: screen_x - 40,
        y: screen_y - 16,
        width: 980,
        height: 720,
      };
      upsert_window_record(record);
      close_tab(tab.id);
      void open_tab_window(record, screen_x, screen_y);
    },
  };

  useEffect(() => {
    if (window_id === 'main') start_main_window();
  }, [window_id]);

  useEffect(() => listen_tab_taken(window_id, (tab_id) => close_tab(tab_id)), [window_id]);

  const on_drop = (event: DragEvent<HTMLDivElement>): void => {
    event.preventDefault();
    const boxes = [...event.currentTarget.querySelectorAll('[role=tab]')].map((el) => el.getBoundingClientRect());
    drop_tab(event.dataTransfer, target, drop_slot(event.clientX, boxes), drag.current);
  };

  return (
    <div className="app-shell">
      <div className="chat-workspace">
        <div
          className="browser-tabs"
          role="tablist"
          aria-label="Open tabs"
          data-window-id={window_id}
          onDragOver={(event) => event.preventDefault()}
          onDrop={on_drop}
        >
          {state.tabs.map((tab, index) => (
            <div
              key={tab.id}
              role="tab"
              className={`browser-tab${tab.id === state.active ? ' is-active' : ''}`}
              aria-selected={tab.id === state.active}
              data-tab-id={tab.id}
              draggable
              onClick={() => commit({ ...current.current, active: tab.id })}
              onDragStart={(event) => {
                drag.current = start_tab_drag(event.dataTransfer, target, tab, index, KIND_TITLES[tab.kind]);
              }}
              onDragEnd={(event) => {
                if (drag.current) end_tab_drag(target, drag.current, event);
                drag.current = null;
              }}
            >
              {KIND_TITLES[tab.kind]}
            </div>
          ))}
        </div>
        <div className="chat-frame">
          <div className="chat-frame-main">
            <MainWindowServiceBanner />
          </div>
        </div>
      </div>
    </div>
  );
}
