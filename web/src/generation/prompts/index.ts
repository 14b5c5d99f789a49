// The prompt library: every prompt the page sends is built here.

export * from './packing';
export * from '../../library/subject_domains';
export * from './presets';
export * from './shared';
export * from './tool_blocks';
export {
  lesson_title,
  visual_description,
  visuals_block,
  PHOTOGRAPHS_BLOCK,
  type LessonPromptOptions,
} from './lesson_parts';
export * from './lesson';
export * from './lesson_package';
export * from './course_plan';
export * from './chat';
export * from './ai_deck';
export {
  load_learning_presets,
  save_learning_presets,
  current_learning_presets,
  on_learning_presets_change,
  use_learning_presets,
} from './presets_store';

export { lab_environment as lab_environment_note, format_source_pack as sources_prompt_block } from './shared';
