// The prompt for one lesson of a unit a teacher will teach: a fixed skeleton the model fills in,
// so that every package has the headings the packet export splits on.

import type { PlanModule } from '../../model/workspace';
import {
  continuity_excerpt,
  FENCE,
  lesson_budget,
  lesson_pack,
  lesson_title,
  PHOTOGRAPHS_BLOCK,
  plan_text,
  STUDY_FENCE_OPEN,
  used_photos_line,
  visual_description,
  visuals_block,
  VISUALS_FIRST_LINE,
  type LessonPromptOptions,
} from './lesson_parts';
import { assemble_prompt, type PromptSection } from './packing';
import { choose_subject_guide, normalise_learning_presets, subject_guide_lines } from './presets';
import { ABOUT_THIS_APP_BLOCK, teacher_preferences, type TutorPersona } from './shared';
import { domain_practice_line, is_technical_topic } from '../../library/subject_domains';

export const LESSON_PACKAGE_SKELETON = [
  '## Lesson plan',
  '',
  '| Item | Detail |',
  '| --- | --- |',
  '| Objective 1 | Students will be able to ⟨…⟩ |',
  '| Objective 2 | Students will be able to ⟨…⟩ |',
  '| Level | ⟨the grade or level named in the topic; "Assumed: high school" when it names none⟩ |',
  '| Time | ⟨45 minutes unless the topic says otherwise⟩ |',
  '| Materials | ⟨…⟩ |',
  '| Key terms | ⟨3–6 terms, comma-separated⟩ |',
  '',
  '### Timing',
  '',
  '| Phase | Minutes | Teacher | Students |',
  '| --- | --- | --- | --- |',
  '| Hook | 5 | ⟨…⟩ | ⟨…⟩ |',
  '| Direct instruction | 15 | ⟨…⟩ | ⟨…⟩ |',
  '| Guided practice | 10 | ⟨…⟩ | ⟨…⟩ |',
  '| Independent practice | 10 | ⟨…⟩ | ⟨…⟩ |',
  '| Exit ticket | 5 | ⟨the one question students answer on the way out⟩ | ⟨…⟩ |',
  '',
  '## Student reading',
  '',
  '### ⟨First subsection⟩',
  '',
  '⟨Two to four short paragraphs written for the students at their level. Each key term in **bold** and defined in its sentence.⟩',
  '',
  '![⟨caption⟩](photo:⟨encyclopedia name of a real person, place or object⟩)',
  '',
  '### ⟨Second subsection⟩',
  '',
  '⟨…⟩',
  '',
  `${FENCE}mermaid`,
  '⟨one diagram: a timeline, a cause-and-effect chain, a process or a comparison; under 10 nodes; plain-language labels⟩',
  FENCE,
  '',
  '⟨One sentence on what to notice in the diagram.⟩',
  '',
  '### ⟨Third subsection (and a fourth when it helps)⟩',
  '',
  '⟨…⟩',
  '',
  '## In-class activity',
  '',
  '**⟨Activity title⟩** — ⟨minutes⟩ minutes',
  '',
  '1. ⟨…⟩',
  '2. ⟨…⟩',
  '3. ⟨…⟩',
  '',
  '**What to watch for**',
  '',
  '- ⟨a sign that they understood⟩',
  '- ⟨a sign that they did not⟩',
  '',
  '## Homework',
  '',
  '1. **Recall.** ⟨…⟩',
  '2. **Recall.** ⟨…⟩',
  '3. **Explain.** ⟨…⟩',
  '4. **Apply.** ⟨…⟩',
  '5. **Apply.** ⟨…⟩',
  '6. **Write.** ⟨a short writing prompt of 5–8 sentences⟩',
  '',
  '### Answer key',
  '',
  '| # | Model answer |',
  '| --- | --- |',
  '| 1 | ⟨a complete sentence⟩ |',
  '| 2 | ⟨…⟩ |',
  '| 3 | ⟨…⟩ |',
  '| 4 | ⟨…⟩ |',
  '| 5 | ⟨…⟩ |',
  '| 6 | ⟨what a good paragraph must include⟩ |',
  '',
  '## Quiz',
  '',
  '1. ⟨question⟩',
  '   - A. ⟨…⟩',
  '   - B. ⟨…⟩',
  '   - C. ⟨…⟩',
  '2. ⟨question⟩',
  '   - A. ⟨…⟩',
  '   - B. ⟨…⟩',
  '   - C. ⟨…⟩',
  '3. ⟨question⟩',
  '   - A. ⟨…⟩',
  '   - B. ⟨…⟩',
  '   - C. ⟨…⟩',
  '4. ⟨question⟩',
  '   - A. ⟨…⟩',
  '   - B. ⟨…⟩',
  '   - C. ⟨…⟩',
  '5. ⟨question⟩',
  '   - A. ⟨…⟩',
  '   - B. ⟨…⟩',
  '   - C. ⟨…⟩',
  '',
  '### Quiz answer key',
  '',
  '| # | Answer | Why |',
  '| --- | --- | --- |',
  '| 1 | ⟨letter⟩ | ⟨one clause⟩ |',
  '| 2 | ⟨letter⟩ | ⟨one clause⟩ |',
  '| 3 | ⟨letter⟩ | ⟨one clause⟩ |',
  '| 4 | ⟨letter⟩ | ⟨one clause⟩ |',
  '| 5 | ⟨letter⟩ | ⟨one clause⟩ |',
  '',
  '## Extended reading',
  '',
  '1. **⟨source title⟩** — ⟨one sentence on what it adds⟩ [n]',
  '2. **⟨source title⟩** — ⟨one sentence on what it adds⟩ [n]',
  '3. **⟨source title⟩** — ⟨one sentence on what it adds⟩ [n]',
  '',
  '## Teacher notes',
  '',
  '### Common misconceptions',
  '',
  '| Students often think | The correction |',
  '| --- | --- |',
  '| ⟨…⟩ | ⟨…⟩ |',
  '| ⟨…⟩ | ⟨…⟩ |',
  '',
  '### Differentiation',
  '',
  '| Group | Plan |',
  '| --- | --- |',
  '| Support | ⟨for students who need more help⟩ |',
  '| Stretch | ⟨for students who finish early⟩ |',
  '',
  '### Discussion questions',
  '',
  '1. ⟨…⟩',
  '2. ⟨…⟩',
  '3. ⟨…⟩',
].join('\n');

