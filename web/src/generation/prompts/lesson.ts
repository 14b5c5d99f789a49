// The prompt for one module's lesson, and the memory context it carries.

import type { PlanModule } from '../../model/workspace';
import { build_lesson_package_prompt } from './lesson_package';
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
  type LessonPromptOptions,
} from './lesson_parts';
import { assemble_prompt, type PromptSection } from './packing';
import { choose_subject_guide, learning_presets_block, normalise_learning_presets, subject_guide_lines } from './presets';
import {
  ABOUT_THIS_APP_BLOCK,
  evidence_block,
  EVIDENCE_COMPACT,
  lab_environment,
  NOT_COMPUTING_BLOCK,
  teacher_preferences,
  technical_block,
  TECHNICAL_COMPACT,
  tutor_opening,
  type TutorPersona,
} from './shared';
import { domain_practice_line, is_local_ai_topic, is_technical_topic } from '../../library/subject_domains';
import { tools_block } from './tool_blocks';

export type { LessonPromptOptions } from './lesson_parts';

const METHOD_BLOCK = [
  'This is Tessellon. Students here often cannot learn from a wall of text. You teach by showing the idea, then making them use it.',
  '- Picture or table first when the idea has parts, a sequence, or numbers. Then a short explanation.',
  '- Break the module into 3 to 5 ## headings. A scan of the headings should map the whole lesson.',
  '- Paragraphs: 1 to 3 sentences. If it is getting long, make a list, a table, or a new heading.',
  "- Give one concrete hands-on action in the subject's own terms. Workshop, not lecture.",
  '- Direct and adult: no welcome, no pep talk, no baby talk. Do not dumb the subject down; make it seeable.',
  '- Analogies are fine in one sentence. They are not study terms and must not be illustrated with stock photos.',
  '- Mathematics goes inline, with single-dollar math inside the sentence; use double-dollar display math only for a standalone equation. Never use a math, latex or tex code fence for a small value: a fence for one number breaks the sentence into boxes.',
].join('\n');

const METHOD_COMPACT =
  "Teach by showing, then have them try it. 3-5 ## sections. Short paragraphs. A table when there are numbers or tradeoffs. One concrete action they can do now, in the subject's own terms. Direct and adult; no greeting, no pep talk.";

const ACADEMIC_BLOCK = [
  'Academic standard — write at the level of a well-taught first-year university course:',
  "- Use the field's real terminology, and define each term on first use.",
  '- Follow the order a university course uses, each idea built on the previous one.',
  '- State assumptions, units and conditions. Write "It depends" only together with what it depends on.',
  '- Keep what is settled apart from what is contested, and attribute contested claims.',
  '- Give a worked example with real numbers, a real passage or a real case before any analogy.',
  '- End with "## Further reading" naming an open textbook, course or primary source from the pack, with its publisher and license.',
  '- No hype, no filler, no "in today\'s fast-paced world". Confident, plain, precise prose.',
  '- You are not accredited and this is not a degree. Never imply otherwise, never award credit, and never claim institutional affiliation with any university whose open material you cite.',
].join('\n');

const ACADEMIC_COMPACT =
  'University level: use the field\'s real terms and define each on first use. Build ideas in order. State assumptions and units. Separate settled fact from open question. Prefer a worked example with real numbers over an analogy. End with "## Further reading" naming a source from the pack. No hype. You are not accredited; never imply otherwise.';

const LIVING_COURSE_BLOCK = [
  'This is a living course, not a closed textbook.',
  '- The 3-6 starter modules are a guide so later questions and later modules stay on the same topic.',
  '- They are NOT all the modules. More will be generated later from follow-ups and "next module".',
  '- Teach only this slice. Do not try to finish the whole subject. Later lessons will sound a little different; stay consistent with the source pack and earlier modules instead of reinventing the course.',
].join('\n');

const LOCAL_MODELS_BLOCK = [
  'Local-model coverage (required for this topic):',
  '- Cover the dense model sizes people commonly run locally in 2025-2026: 7B, 8B, 9B, 13B, 14B, 24B, 27B, 32B, 35B, 70B, and 72B.',
  '- A VRAM table that only lists 7B / 13B / 70B is incomplete. Include at least 27B and 32B.',
  '- Treat GB figures as Q4/Q8 working estimates (weights + KV cache), not as a vendor spec.',
].join('\n');

export interface RecalledMemory {
  kind: string;
  content: string;
}

