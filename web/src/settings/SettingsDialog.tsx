/**
 * The settings window: a modal over the main window with the navigation of its tabs on the left
 * and the chosen tab's panel on the right. It shows the values it is given and calls the
 * window's handlers; tabs drawn by other parts of the app show their title until they arrive.
 */
import { useEffect, useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { use_trap_focus } from '../learning/trap_focus';
import { AccountTab } from './AccountTab';
import { DataPanel } from './DataPanel';
import { GeneralPanel, type GeneralPanelProps } from './GeneralPanel';
import { ManualsTab } from './ManualsTab';
import { MemoryTab } from './MemoryTab';
import { LocalPanel, ModelPanel, type ModelPanelProps } from './ModelPanels';
import { PromptsPanel, type PromptsPanelProps } from './PromptsPanel';
import { is_settings_tab, SETTINGS_GROUPS, type SettingsTabId } from './settings_window';
import { DeveloperModePanel } from '../workspace/DeveloperModePanel';
import { ToolServersPanel } from '../workspace/ToolServersPanel';
import { WorkspacePanel } from '../workspace/WorkspacePanel';

export type SettingsDialogProps = {
  open: boolean;
  onClose: () => void;
  tab: string;
  onTabChange: (tab: SettingsTabId) => void;
  /** Reloads the reference manual list when the manuals tab changed it. */
  onManualsChanged?: () => void;
} & GeneralPanelProps &
  ModelPanelProps &
  Omit<PromptsPanelProps, 'selectedModel'>;

/** Keeps the page behind from scrolling while the window is open; every way of closing gives it back. */
function use_scroll_lock(open: boolean): void {
  useLayoutEffect(() => {
    if (!open) return;
    const root = document.documentElement;
    const body = document.body;
    const before = { root: root.style.overflow, body: body.style.overflow, x: window.scrollX, y: window.scrollY };
    root.style.overflow = 'hidden';
    body.style.overflow = 'hidden';
    return () => {
      root.style.overflow = before.root;
      body.style.overflow = before.body;
      window.scrollTo(before.x, before.y);
    };
  }, [open]);
}

function title_of(tab: SettingsTabId): string {
  for (const group of SETTINGS_GROUPS) for (const [id, label] of group.tabs) if (id === tab) return label;
  return '';
}

export function SettingsDialog(props: SettingsDialogProps) {
  const { open, onClose } = props;
  const box = useRef<HTMLDivElement | null>(null);
  const close_button = useRef<HTMLButtonElement | null>(null);
  const tab: SettingsTabId = is_settings_tab(props.tab) ? props.tab : 'general';
  use_trap_focus(box, open);
  use_scroll_lock(open);

  useEffect(() => {
    if (open) close_button.current?.focus();
  }, [open]);

  if (!open) return null;

  let panel: ReactNode;
  switch (tab) {
    case 'general':
      panel = <GeneralPanel {...props} />;
      break;
    case 'model':
      panel = <ModelPanel {...props} />;
      break;
    case 'local':
      panel = <LocalPanel onRefreshModels={props.onRefreshModels} />;
      break;
    case 'prompts':
      panel = <PromptsPanel {...props} />;
      break;
    case 'data':
      panel = <DataPanel />;
      break;
    case 'manuals':
      panel = <ManualsTab onChanged={props.onManualsChanged} />;
      break;
    case 'memory':
      panel = <MemoryTab />;
      break;
    case 'workspace':
      panel = <WorkspacePanel />;
      break;
    case 'developer':
      panel = <DeveloperModePanel />;
      break;
    case 'tools':
      panel = <ToolServersPanel />;
      break;
    case 'account':
      panel = <AccountTab />;
      break;
    default:
      panel = <div className="settings-slot" data-settings-slot={tab} />;
  }

  // Drawn at the end of the document: a translucent sidebar's backdrop filter would otherwise
  // become the containing block of the fixed window and shut it inside the sidebar.
  return createPortal(
    <div className="settings-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} id="app-settings" className="settings-dialog" role="dialog" aria-modal="true" aria-labelledby="settings-title" tabIndex={-1}>
        <header className="settings-head">
          <div>
            <p className="setup-kicker">Tessellon</p>
            <h2 id="settings-title">Settings</h2>
          </div>
          <button ref={close_button} type="button" className="app-btn-icon" aria-label="Close settings" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="settings-body">
          <nav className="settings-nav" aria-label="Settings sections">
            {SETTINGS_GROUPS.map(({ group, tabs }) => (
              <div key={group} className="settings-nav-group">
                <p className="settings-nav-title">{group}</p>
                {tabs.map(([id, label]) => (
                  <button
                    key={id}
                    type="button"
                    className={id === tab ? 'settings-nav-tab is-active' : 'settings-nav-tab'}
                    aria-current={id === tab ? 'page' : undefined}
                    data-settings-tab={id}
                    onClick={() => props.onTabChange(id)}
                  >
                    {label}
                  </button>
                ))}
              </div>
            ))}
          </nav>
          <section className="settings-panel" aria-labelledby="settings-panel-title" data-settings-panel={tab}>
            <h3 id="settings-panel-title" className="settings-panel-title">
              {title_of(tab)}
            </h3>
            {panel}
          </section>
        </div>
      </div>
    </div>,
    document.body,
  );
}
