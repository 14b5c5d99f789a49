/** The settings window's System Prompts & Context tab: the context window, the model's own prompt and the teacher. */
import { useEffect, useRef, useState } from 'react';
import { current_provider_settings, NUM_CTX_MAX, NUM_CTX_MIN, save_page_provider_settings, SETTINGS_NOT_SAVED, use_provider_settings } from '../generation/provider_settings';
import type { TutorProfile } from '../model/workspace';
import { HiddenFileInput, SavedNote, SettingRow } from './settings_rows';
import { error_text } from '../generation/generation_calls';

export interface PromptsPanelProps {
  selectedModel: string;
  teacher: TutorProfile;
  teacherDraft: TutorProfile;
  onTeacherDraft: (draft: TutorProfile) => void;
  teacherSaveNote: string;
  onTeacherPhoto: (file: File) => void;
  onSaveTeacher: () => void;
}

const PERSONA_PLACEHOLDER = 'Example:\nExplain with everyday analogies before the formal definition.\nAsk me one question at the end of each answer.';

export function teacher_changed(draft: TutorProfile, saved: TutorProfile): boolean {
  return draft.name !== saved.name || draft.photoDataUrl !== saved.photoDataUrl || draft.preferences !== saved.preferences;
}

export function PromptsPanel(props: PromptsPanelProps) {
  const settings = use_provider_settings();
  const [num_ctx, setNumCtx] = useState(settings.numCtx);
  const [prompt, setPrompt] = useState(settings.modelPrompts[props.selectedModel] ?? '');
  const photo_input = useRef<HTMLInputElement | null>(null);
  const { teacherDraft: draft, onTeacherDraft: set_draft } = props;

  useEffect(() => {
    setNumCtx(settings.numCtx);
    setPrompt(settings.modelPrompts[props.selectedModel] ?? '');
  }, [settings, props.selectedModel]);

  const [failure, set_failure] = useState('');
  const saved = (saving: Promise<unknown>): void =>
    void saving.then(
      () => set_failure(''),
      (reason) => set_failure(error_text(reason, SETTINGS_NOT_SAVED)),
    );
  const save_ctx = (): void => saved(save_page_provider_settings({ ...current_provider_settings(), numCtx: num_ctx }));
  const save_prompt = (): void => {
    const current = current_provider_settings();
    saved(save_page_provider_settings({ ...current, modelPrompts: { ...current.modelPrompts, [props.selectedModel]: prompt } }));
  };

  return (
    <div className="settings-panel-body">
      <SavedNote note={failure} />
      <SettingRow
        label="Context window"
        help="Tokens Ollama can keep in memory for this request. Merged into options; it does not replace temperature or the teacher prompt."
      >
        <input
          type="range"
          aria-label="Context window"
          min={NUM_CTX_MIN}
          max={NUM_CTX_MAX}
          step={1024}
          value={num_ctx}
          onChange={(e) => setNumCtx(Number(e.target.value))}
          onPointerUp={save_ctx}
          onKeyUp={save_ctx}
        />
        <span>{num_ctx.toLocaleString()} tokens</span>
      </SettingRow>
      <SettingRow
        label="Custom system prompt"
        help="Extra instructions for the model selected in Primary Model. Prepended as a system message. The teacher voice in the lesson prompt stays."
      >
        {props.selectedModel ? (
          <>
            <textarea
              aria-label="Custom system prompt"
              placeholder="Optional. Example: Keep answers short, and always give a real example."
              value={prompt}
              onChange={(e) => setPrompt(e.target.value)}
              onBlur={save_prompt}
            />
            <p className="settings-help">{props.selectedModel}</p>
          </>
        ) : (
          <p className="settings-note">Select a model first.</p>
        )}
      </SettingRow>
      <SettingRow label="Teacher photo" help="Click the circle to upload a custom photo.">
        <button type="button" className="teacher-photo" aria-label="Teacher photo" onClick={() => photo_input.current?.click()}>
          {draft.photoDataUrl ? <img src={draft.photoDataUrl} alt="" /> : 'Add photo'}
        </button>
        <HiddenFileInput input={photo_input} accept="image/*" onFile={props.onTeacherPhoto} />
        {draft.photoDataUrl && (
          <button type="button" className="app-btn" onClick={() => set_draft({ ...draft, photoDataUrl: '' })}>
            Remove photo
          </button>
        )}
      </SettingRow>
      <SettingRow label="Teacher's name" help={`This replaces Teacher in the Ask button, like Ask ${draft.name.trim() || 'Alex'}.`}>
        <input aria-label="Teacher's name" placeholder="Teacher" value={draft.name} onChange={(e) => set_draft({ ...draft, name: e.target.value })} />
      </SettingRow>
      <SettingRow label="Teacher persona" help="Included in every lesson, follow-up, and chat. Write standing rules the way you want them.">
        <textarea
          aria-label="Teacher persona"
          rows={8}
          placeholder={PERSONA_PLACEHOLDER}
          value={draft.preferences}
          onChange={(e) => set_draft({ ...draft, preferences: e.target.value })}
        />
        <button type="button" className="app-btn" disabled={!teacher_changed(draft, props.teacher)} onClick={props.onSaveTeacher}>
          Save
        </button>
        {props.teacherSaveNote && <span className="settings-note" role="status">{props.teacherSaveNote}</span>}
      </SettingRow>
    </div>
  );
}
