// The course-plan prompt, and reading the planner's reply into a plan.

import { VISUAL_TYPES, type CoursePlan, type PlanModule, type VisualType } from '../../model/workspace';
import { fallback_quiz } from '../../model/study_records';
import { choose_subject_guide, learning_presets_block, normalise_learning_presets, subject_guide_lines } from './presets';
import { FORKS_BLOCK, quoted_block, type TutorPersona } from './shared';
import { domain_practice_line } from '../../library/subject_domains';

const PLAN_SCHEMA = [
  'JSON schema:',
  '{',
  '  "topic": "string",',
  '  "total_modules": number,',
  '  "modules": [',
  '    {',
  '      "module_id": number,',
  '      "title": "string",',
  '      "learning_objective": "string",',
  '      "requires_web_research": boolean,',
  '      "visual_type": "MERMAID_DIAGRAM",',
  '      "visual_spec": "string"',
  '    }',
  '  ]',
  '}',
].join('\n');

function planner_opening(persona: TutorPersona): string {
  const name = persona.name.trim();
  const student = persona.studentName.trim();
  if (name && student) return `You are ${name}, ${student}'s personal teacher. Address ${student} by name`;
  if (name) return `You are ${name}, the student's personal teacher`;
  return 'You are an AI Tutor';
}

export function build_course_plan_prompt(
  topic: string,
  persona: TutorPersona,
  source_pack: string,
  raw_presets: unknown,
  template: string | undefined,
): string {
  const presets = normalise_learning_presets(raw_presets);
  const domain = choose_subject_guide(template, topic);
  const computing = domain === 'computing';
  const teacher = presets.audience === 'teacher';
  const reading = presets.pace === 'reading';

  let opening = `${teacher ? 'You are an experienced curriculum writer' : planner_opening(persona)}. Design a Tessellon starter spine for this exact topic: "${topic}".`;
  if (teacher) {
    opening +=
      ' It is a UNIT PLAN for a class the person teaches: each module is one lesson (about 45 minutes) that they will teach in order, and the whole set is a coherent unit.';
    if (presets.gradeLevel) opening += ` The class is ${presets.gradeLevel}: pitch every objective and the reading level at them.`;
  }
  const preferences = persona.preferences.trim();
  const parts = [
    opening,
    preferences ? `Standing teacher preferences:\n${quoted_block(preferences.slice(0, 1500))}` : '',
    `${domain_practice_line(domain).trim()}\n${subject_guide_lines(domain, 'plan')}`,
    learning_presets_block(presets, computing),
    source_pack.trim() ? source_pack : 'No encyclopedia pack was retrieved. Do not invent current facts.',
    'Output ONLY a valid JSON object. No markdown fences, no commentary.',
  ];

  const rules = [
    'Structure this the way an accredited university course on this subject is structured — for a history topic that is chronology and themes; for a science, foundations then mechanisms then consequences; for a skill, fundamentals then practice. A student finishing these modules in order should recognize the shape of a real syllabus in *this* field.',
    "Every module is about the topic itself. Do not drift into a neighbouring discipline's methods (a history course does not become a law course, a biology course does not become a statistics course) unless the topic is that method.",
    "Use the discipline's standard names for its subfields. Do not invent course-sounding titles that no textbook would use.",
    `The topic is "${topic}". Never treat "Module 1" as the topic.`,
    'Create 3 to 6 starter modules. This is NOT the whole course. It is a guide so later follow-up questions and later modules stay on the same topic.',
    'Do not try to finish the entire subject in these modules. Leave room for later modules on edge cases, newer tools, and student questions.',
    teacher
      ? 'Each starter module is one lesson with one assessable objective, and its learning_objective is that objective, written as "Students will be able to…".'
      : reading
        ? 'Each starter module is a chapter the student reads for understanding — one episode, mechanism or theme, told well with pictures. There are no exercises, no homework and no checkpoints in this course.'
        : 'Each starter module teaches one thing the student can then *do with the subject* — read a source, solve a kind of problem, explain a mechanism, perform a skill. Not a lecture chapter, not a recap of the whole field.',
    'Plan from the lookup pack first. Do not use outdated training memory for model sizes, dates, or statistics.',
    teacher || reading
      ? 'Modules are all open; there are no checkpoints. Do NOT write quiz questions or answers.'
      : 'Each module unlocks only after a 5-question checkpoint. Do NOT write quiz questions or answers here.',
    `visual_type must be one of: MERMAID_DIAGRAM, DYNAMIC_SVG, SD_IMAGE_PROMPT${computing ? ', CODE_SANDBOX' : ''}.`,
    'Prefer MERMAID_DIAGRAM for processes and sequences. Use DYNAMIC_SVG for labeled parts. Use SD_IMAGE_PROMPT for real-world objects, places, and people (a photograph would teach more than a diagram).' +
      (computing ? ' Use CODE_SANDBOX for tiny HTML/layout examples.' : ''),
    'visual_spec names the two pictures this module should draw (parts vs process, budget vs pipeline). One sentence.',
    'requires_web_research is true if the module uses current product names, model sizes, dates, or statistics.',
  ];
  if (computing) {
    rules.push(
      'If the topic is local LLMs / VRAM, the starter spine must include current dense sizes such as 27B, 32B, and 35B, not only 7B/13B/70B.',
      'Hands-on modules must cover common forks in the same lesson (NVIDIA and AMD GPUs, Windows PowerShell and Linux) unless the student already named one. Do not plan a NVIDIA-only lab.',
    );
  } else {
    rules.push('No commands, code, software setup, or hardware checks anywhere in this plan: this is not a computing subject.');
  }
  let rules_text = ['Rules:', ...rules.map((r) => `- ${r}`)].join('\n');
  if (computing) rules_text += `\n${FORKS_BLOCK}`;

  return [...parts.filter((p) => p.trim() !== ''), rules_text, PLAN_SCHEMA].join('\n\n');
}

