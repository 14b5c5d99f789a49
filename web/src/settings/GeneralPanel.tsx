/** The settings window's General tab: appearance, reading, the learner's name, defaults and the recycle bin. */
import type { MouseEvent, ReactNode } from 'react';
import type { VisualPreferences } from '../generation/provider_settings';
import type { LearningPresets } from '../generation/prompts/presets';
import { PresetPicker } from '../learning/LearnNewTopic';
import { AccentControl, ReadingControls } from '../learning/ReadingControls';
import { use_reading_prefs, use_set_reading_pref } from '../learning/reading_prefs';
import { ShortcutTable } from '../learning/ShortcutTable';
import { WallpaperSettings } from '../learning/WallpaperSettings';
import { trash_days_left, type TrashEntry } from '../model/workspace';
import { SettingRow, SettingSwitch } from './settings_rows';
import { VoiceSettings } from './VoiceSettings';

export const VISUAL_SWITCHES: ReadonlyArray<readonly [keyof VisualPreferences, string, string]> = [
  ['enableInlineKeywordHighlighting', 'Enable Inline Keyword Highlighting', 'Scan Ollama output and highlight key concepts in the lesson text.'],
  ['enableInlineClickableImageBadges', 'Enable Inline Clickable Image Badges', 'Show a photo icon next to concepts. Click it to open an image popover.'],
  ['enableSideBySideVisualPanel', 'Enable Side-by-Side Visual Panel', 'Show a dedicated visual canvas next to the lesson text.'],
  [
    'autoHideSidebar',
    'Fold the Sidebar When You Click Elsewhere',
    'Clicking into the lesson folds the library to its icon rail and gives the width to the lesson; the panel icon at the top opens it again. Off is the same as the pin: the sidebar stays until you close it.',
  ],
];

const KIND_LABELS: Record<TrashEntry['kind'], string> = { course: 'Topic', module: 'Module', chat: 'Chat' };

export interface GeneralPanelProps {
  /** The theme choices (the page shell's own list), applying and storing a choice at once. */
  themeControl: ReactNode;
  studentDraft: string;
  onStudentDraft: (text: string) => void;
  studentName: string;
  nameSaveNote: string;
  onSaveStudentName: () => void;
  rememberWindows: boolean;
  onRememberWindows: (value: boolean) => void;
  learningPresets: LearningPresets;
  onLearningPresets: (value: LearningPresets) => void;
  visualPrefs: VisualPreferences;
  onVisualPref: (key: keyof VisualPreferences, value: boolean) => void;
  onReplayTour: () => void;
  onRerunSetup: () => void;
  trash: TrashEntry[];
  /** The entry's menu: at the pointer on a right-click, anchored to the button that was pressed. */
  onOpenRecycleMenu?: (event: MouseEvent, entry: TrashEntry, anchored: boolean) => void;
  recycleMenuItemId?: string | null;
}

export function GeneralPanel(props: GeneralPanelProps) {
  const reading = use_reading_prefs();
  const set_reading = use_set_reading_pref();
  const draft = props.studentDraft.trim();
  return (
    <div className="settings-panel-body">
      <SettingRow label="App theme" help="Applies immediately. System setting follows the OS color scheme.">
        {props.themeControl}
      </SettingRow>
      <SettingRow label="Accent colour" help="Sits alongside the six themes. Clear it to follow whichever theme is active.">
        <AccentControl />
      </SettingRow>
      <SettingRow label="Reading" help="Applies to lesson text. The interface zoom below scales everything else with it.">
        <ReadingControls />
      </SettingRow>
      <SettingRow label="On launch">
        <SettingSwitch
          label="Continue where I left off"
          description="Reopen the tabs and module you had open when you closed the app. Off starts on a blank Learn New Topic."
          checked={reading.continueOnLaunch}
          onChange={(value) => set_reading('continueOnLaunch', value)}
        />
      </SettingRow>
      <SettingRow label="Voice input">
        <VoiceSettings />
      </SettingRow>
      <SettingRow label="Keyboard shortcuts" help="Click a shortcut and press the keys you want. Escape cancels; Clear removes it.">
        <ShortcutTable />
      </SettingRow>
      <SettingRow label="Wallpaper" help="A background image behind the whole app. Large images are resized before they are saved.">
        <WallpaperSettings />
      </SettingRow>
      <SettingRow label="Your name" help="Your teacher will call you by this name instead of student.">
        <form
          className="settings-inline"
          onSubmit={(e) => {
            e.preventDefault();
            props.onSaveStudentName();
          }}
        >
          <input aria-label="Your name" placeholder="Alex" value={props.studentDraft} onChange={(e) => props.onStudentDraft(e.target.value)} />
          <button type="submit" className="app-btn" disabled={draft === '' || draft === props.studentName}>
            Save
          </button>
          {props.nameSaveNote && <span className="settings-note" role="status">{props.nameSaveNote}</span>}
        </form>
      </SettingRow>
      <SettingRow label="Windows" help="When the app closes, restore these tab windows next time you open it.">
        <label className="settings-check">
          <input type="checkbox" checked={props.rememberWindows} onChange={(e) => props.onRememberWindows(e.target.checked)} />
          Remember windows and tabs
        </label>
      </SettingRow>
      <SettingRow label="Default learning style" help="Used when you start a new topic. You can still change it on the Learn New Topic screen.">
        <PresetPicker compact value={props.learningPresets} onChange={props.onLearningPresets} />
      </SettingRow>
      <SettingRow label="Setup help" help="Replay the 4-step workspace tour, or walk through guided / express setup again.">
        <div className="settings-inline">
          <button type="button" className="app-btn" onClick={props.onReplayTour}>
            Replay App Tour
          </button>
          <button type="button" className="app-btn" onClick={props.onRerunSetup}>
            Re-run Setup Wizard
          </button>
        </div>
      </SettingRow>
      <SettingRow label="Lesson visuals">
        <div className="settings-switches">
          {VISUAL_SWITCHES.map(([key, label, description]) => (
            <SettingSwitch key={key} label={label} description={description} checked={props.visualPrefs[key]} onChange={(v) => props.onVisualPref(key, v)} />
          ))}
        </div>
      </SettingRow>
      <SettingRow label="Recycle Bin" help="Deleted topics, modules, and chats stay here for 30 days, then are recycled automatically.">
        {props.trash.length === 0 ? (
          <p className="settings-empty">The recycle bin is empty.</p>
        ) : (
          <ul className="settings-trash">
            {props.trash.map((entry) => {
              const days = trash_days_left(entry.deletedAt);
              return (
                <li key={entry.id} className="settings-trash-item" onContextMenu={(e) => props.onOpenRecycleMenu?.(e, entry, false)}>
                  <span className="settings-trash-label">{entry.label}</span>
                  <span className="settings-trash-kind">{KIND_LABELS[entry.kind]}</span>
                  {entry.parentTopic && <span className="settings-trash-parent">{entry.parentTopic}</span>}
                  <span className="settings-trash-days">
                    {days} {days === 1 ? 'day' : 'days'} left
                  </span>
                  {props.onOpenRecycleMenu && (
                    <button
                      type="button"
                      className="app-btn-icon"
                      aria-label={`Actions for ${entry.label}`}
                      aria-expanded={props.recycleMenuItemId === entry.id}
                      onClick={(e) => props.onOpenRecycleMenu?.(e, entry, true)}
                    >
                      ⋯
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </SettingRow>
    </div>
  );
}
