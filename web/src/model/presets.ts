// The tables a course record is checked against: how a course is taught (learning presets) and
// the subject fields a course can be ordered by. The prompts build their wording on these ids.

export const SUBJECT_DOMAINS = [
  'general',
  'history',
  'science',
  'math',
  'computing',
  'language',
  'literature',
  'arts',
  'health',
  'business',
  'law',
  'social',
  'trades',
] as const;
export type SubjectDomain = (typeof SUBJECT_DOMAINS)[number];

export const PRESET_STYLES = [
  'hands_on',
  'visual_first',
  'conceptual',
  'accredited_academic',
  'mentor_coach',
  'casual_chill',
] as const;
export const PRESET_DEPTHS = ['from_scratch', 'in_depth', 'skim'] as const;
export const PRESET_PACES = ['checkpoints', 'reading'] as const;
export const PRESET_AUDIENCES = ['learner', 'teacher'] as const;
export const SUBJECT_GUIDES = SUBJECT_DOMAINS;

export type PresetStyle = (typeof PRESET_STYLES)[number];
export type PresetDepth = (typeof PRESET_DEPTHS)[number];
export type PresetPace = (typeof PRESET_PACES)[number];
export type PresetAudience = (typeof PRESET_AUDIENCES)[number];