// ---- reading the reply ----

type Obj = Record<string, unknown>;
const is_obj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

function field(entry: Obj, snake: string, camel: string): unknown {
  return entry[snake] !== undefined ? entry[snake] : entry[camel];
}

/** The first sentence of a model-written objective, without Markdown, at most 160 characters. */
function clean_objective(value: unknown, title: string, topic: string): string {
  let text = typeof value === 'string' ? value : '';
  text = text
    .replace(/```[\s\S]*?(```|$)/g, ' ')
    .replace(/`[^`\n]*`/g, ' ')
    .replace(/^[ \t]*#{1,6}[ \t]*/gm, '')
    .replace(/[*_>]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  const sentence = /^.*?[.!?](?=\s|$)/.exec(text);
  if (sentence) text = sentence[0];
  if (text.length > 160) text = `${text.slice(0, 157).trim()}...`;
  return text || `Understand ${title} in ${topic}.`;
}

function visual_type(value: unknown): VisualType {
  const type = typeof value === 'string' ? value.trim().toUpperCase().replace(/[ -]+/g, '_') : '';
  return (VISUAL_TYPES as readonly string[]).includes(type) ? (type as VisualType) : 'MERMAID_DIAGRAM';
}

/** The body of the first fenced block tagged json or untagged; blocks with other tags are skipped. */
function first_json_fence(reply: string): string | null {
  const lines = reply.split(/\r?\n/);
  for (let i = 0; i < lines.length; i++) {
    const open = /^\s*```\s*(\S*)\s*$/.exec(lines[i]);
    if (!open) continue;
    const end = lines.findIndex((line, j) => j > i && /^\s*```\s*$/.test(line));
    if (open[1] === '' || open[1].toLowerCase() === 'json') {
      return lines.slice(i + 1, end < 0 ? lines.length : end).join('\n');
    }
    if (end < 0) return null;
    i = end;
  }
  return null;
}

function json_text(reply: string): string {
  const body = (first_json_fence(reply) ?? reply).trim();
  const start = body.indexOf('{');
  const end = body.lastIndexOf('}');
  if (start < 0 || end < start) throw new Error('No JSON object in planner output');
  return body.slice(start, end + 1);
}

/**
 * Reads the planner's reply. Repairs what it can (titles, objectives, visual types, numbering);
 * throws when there is no JSON object or it does not hold 3 to 6 modules.
 */
export function parse_course_plan(reply: string, topic: string): CoursePlan {
  const value: unknown = JSON.parse(json_text(reply));
  if (!is_obj(value)) throw new Error('Planner output is not a JSON object');
  if (!Array.isArray(value.modules)) throw new Error('Planner output has no module list');
  const modules: PlanModule[] = [];
  value.modules.filter(is_obj).forEach((entry, i) => {
    let title = `Module ${i + 1}`;
    if (typeof entry.title === 'string') {
      title = entry.title.trim();
      if (!title) return;
    }
    const spec = field(entry, 'visual_spec', 'visualSpec');
    modules.push({
      moduleId: 0,
      title,
      learningObjective: clean_objective(field(entry, 'learning_objective', 'learningObjective'), title, topic),
      requiresWebResearch: field(entry, 'requires_web_research', 'requiresWebResearch') === true,
      visualType: visual_type(field(entry, 'visual_type', 'visualType')),
      visualSpec: (typeof spec === 'string' ? spec.trim() : '') || title,
      checkpointQuiz: fallback_quiz(title),
      status: 'locked',
    });
  });
  if (modules.length < 3 || modules.length > 6) {
    throw new Error(`Planner output has ${modules.length} modules; a plan needs 3 to 6`);
  }
  modules.forEach((m, i) => {
    m.moduleId = i + 1;
    m.status = i === 0 ? 'active' : 'locked';
  });
  const reply_topic = typeof value.topic === 'string' ? value.topic.trim() : '';
  return { topic: reply_topic || topic, totalModules: modules.length, modules };
}

/** The three-module plan used when the planner's reply cannot be read. */
export function fallback_course_plan(topic: string): CoursePlan {
  const titles = [`What ${topic} is`, `Core pieces of ${topic}`, `Using ${topic} in practice`];
  const modules: PlanModule[] = titles.map((title, i) => ({
    moduleId: i + 1,
    title,
    learningObjective: `Leave this module able to explain ${title.toLowerCase()}.`,
    requiresWebResearch: false,
    visualType: 'MERMAID_DIAGRAM',
    visualSpec: `Simple flowchart of ${title}`,
    checkpointQuiz: fallback_quiz(title),
    status: i === 0 ? 'active' : 'locked',
  }));
  return { topic, totalModules: 3, modules };
}