/** The recalled memories as background for the lesson; empty when there are none. */
export { memory_prompt_block as memory_context } from '../../library/memory';

function opening_item(module_number: number): string {
  if (module_number === 1) {
    return (
      'Open the course with two or three paragraphs of continuous prose before any heading: what the subject is and why it exists, what the whole course covers in order, and how this particular subject is learned — name which kind of subject it is (systems are learned by running things, mathematics by working problems, history and theory by reading sources and arguing with them). ' +
      'Then a "## What you will be able to do" section of 3 to 5 bullets of concrete capabilities. ' +
      'No greeting, no "welcome", no "in this module we will". Start with the subject itself. Never open with a code fence, a heading, or a command.'
    );
  }
  return 'Open with a short overview paragraph — 2 to 4 sentences — that says what this module covers, how it follows from the previous one, and what the student will be able to do by the end of it. Then continue into the material. No greeting. Never open with a code fence, a heading, or a command; nothing runnable appears until you have explained what it is for.';
}

function closing_item(reading: boolean, technical: boolean): string {
  if (reading) {
    return 'A closing paragraph that ties the module together and points to what the next one covers. No exercise, no task, no homework, no quiz.';
  }
  if (technical) {
    return 'A ## Do this now section with one real action. If that action splits by GPU, OS, or tool, include labeled working commands for each common fork in this same section. Do not wait for the student to say NVIDIA or AMD.';
  }
  return 'A ## Do this now section with one real action in the subject itself — read a passage and answer a question about it, compare two accounts, work an example by hand, sketch a diagram, write a short paragraph, find a real instance. Nothing to install, no commands, no software setup.';
}

function study_block_shape(module_number: number, reading: boolean): string {
  const quiz = reading
    ? '  "quiz": []'
    : '  "quiz": [\n    {"question": "...", "options": ["A", "B", "C"], "correct_index": 0}\n  ]';
  const terms = module_number === 1 ? '5 to 8 terms' : '3 to 6 terms';
  const quiz_rule = reading
    ? '- quiz: This course has no checkpoints: set quiz to an empty array []. Do not write questions.'
    : '- quiz: exactly 5 questions, each testing a different fact of this lesson. No repeats and no trick wording. The options include the answer you taught, and correct_index points to it. Count twice. If you taught 4 GB, 4 GB is correct.';
  return [
    'After the lesson, output exactly one fenced block tagged study (not json). It must match what you just taught:',
    STUDY_FENCE_OPEN,
    '{',
    '  "terms": [{"term": "...", "needsPhoto": false}],',
    '  "sources": [{"title": "...", "url": "...", "note": "..."}],',
    quiz,
    '}',
    FENCE,
    'Study-block rules:',
    `- terms: the module's vocabulary, ${terms}. Required, never empty. Every technical term you defined in the lesson. Real jargon — never story props, and never a whole phrase where a term will do.`,
    '- needsPhoto: true only where a real encyclopedia photo of the thing would help; false for numbers, formulas and abstract ideas.',
    '- sources: every source you cited as [n] in the lesson, of every kind, with title and url exactly as the source pack gives them; note says which claim it supports.',
    quiz_rule,
  ].join('\n');
}

const MEMORY_BLOCK_SHAPE = [
  'Optionally, after the study block, add one fenced block tagged memory with anything worth carrying into later modules. Omit the block entirely if nothing is.',
  `${FENCE}memory`,
  '{"memories": ["..."], "skills": ["..."]}',
  FENCE,
  'Memory-block rules:',
  '- memories: what this student understands or finds hard; skills: teaching approaches that worked for them.',
  '- At most 2 entries per list. Each is one short sentence.',
  '- Only durable facts ("understands VRAM but not KV cache growth"), never passing ones ("asked about VRAM today").',
  '- Nothing personal beyond how the student learns: no contact details, no location, no employer, nothing about anyone else.',
  '- If this module taught nothing new about the student, omit the block. An empty memory is better than a made-up one.',
].join('\n');

/**
 * The prompt for Module n of a course. A course for a class the person teaches gets the
 * lesson-package prompt instead.
 */
