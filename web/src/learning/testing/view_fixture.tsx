// Under --automation only: browser tests mount the lesson view through
// window.__TESSELLON_VIEWS__ on data they give; every action is recorded instead of run.
// A normal start never loads this.

import { createRoot, type Root } from 'react-dom/client';
import { ConversationView, type ConversationActions, type ConversationViewProps } from '../ConversationView';
import { set_reading_pref, type ReadingPrefs } from '../reading_prefs';
import { ShortcutTable } from '../ShortcutTable';

export type FixtureProps = Omit<ConversationViewProps, 'actions' | 'onComposerText'>;
type Call = [keyof ConversationActions, ...unknown[]];

const ACTION_NAMES: ReadonlyArray<keyof ConversationActions> = [
  'submit',
  'generate_module_lesson',
  'pause_course_writing',
  'resume_course_writing',
  'open_in_current_tab',
  'show_tab',
  'open_cancel_dialog',
  'proceed_with_cloud_model',
  'clear_cloud_offer',
  'set_web_research_mode',
  'continue_answer',
  'pass_and_extend_module',
  'ask_about_missed_questions',
];

let root: Root | null = null;
let props: FixtureProps | null = null;
const calls: Call[] = [];

const recorded = Object.fromEntries(
  ACTION_NAMES.map((name) => [name, (...args: unknown[]) => void calls.push([name, ...args])]),
) as unknown as ConversationActions;

function container(): Root {
  if (root) return root;
  // The lesson view alone: the window's own views leave the page so no selector finds them.
  document.getElementById('root')?.remove();
  const el = document.createElement('div');
  el.id = 'view-fixture';
  // Over the whole window, so the conversation has a height to scroll in.
  el.style.cssText = 'position:fixed;inset:0;display:flex;flex-direction:column;z-index:1000';
  document.body.append(el);
  root = createRoot(el);
  return root;
}

function render(): void {
  if (!props) return;
  const current = props;
  container().render(
    <ConversationView
      {...current}
      onComposerText={(text) => {
        props = { ...current, composerText: text };
        render();
      }}
      actions={recorded}
    />,
  );
}

export function install_view_fixture(): void {
  const api = Object.freeze({
    mount_conversation: (next: FixtureProps): void => {
      props = next;
      render();
    },
    /** Shallow-merges into the mounted props. */
    update: (change: Partial<FixtureProps>): void => {
      if (!props) return;
      props = { ...props, ...change };
      render();
    },
    calls: (): Call[] => calls.slice(),
    /**
     * The shortcut table in a panel over the right of the window, which stays live underneath,
     * so a chord rebound here is what the window's keyboard runs.
     */
    /** A reading preference changed as the settings window changes it. */
    set_reading_pref: <K extends keyof ReadingPrefs>(field: K, value: ReadingPrefs[K]): Promise<ReadingPrefs> => set_reading_pref(field, value),
    mount_shortcut_table: (): void => {
      if (document.getElementById('shortcut-fixture')) return;
      const el = document.createElement('div');
      el.id = 'shortcut-fixture';
      el.className = 'settings-dialog';
      el.style.cssText = 'position:fixed;top:0;right:0;bottom:0;width:460px;overflow:auto;z-index:1000';
      document.body.append(el);
      createRoot(el).render(<ShortcutTable />);
    },
  });
  Object.defineProperty(window, '__TESSELLON_VIEWS__', { value: api, configurable: false, writable: false });
}
