// Starting a course from the Learn New Topic page, and how the page reads the learner's topic.

import { course_template, type LearningPresets } from '../generation/prompts/presets';
import { detect_subject_domain, type SubjectDomain } from '../library/subject_domains';

/** The window's template choice: "auto" or one subject guide. It is not saved. */
export type TemplateChoice = 'auto' | SubjectDomain;

/** The subject guide the topic reads as, with its label; null while the topic is blank. */
export function template_reading(topic: string): { id: SubjectDomain; label: string } | null {
  if (topic.trim() === '') return null;
  const id = detect_subject_domain(topic);
  return { id, label: course_template(id).label };
}

export interface TopicStart {
  tabId: string;
  presets: LearningPresets;
  template: TemplateChoice;
  /** The cloud model, when the learner took the cloud offer. */
  modelOverride?: string;
}

/** The part of the generation engine a new course needs. */
export interface CourseStarter {
  generate_module_lesson(
    topic: string,
    module_number: number,
    course_id: string,
    options: { tabId: string; presets: LearningPresets; template: string; modelOverride?: string },
  ): Promise<void>;
}

/**
 * Plans a new course on the topic and writes its module 1, under a new course id. A blank topic
 * starts nothing; the result tells the caller whether to clear the composer.
 */
export function start_topic(topic: string, start: TopicStart, engine: CourseStarter): boolean {
  const text = topic.trim();
  if (text === '') return false;
  const options: { tabId: string; presets: LearningPresets; template: string; modelOverride?: string } = {
    tabId: start.tabId,
    presets: start.presets,
    template: start.template,
  };
  if (start.modelOverride) options.modelOverride = start.modelOverride;
  void engine.generate_module_lesson(text, 1, crypto.randomUUID(), options).catch(() => {});
  return true;
}
