// The Learn New Topic page above the composer: what kind of subject the course is (or "Auto",
// read from the topic) and the learning presets every new course starts with. The presets are
// one remembered setting; the template choice belongs to the window.

import { useState } from 'react';
import {
  AUDIENCE_OPTIONS,
  course_templates,
  DEPTH_OPTIONS,
  GRADE_LEVEL_MAX,
  GRADE_LEVELS,
  normalise_grade_level,
  PACE_OPTIONS,
  STYLE_OPTIONS,
  type LearningPresets,
  type PresetOption,
} from '../generation/prompts/presets';
import { template_reading, type TemplateChoice } from './new_topic';

export const NEW_TOPIC_INTRO =
  'Name anything you want to learn — a period of history, a science, a language, an instrument, a skill. Tessellon builds a course around it, starting with Module 1.';

interface ChipProps {
  label: string;
  hint: string;
  selected: boolean;
  suggested?: boolean;
  title?: string;
  onPick(): void;
}

function Chip({ label, hint, selected, suggested = false, title, onPick }: ChipProps) {
  const state = `${selected ? ' is-active' : ''}${suggested ? ' is-suggested' : ''}`;
  return (
    <button type="button" role="radio" aria-checked={selected} className={`preset-chip${state}`} title={title} onClick={onPick}>
      <span className="preset-chip-label">{label}</span>
      {hint && <span className="preset-chip-hint">{hint}</span>}
    </button>
  );
}

function PresetRow<T extends string>(props: {
  label: string;
  group: string;
  options: ReadonlyArray<PresetOption<T>>;
  value: T;
  onPick(id: T): void;
}) {
  return (
    <div className="preset-row">
      <span className="preset-row-label">{props.label}</span>
      <div className="preset-chips" role="radiogroup" aria-label={props.group}>
        {props.options.map((option) => (
          <Chip
            key={option.id}
            label={option.label}
            hint={option.hint}
            selected={option.id === props.value}
            onPick={() => props.onPick(option.id)}
          />
        ))}
      </div>
    </div>
  );
}

const is_listed_grade = (value: string | undefined): boolean =>
  value !== undefined && (GRADE_LEVELS as readonly string[]).includes(value);

export interface GradeLevelPickerProps {
  value: string | undefined;
  onChange(value: string | undefined): void;
}

export function GradeLevelPicker({ value, onChange }: GradeLevelPickerProps) {
  const [other, set_other] = useState(() => value !== undefined && !is_listed_grade(value));
  // The field keeps what was typed (a space at the end included) while the stored value is its
  // tidied form; a value changed elsewhere replaces it.
  const [draft, set_draft] = useState(() => (is_listed_grade(value) ? '' : (value ?? '')));
  const shown = normalise_grade_level(draft) === value ? draft : is_listed_grade(value) ? '' : (value ?? '');

  const pick = (grade: string): void => {
    set_other(false);
    onChange(grade === value ? undefined : grade);
  };
  const pick_other = (): void => {
    set_other(true);
    if (is_listed_grade(value)) onChange(undefined);
  };

  return (
    <div className="preset-row preset-grade">
      <span className="preset-row-label">Grade level</span>
      <div className="preset-grade-body">
        <div className="preset-chips" role="radiogroup" aria-label="Grade level">
          {GRADE_LEVELS.map((grade) => (
            <Chip key={grade} label={grade} hint="" selected={!other && value === grade} onPick={() => pick(grade)} />
          ))}
          <Chip label="Other…" hint="" selected={other} onPick={pick_other} />
        </div>
        {other && (
          <input
            className="app-input preset-grade-input"
            type="text"
            aria-label="Describe the class"
            placeholder="e.g. AP US History, ESL beginners, 7th grade honors"
            maxLength={GRADE_LEVEL_MAX}
            autoFocus
            value={shown}
            onChange={(event) => {
              const text = event.target.value.slice(0, GRADE_LEVEL_MAX);
              set_draft(text);
              onChange(normalise_grade_level(text));
            }}
          />
        )}
      </div>
    </div>
  );
}

export interface PresetPickerProps {
  value: LearningPresets;
  onChange(value: LearningPresets): void;
  /** The settings dialog's smaller form; only the look differs. */
  compact?: boolean;
}

export function PresetPicker({ value, onChange, compact = false }: PresetPickerProps) {
  const set = <K extends keyof LearningPresets>(key: K, next: LearningPresets[K]): void => onChange({ ...value, [key]: next });
  const audience = value.audience ?? 'learner';
  return (
    <div className={compact ? 'preset-picker is-compact' : 'preset-picker'} role="group" aria-label="Learning presets" data-tour="presets">
      <PresetRow label="Who it's for" group="Who the course is for" options={AUDIENCE_OPTIONS} value={audience} onPick={(id) => set('audience', id)} />
      {audience === 'teacher' && (
        <GradeLevelPicker
          value={value.gradeLevel}
          onChange={(grade) => {
            const next: LearningPresets = { ...value };
            if (grade === undefined) delete next.gradeLevel;
            else next.gradeLevel = grade;
            onChange(next);
          }}
        />
      )}
      <PresetRow label="How you learn" group="Learning style" options={STYLE_OPTIONS} value={value.style} onPick={(id) => set('style', id)} />
      <PresetRow label="Checkpoints" group="Checkpoints and homework" options={PACE_OPTIONS} value={value.pace ?? 'checkpoints'} onPick={(id) => set('pace', id)} />
      <PresetRow label="How deep" group="Learning depth" options={DEPTH_OPTIONS} value={value.depth} onPick={(id) => set('depth', id)} />
    </div>
  );
}

export interface TemplatePickerProps {
  value: TemplateChoice;
  /** The composer's text, read for the subject it names. */
  topic: string;
  onChange(value: TemplateChoice): void;
}

export function TemplatePicker({ value, topic, onChange }: TemplatePickerProps) {
  const reading = template_reading(topic);
  return (
    <div className="preset-row preset-templates" data-tour="templates">
      <span className="preset-row-label">What kind of subject</span>
      <div className="preset-chips" role="radiogroup" aria-label="Course template">
        <Chip
          label="Auto"
          hint={reading ? `Reads as ${reading.label}` : 'Picks from the topic'}
          selected={value === 'auto'}
          onPick={() => onChange('auto')}
        />
        {course_templates.map((template) => (
          <Chip
            key={template.id}
            label={template.label}
            hint={template.hint}
            title={template.spine}
            selected={value === template.id}
            suggested={value === 'auto' && reading?.id === template.id}
            onPick={() => onChange(template.id)}
          />
        ))}
      </div>
    </div>
  );
}

export interface LearnNewTopicProps {
  /** The composer's text. */
  topic: string;
  template: TemplateChoice;
  onTemplate(value: TemplateChoice): void;
  presets: LearningPresets;
  onPresets(value: LearningPresets): void;
}

/** What the stage shows on a new-topic tab, above the composer. */
export function LearnNewTopic({ topic, template, onTemplate, presets, onPresets }: LearnNewTopicProps) {
  return (
    <div className="new-topic-page">
      <p className="new-topic-intro">{NEW_TOPIC_INTRO}</p>
      <TemplatePicker value={template} topic={topic} onChange={onTemplate} />
      <PresetPicker value={presets} onChange={onPresets} />
    </div>
  );
}