function depth_rule(depth: string): string {
  if (depth === 'in_depth') return 'Depth: go into how it really works, the exceptions, and the mistakes students commonly make.';
  if (depth === 'skim') return 'Depth: an overview lesson — the main ideas, kept short.';
  return 'Depth: from scratch — assume the class has not met this before; define every term.';
}

const STUDY_BLOCK = [
  'After the package, output exactly one fenced block tagged study (not json):',
  STUDY_FENCE_OPEN,
  '{',
  '  "terms": [{"term": "...", "needsPhoto": false}],',
  '  "sources": [{"title": "...", "url": "...", "note": "..."}],',
  '  "quiz": [',
  '    {"question": "the quiz question, word for word", "options": ["A", "B", "C"], "correct_index": 0}',
  '  ]',
  '}',
  FENCE,
  'Study-block rules:',
  '- terms: the Key terms of the lesson plan, 3 to 6, exactly as written there. needsPhoto is true only for a real thing an encyclopedia photograph would show.',
  '- sources: every source cited as [n] anywhere in the package, with title and URL exactly as the source pack gives them.',
  "- quiz is the package's five questions, word for word, with the same options; correct_index is the answer in the Quiz answer key. Exactly 5.",
].join('\n');

export function build_lesson_package_prompt(
  topic: string,
  lesson_number: number,
  continuity: string,
  persona: TutorPersona,
  plan: PlanModule | null | undefined,
  options: LessonPromptOptions = {},
): string {
  const presets = normalise_learning_presets(options.presets);
  const n = lesson_number;
  const title = lesson_title(n, plan);
  const objective = plan_text(plan?.learningObjective);
  const spec = plan_text(plan?.visualSpec);
  const grade = presets.gradeLevel;
  const technical = is_technical_topic(topic, title, objective);
  const domain = choose_subject_guide(options.template, topic, title, objective);
  const budget = lesson_budget(options);

  const task = [`Write Lesson ${n} of the unit only: ${title}.`];
  if (objective) task.push(`Learning objective: ${objective}`);
  if (grade) {
    task.push(`The class is ${grade}. Write "${grade}" in the Level row of the lesson plan, and write Student reading at that level.`);
  }
  if (spec) {
    task.push(
      `The diagram in Student reading should be ${visual_description(plan?.visualType)}: ${spec}. Never write this instruction or a type name into the package.`,
    );
  }

  const content = [
    'Content rules:',
    '- Student reading is the only part written for the students: at their level, in short paragraphs, with each key term in bold and defined where it first appears. It must contain the diagram and the photographs; the rest of the package has none.',
    '- Every homework and quiz question is answerable from Student reading. The five quiz questions are the same five as the study block at the end — same wording, same options, same answers.',
    '- Keys are complete sentences the teacher could read aloud, numbered to match the questions.',
    '- Dates, numbers and quotations carry a [n] citation to the source pack. If the pack does not support a figure, leave the figure out; never invent a source.',
    `- ${depth_rule(presets.depth)}`,
    `- No greeting, no "Do this now", and no remarks about the app or about being a model.${
      technical ? '' : ' No commands, code or software setup: this is not a computing subject.'
    }`,
  ].join('\n');

  const visuals = [
    visuals_block(plan?.visualType).replace(VISUALS_FIRST_LINE, 'Visuals — all of them inside Student reading (required):'),
    PHOTOGRAPHS_BLOCK,
    used_photos_line(options.usedPhotos, 'earlier lessons of this unit'),
  ]
    .filter(Boolean)
    .join('\n\n');

  const sections: PromptSection[] = [
    {
      id: 'role',
      priority: 0,
      text: `You are an experienced curriculum writer preparing a lesson package for a colleague who will teach it to a class. The unit is "${topic}". Write to the teacher, never to a student, and never use a student's name. The teacher will print parts of this and teach from it tomorrow, so it has to be complete, correct and laid out the same way every time.`,
    },
    { id: 'task', priority: 0, text: task.join('\n') },
    {
      id: 'format',
      priority: 0,
      text:
        'Output format — fill in this skeleton exactly: the same headings in the same order, the same tables with the same columns, "1." numbering, quiz options as indented "- A." bullets, and a blank line before and after every heading, table, list, diagram and picture line. Replace every ⟨placeholder⟩ with real content and never leave the brackets in. Write nothing outside the skeleton except the study block at the end.' +
        `\n\n${LESSON_PACKAGE_SKELETON}` +
        '\n\nEvery line of Student reading is for the students; nothing in it addresses the teacher.',
    },
    { id: 'content', priority: 1, text: content },
    { id: 'prefs', priority: 2, text: teacher_preferences(persona) },
    { id: 'app', priority: 6, text: ABOUT_THIS_APP_BLOCK },
    { id: 'domain', priority: 3, text: `${domain_practice_line(domain)}\n${subject_guide_lines(domain, 'lesson')}` },
    { id: 'visuals', priority: 2, text: visuals },
    { id: 'pack', priority: 4, text: lesson_pack(options, budget) },
    {
      id: 'prior',
      priority: 5,
      text: continuity.trim()
        ? `The previous lesson of this unit, for continuity (do not repeat it):\n${continuity_excerpt(continuity)}`
        : '',
    },
  ];

  return `${assemble_prompt(sections, budget).text}\n${STUDY_BLOCK}`;
}
