// One exact prompt per builder, from a small fixed input and a pinned clock. Any change of wording
// shows here as a diff against the files in __golden__.

import { describe, expect, it } from 'vitest';
import type { PlanModule } from '../../model/workspace';
import {
  build_ai_deck_prompt,
  build_checkpoint_quiz_prompt,
  build_course_plan_prompt,
  build_general_chat_prompt,
  build_grading_prompt,
  build_lesson_package_prompt,
  build_manual_page_prompt,
  build_module_chat_prompt,
  build_module_lesson_prompt,
  build_vision_prompt,
  format_source_pack,
  lab_environment,
  memory_context,
  type PackSource,
  type TutorPersona,
} from '.';

const clock = (): Date => new Date(2026, 6, 15, 12);
const persona: TutorPersona = { name: 'Ada', preferences: 'Use metric units.', studentName: 'Sam' };
const linux = lab_environment('Mozilla/5.0 (X11; Linux x86_64)');
const topic = 'Roman aqueducts';
const sources: PackSource[] = [
  {
    id: 1,
    title: 'Aqueduct (water supply)',
    url: 'https://en.wikipedia.org/wiki/Aqueduct_(water_supply)',
    extract: 'An aqueduct is a watercourse constructed to carry water from a source to a distribution point.',
    publisher: 'Wikipedia',
    license: 'CC BY-SA 4.0',
  },
  {
    id: 2,
    title: 'Roman Water Supply',
    url: 'https://example.org/roman-water',
    extract: 'Frontinus counted nine aqueducts serving Rome.',
    publisher: 'Open Library',
    authors: 'A. T. Hodge',
    year: 1992,
  },
];
const plan: PlanModule = {
  moduleId: 2,
  title: 'How gravity moved the water',
  learningObjective: 'Explain how a steady gradient carried water to Rome.',
  requiresWebResearch: false,
  visualType: 'MERMAID_DIAGRAM',
  visualSpec: 'Source-to-city flow and a gradient profile',
  checkpointQuiz: [],
  status: 'active',
};
const previous = 'Rome drew water from springs in the hills east of the city.';
const memories = memory_context([
  { kind: 'memory', content: 'Prefers worked numbers.' },
  { kind: 'skill', content: 'Short diagrams first.' },
]);
const lesson =
  '## The gradient\n\nThe Aqua Marcia fell about 0.3 m per km.\n\n```mermaid\nflowchart LR\nA-->B\n```\n\n## Siphons\n\nSome valleys needed inverted siphons.\n\n```study\n{"terms":[]}\n```';

describe('golden prompts', () => {
  it.each<[string, () => string]>([
    [
      'module_lesson',
      () =>
        build_module_lesson_prompt(topic, 2, previous, persona, plan, {
          sourcePack: format_source_pack(sources, 'lesson'),
          labEnvironment: linux,
          presets: { style: 'visual_first', depth: 'in_depth' },
          memoryContext: memories,
          numCtx: 16384,
          usedPhotos: ['Pont du Gard'],
          clock,
        }),
    ],
    [
      'lesson_package',
      () =>
        build_lesson_package_prompt(topic, 2, previous, persona, plan, {
          sourcePack: format_source_pack(sources, 'lesson'),
          presets: { audience: 'teacher', gradeLevel: '6–8' },
          numCtx: 16384,
          template: 'history',
          clock,
        }),
    ],
    [
      'course_plan',
      () => build_course_plan_prompt(topic, persona, format_source_pack(sources, 'plan'), { pace: 'reading' }, 'auto'),
    ],
    ['checkpoint_quiz', () => build_checkpoint_quiz_prompt(lesson, topic, plan.title, persona)],
    [
      'module_chat',
      () =>
        build_module_chat_prompt(
          topic,
          2,
          [
            { role: 'assistant', content: lesson },
            { role: 'user', content: 'Why not pipes?' },
            { role: 'assistant', content: 'Lead pipes were used inside the city.' },
          ],
          'How steep was it?',
          persona,
          {
            sourcesText: format_source_pack(sources.slice(0, 1), 'answer'),
            labEnvironment: linux,
            presets: { pace: 'checkpoints' },
            template: 'auto',
            clock,
          },
        ),
    ],
    [
      'general_chat',
      () =>
        build_general_chat_prompt(
          [
            { role: 'user', content: 'How much VRAM does a 32B model need?' },
            { role: 'assistant', content: 'About 20 GB at Q4.' },
          ],
          'And at Q8?',
          persona,
          linux,
          format_source_pack([], 'answer'),
        ),
    ],
    ['ai_deck', () => build_ai_deck_prompt('Tides')],
    ['vision', () => build_vision_prompt('What bridge is this?', persona)],
    [
      'grading',
      () => build_grading_prompt({ filename: 'essay.docx', text: 'Aqueducts carried water downhill.' }, persona),
    ],
    [
      'manual_page',
      () => build_manual_page_prompt('Where is the reset switch?', 'Pump manual', 4, 'Reset switch: lower left.', persona),
    ],
  ])('%s', async (name, build) => {
    await expect(build()).toMatchFileSnapshot(`./__golden__/${name}.txt`);
  });
});