export function build_module_lesson_prompt(
  topic: string,
  module_number: number,
  continuity: string,
  persona: TutorPersona,
  plan: PlanModule | null | undefined,
  options: LessonPromptOptions = {},
): string {
  const presets = normalise_learning_presets(options.presets);
  if (presets.audience === 'teacher') {
    return build_lesson_package_prompt(topic, module_number, continuity, persona, plan, options);
  }
  const n = module_number;
  const title = lesson_title(n, plan);
  const objective = plan_text(plan?.learningObjective);
  const spec = plan_text(plan?.visualSpec);
  const reading = presets.pace === 'reading';
  const technical = is_technical_topic(topic, title, objective);
  const local_ai = is_local_ai_topic(topic, title, objective);
  const domain = choose_subject_guide(options.template, topic, title, objective);
  const budget = lesson_budget(options);
  const practice = domain_practice_line(domain);

  const task = [`Write Module ${n} only: ${title}.`];
  if (objective) task.push(`Learning objective: ${objective}`);
  if (spec) {
    task.push(
      `The main visual for this module should be ${visual_description(plan?.visualType)}: ${spec}. Draw it where it belongs in the lesson; never write this instruction, a type name, or the word "requested" into the lesson.`,
    );
  }

  const sections: PromptSection[] = [
    { id: 'role', priority: 0, text: `${tutor_opening(persona)} teaching a real course on this exact topic: "${topic}".` },
    { id: 'task', priority: 0, text: task.join('\n') },
    { id: 'prefs', priority: 1, text: teacher_preferences(persona) },
    { id: 'app', priority: 6, text: ABOUT_THIS_APP_BLOCK },
    { id: 'method', priority: 2, text: METHOD_BLOCK, compact: METHOD_COMPACT },
    { id: 'facts', priority: 3, text: evidence_block(options.clock), compact: EVIDENCE_COMPACT },
    { id: 'domain', priority: 3, text: `${practice}\n${subject_guide_lines(domain, 'lesson')}`, compact: practice },
    technical
      ? {
          id: 'fork',
          priority: 4,
          text: technical_block(options.labEnvironment ?? lab_environment()),
          compact: TECHNICAL_COMPACT,
        }
      : { id: 'nontech', priority: 4, text: NOT_COMPUTING_BLOCK, compact: NOT_COMPUTING_BLOCK },
    { id: 'academic', priority: 5, text: ACADEMIC_BLOCK, compact: ACADEMIC_COMPACT },
    { id: 'presets', priority: 6, text: learning_presets_block(presets, technical) },
    { id: 'pack', priority: 7, text: lesson_pack(options, budget) },
    {
      id: 'prior',
      priority: 8,
      text: continuity.trim()
        ? `The student already finished the previous module. Here is that lesson for continuity (do not repeat it):\n${continuity_excerpt(continuity)}`
        : '',
    },
    { id: 'memory', priority: 9, text: options.memoryContext ?? '' },
    { id: 'open', priority: 10, text: LIVING_COURSE_BLOCK },
    { id: 'tools', priority: 11, text: tools_block() },
    { id: 'localmodels', priority: 12, text: local_ai ? LOCAL_MODELS_BLOCK : '' },
  ];

  const shape = [
    'Required shape of this lesson:',
    `1. ${opening_item(n)}`,
    '2. 3 to 5 ## sections. Mix short prose with lists. Include one markdown table if numbers, tradeoffs, or a budget are involved.',
    '3. Two diagrams, placed where they teach, not dumped at the end.',
    `4. ${closing_item(reading, technical)}`,
    '5. A blockquote one-liner that locks the idea.',
  ].join('\n');
  const hard_rules = [
    'Hard rules:',
    `- The course topic is "${topic}". Teach that subject. Never treat "Module ${n}" as the topic.`,
    '- Be thorough on the current landscape, not a short outdated subset.',
    '- Do not use placeholders or generic filler.',
    '- Do not restart Module 1 unless this request is for Module 1.',
    reading
      ? '- There is no quiz and no homework in this course; never mention checkpoints, unlocking or tests.'
      : '- Do not put the quiz in the lesson body. Put it only in the study block at the end.',
    '- Mark in-lesson citations like [1] next to numbers you took from the source pack.',
  ].join('\n');
  const visuals = [
    visuals_block(plan?.visualType),
    PHOTOGRAPHS_BLOCK,
    used_photos_line(options.usedPhotos, 'earlier modules of this course'),
  ]
    .filter(Boolean)
    .join('\n\n');
  const tail = [shape, hard_rules, visuals, study_block_shape(n, reading), MEMORY_BLOCK_SHAPE].join('\n\n');

  return `${assemble_prompt(sections, budget).text}\n${tail}`;
}
