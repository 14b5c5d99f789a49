import { useEffect, useState } from 'react';
import { in_desktop_shell, listen } from '../host';
import { open_project_folder } from '../workspace/commands';
import { AiCautionNote } from '../learning/ai_caution';
import { use_window_chat_model } from '../workspace/scoped_model';
import { WindowSettingsDialog } from '../workspace/WindowSettingsDialog';
import { WorkspaceView } from '../workspace/WorkspaceView';
import { ThemePicker } from './ThemePicker';
import { use_window_theme } from './theme';
import { start_param } from '../model/window_mode';
import { close_current_window, OPEN_PROJECT_EVENT } from './window_ops';
import { WindowSurfaces } from './WindowSurfaces';

/** Opens a project folder in Developer Mode's workspace; blank roots and failures are ignored. */
export async function open_project(root: unknown): Promise<void> {
  if (typeof root !== 'string' || root.trim() === '' || !in_desktop_shell()) return;
  try {
    await open_project_folder(root);
  } catch {
    // the workspace view shows no folder; the learner can open one there
  }
}

/** The workspace window's frame: theme, chat model, the start folder and folders sent by other windows. */
export function WorkspaceWindowFrame() {
  use_window_theme();
  const chat_model = use_window_chat_model();
  const [settings_open, set_settings_open] = useState(false);

  useEffect(() => {
    void open_project(start_param('root'));
    let active = true;
    let off: (() => void) | undefined;
    void listen<{ root?: unknown } | null>(OPEN_PROJECT_EVENT, (event) => void open_project(event.payload?.root)).then(
      (unlisten) => {
        if (active) off = unlisten;
        else unlisten();
      },
    );
    return () => {
      active = false;
      off?.();
    };
  }, []);

  return (
    <>
      <WindowSurfaces />
      <div className="corner-stack">
        <AiCautionNote />
      </div>
      <WorkspaceView
        chat_model={chat_model}
        on_close={() => void close_current_window()}
        on_settings={() => set_settings_open(true)}
      />
      {settings_open && <WindowSettingsDialog theme_control={<ThemePicker />} on_close={() => set_settings_open(false)} />}
    </>
  );
}
