// Learning presets (how a course is taught) and the subject guides (how a course in a field is
// ordered and illustrated). One table each; the pickers, the course record and the prompts read
// them from here.

import {
  PRESET_AUDIENCES,
  PRESET_DEPTHS,
  PRESET_PACES,
  PRESET_STYLES,
  type PresetAudience,
  type PresetDepth,
  type PresetPace,
  type PresetStyle,
} from '../../model/presets';
import { detect_subject_domain, type SubjectDomain } from '../../library/subject_domains';

export {
  PRESET_AUDIENCES,
  PRESET_DEPTHS,
  PRESET_PACES,
  PRESET_STYLES,
  SUBJECT_GUIDES,
  type PresetAudience,
  type PresetDepth,
  type PresetPace,
  type PresetStyle,
} from '../../model/presets';

export interface LearningPresets {
  style: PresetStyle;
  depth: PresetDepth;
  pace: PresetPace;
  audience: PresetAudience;
  gradeLevel?: string;
}

export interface PresetOption<T extends string> {
  id: T;
  label: string;
  hint: string;
}

export const DEFAULT_LEARNING_PRESETS: Readonly<LearningPresets> = Object.freeze({
  style: 'hands_on',
  depth: 'from_scratch',
  pace: 'checkpoints',
  audience: 'learner',
});

export const STYLE_OPTIONS: ReadonlyArray<PresetOption<PresetStyle> & { line: string }> = [
  {
    id: 'hands_on',
    label: 'Hands-on',
    hint: 'Try it yourself, then lock it in.',
    line: '- Style: hands-on. Mandate working commands, one real exercise, and a ## Do this now section the student can perform immediately.',
  },
  {
    id: 'visual_first',
    label: 'Visual-first',
    hint: 'Show the map, then the words.',
    line: '- Style: visual-first. Lead with the two diagrams and a comparison table when numbers or tradeoffs appear. Flag real objects with needsPhoto when a photo would help. Keep exactly two diagrams.',
  },
  {
    id: 'conceptual',
    label: 'Conceptual',
    hint: 'Why it works, then the jargon.',
    line: '- Style: conceptual. Teach the mental model and the "why" first. Analogies are fine in one sentence. Still use the real jargon after you define it.',
  },
  {
    id: 'accredited_academic',
    label: 'Academic',
    hint: 'University structure, proper terms.',
    line: '- Style: accredited academic. Adopt a formal, accredited university course structure. Use precise domain terminology, clear academic objectives, authoritative tone, and structured scholarly rigor. Avoid casual slang or conversational filler.',
  },
  {
    id: 'mentor_coach',
    label: 'Mentor',
    hint: 'An experienced guide, real-world context.',
    line: '- Style: mentor. Adopt the persona of an experienced, generous guide in this subject. Focus on practical real-world context, trade-offs, what actually matters in practice, and constructive guidance without stuffy academic fluff.',
  },
  {
    id: 'casual_chill',
    label: 'Laid back',
    hint: 'Low-stress talk. Checkpoints stay serious.',
    line: '- Style: laid back / low-stress. Adopt a relaxed, conversational, and low-stress tone. Make explanations easy to digest and informal. IMPORTANT: Maintain 100% strictness and gravity on core safety rules, critical security procedures, and verification checkpoints, but present everything else with an engaging, low-anxiety feel.',
  },
];

const HANDS_ON_NOT_TECHNICAL =
  "- Style: hands-on. One real exercise the student performs with the subject's own materials, and a ## Do this now section they can do immediately — no software, no commands.";

export const DEPTH_OPTIONS: ReadonlyArray<PresetOption<PresetDepth> & { line: string }> = [
  {
    id: 'from_scratch',
    label: 'From scratch',
    hint: 'Define every term before using it.',
    line: '- Depth: from scratch. Assume no prior course. Define every specialist term before you use it. No unexplained jargon.',
  },
  {
    id: 'in_depth',
    label: 'In depth',
    hint: 'How it works, exceptions, common mistakes.',
    line: '- Depth: in depth. Cover how it really works, the exceptions, and the mistakes people commonly make, without turning this module into the whole course.',
  },
  {
    id: 'skim',
    label: 'Skim',
    hint: 'Short takeaways. The checkpoint stays full.',
    line: '- Depth: skim / speed. Short sections, bullet takeaway cards, and a one-line lock-in. Still output exactly 5 checkpoint questions in the study block. Do not shrink the quiz gate.',
  },
];

export const PACE_OPTIONS: ReadonlyArray<PresetOption<PresetPace>> = [
  { id: 'checkpoints', label: 'Quiz to unlock', hint: 'Five questions gate each module. Practice at the end.' },
  { id: 'reading', label: 'Just reading', hint: 'No quizzes, no homework. Every module open.' },
];

export const AUDIENCE_OPTIONS: ReadonlyArray<PresetOption<PresetAudience>> = [
  { id: 'learner', label: 'Me', hint: "I'm the one learning it." },
  { id: 'teacher', label: 'A class I teach', hint: 'Lesson plans, handouts, homework and quizzes with keys.' },
];

export const GRADE_LEVELS = [
  'K–2',
  '3–5',
  '6–8',
  '9th grade',
  '10th grade',
  '11th grade',
  '12th grade',
  'College',
  'Adult learners',
] as const;

export const GRADE_LEVEL_MAX = 40;

const READING_PACE_LINE =
  '- Pace: reading only. This course has no checkpoints and no homework. No exercises, no tasks, no "## Do this now", no practice problems, no quiz, and no talk of unlocking or testing. Write it the way a good book chapter reads: narrative, pictures and diagrams, and a short "what to notice" after each visual. If the student later asks for practice or a quiz, give it then.';

type Obj = Record<string, unknown>;
const is_obj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

function pick<T extends string>(v: Obj, keys: readonly string[], allowed: readonly T[], fallback: T): T {
  const value = keys.map((k) => v[k]).find((x) => x !== undefined);
  return (allowed as readonly unknown[]).includes(value) ? (value as T) : fallback;
}

export function normalise_grade_level(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const grade = value.replace(/\s+/g, ' ').trim().slice(0, GRADE_LEVEL_MAX);
  return grade === '' ? undefined : grade;
}

/** Reads stored settings, a course's fields or a picker's choice; anything unusable gives the default. */
export function normalise_learning_presets(raw: unknown): LearningPresets {
  const v = is_obj(raw) ? raw : {};
  const presets: LearningPresets = {
    style: pick(v, ['style', 'presetStyle', 'preset_style'], PRESET_STYLES, DEFAULT_LEARNING_PRESETS.style),
    depth: pick(v, ['depth', 'presetDepth', 'preset_depth'], PRESET_DEPTHS, DEFAULT_LEARNING_PRESETS.depth),
    pace: pick(v, ['pace', 'presetPace', 'preset_pace'], PRESET_PACES, DEFAULT_LEARNING_PRESETS.pace),
    audience: pick(v, ['audience', 'presetAudience', 'preset_audience'], PRESET_AUDIENCES, DEFAULT_LEARNING_PRESETS.audience),
  };
  const grade = normalise_grade_level(v.gradeLevel ?? v.grade_level);
  if (grade !== undefined) presets.gradeLevel = grade;
  return presets;
}

/** A course's stored preset fields in their normal form. */
export function course_presets(course: unknown): LearningPresets {
  return normalise_learning_presets(course);
}

/** The "Learning presets:" block of lesson, plan and chat prompts. */
export function learning_presets_block(raw: unknown, technical = true): string {
  const presets = normalise_learning_presets(raw);
  let style =
    presets.style === 'hands_on' && !technical
      ? HANDS_ON_NOT_TECHNICAL
      : (STYLE_OPTIONS.find((o) => o.id === presets.style) ?? STYLE_OPTIONS[0]).line;
  // Reading courses and lesson packages have no practice step, so the style must not ask for one.
  if (presets.pace === 'reading' || presets.audience === 'teacher') {
    style = style.replace(/,? and a ## Do this now section[^.]*\./, '.');
  }
  const depth = (DEPTH_OPTIONS.find((o) => o.id === presets.depth) ?? DEPTH_OPTIONS[0]).line;
  const lines = ['Learning presets:', style, depth];
  if (presets.pace === 'reading') lines.push(READING_PACE_LINE);
  if (presets.audience === 'teacher') {
    const grade = presets.gradeLevel ? ` (${presets.gradeLevel})` : '';
    let line =
      `- Audience: a teacher preparing to teach this to a class${grade}. Write to the teacher as a colleague; ` +
      'never address a student by name. Every module is a lesson package they could teach tomorrow (the required shape below says exactly what it contains).';
    if (!presets.gradeLevel) {
      line += ' Infer the grade level from the topic; if it names none, assume high school and say so in the lesson plan.';
    }
    lines.push(line);
  }
  return lines.join('\n');
}

// ---- subject guides ----

export interface CourseTemplate {
  id: SubjectDomain;
  label: string;
  hint: string;
  /** How a real course in this field orders its modules. */
  spine: string;
  /** Which pictures and diagrams suit the field. */
  visuals: string;
}

export const course_templates: readonly CourseTemplate[] = [
  {
    id: 'general',
    label: 'General',
    hint: 'Any subject, taught plainly',
    spine:
      'Order the modules the way a good introductory book on this subject is ordered: what it is and why it matters, its main parts, how they work, how to use or apply them.',
    visuals: 'One diagram per idea that has parts or steps; a photograph of any real thing the module names.',
  },
  {
    id: 'history',
    label: 'History',
    hint: 'People, places, causes and evidence',
    spine:
      'Chronology first, themes second: set the scene (place, period, who held power), then the sequence of events with causes and consequences, then the people who drove them, then how historians know — sources and their reliability — and finally legacy. Every module names real people, places and dates from the source pack.',
    visuals:
      'Archival photographs, portraits and paintings of the real people, places and objects (never a drawn guess at a real person\'s face), maps, timelines drawn as flowcharts, and a cause-and-effect diagram. Two to four photograph lines per module.',
  },
  {
    id: 'science',
    label: 'Science',
    hint: 'Mechanisms, evidence, experiments',
    spine:
      'Foundations, then mechanisms, then consequences: the observation or question, the model that explains it, the evidence for the model, what it predicts, where it breaks down. Quantities carry units; every number is from the pack or marked as an estimate.',
    visuals:
      'Labelled diagrams of structures and apparatus (fenced svg), process flows (mermaid), a photograph of the real organism, instrument, mineral, sky object or phenomenon wherever one exists, and a table for measured values.',
  },
  {
    id: 'math',
    label: 'Math',
    hint: 'Worked examples and practice problems',
    spine:
      'Definitions and notation first, then one idea at a time, each with a fully worked example and one practice problem whose answer is hidden below a heading; later modules build strictly on earlier ones. Proofs are sketched when they teach, not recited.',
    visuals:
      'Graphs and geometric figures as fenced svg with labelled axes, step diagrams as mermaid, formulas in LaTeX; photographs only where the mathematics is about a real object.',
  },
  {
    id: 'computing',
    label: 'Coding',
    hint: 'Runnable code and real commands',
    spine:
      'Concept, then a runnable example, then variations and failure modes, then a small project. Every module has something to run, with commands labelled by platform where they differ (Windows PowerShell and Linux; NVIDIA and AMD where hardware matters).',
    visuals:
      'Architecture and data-flow diagrams (mermaid), fenced code blocks with a language tag, a small runnable example, and photographs only of real hardware being discussed.',
  },
  {
    id: 'language',
    label: 'Language',
    hint: 'Vocabulary, grammar, real sentences',
    spine:
      'Sounds and greetings first, then high-frequency vocabulary in situations, then one grammar pattern per module with many example sentences, then reading and listening practice. Every module ends with the student producing sentences.',
    visuals:
      'Vocabulary and conjugation tables, a photograph of the real place, food, sign or object each situation is about, short dialogues written as lists, and no code.',
  },
  {
    id: 'literature',
    label: 'Literature',
    hint: 'Close reading, context, argument',
    spine:
      "Context (author, period, form), then the work's structure, then close reading of key passages, then its themes and how critics have read it, then the student's own argument. Quote briefly and cite; never summarise plot as a substitute for analysis.",
    visuals:
      'A portrait or photograph of the author, the places and period of the work, manuscript or first-edition pages where they exist, and a diagram of the structure or of the characters\' relationships (mermaid).',
  },
  {
    id: 'arts',
    label: 'Arts & Music',
    hint: 'Looking, listening, making',
    spine:
      'Fundamentals of the craft (materials, technique, form), then the tradition through its key works and makers, then guided making or listening with one constraint at a time, then critique.',
    visuals:
      'Photographs of the actual works, instruments, tools and makers from museum and archive collections, labelled technique diagrams (fenced svg), and notation or colour studies.',
  },
  {
    id: 'health',
    label: 'Health & Medicine',
    hint: 'Anatomy, mechanisms, cases',
    spine:
      "Structure, then function, then what goes wrong, then how it is recognised and managed — taught through described cases, never as advice for the reader's own situation. Terms are the real clinical terms, defined on first use.",
    visuals:
      'Labelled anatomical and physiological diagrams (fenced svg), process flows (mermaid), photographs and micrographs of real structures, organisms and instruments, and tables for reference ranges.',
  },
  {
    id: 'business',
    label: 'Business & Finance',
    hint: 'Numbers, decisions, trade-offs',
    spine:
      'The concept, then a small real case with the numbers, then the decision and its trade-offs, then how it scales. Every module works at least one example with real figures from the pack.',
    visuals:
      'Tables and small spreadsheets for the numbers, flow and organisation diagrams (mermaid), and a photograph only of a real company, product or place discussed.',
  },
  {
    id: 'law',
    label: 'Law & Government',
    hint: 'Rules, cases, institutions',
    spine:
      "The institution or rule, where it comes from, how it is applied through leading cases or fact patterns, and where it is contested, always naming the jurisdiction, never as advice for the reader's own situation.",
    visuals:
      'Process and hierarchy diagrams (mermaid), tables comparing rules or jurisdictions, and photographs of real institutions, documents and people.',
  },
  {
    id: 'social',
    label: 'Social Sciences',
    hint: 'Theories, evidence, real situations',
    spine:
      'The question, the main theories that answer it, the evidence for each, how it is measured, and what it means for one real situation. Contested questions are presented as contested.',
    visuals:
      'Concept maps and models (mermaid), tables of findings, and photographs of the real people, places and events referred to.',
  },
  {
    id: 'trades',
    label: 'Trades & Practical',
    hint: 'Tools, materials, safe steps',
    spine:
      'Safety and tools first, then materials, then one technique per module with the steps in order and the common mistakes, then a small project that uses them together.',
    visuals:
      'Photographs of the real tools, materials, parts and finished work, labelled diagrams of assemblies and cuts (fenced svg), and step flows (mermaid).',
  },
];

/** The template with this id; an id outside the table reads as the general guide. */
export function course_template(id: string | undefined | null): CourseTemplate {
  return course_templates.find((t) => t.id === id) ?? course_templates[0];
}

/** The chosen template, or the domain detected from the topic when it is absent or "auto". */
export function choose_subject_guide(
  template: string | undefined | null,
  topic: string,
  title = '',
  objective = '',
): string {
  return template && template !== 'auto' ? template : detect_subject_domain(topic, title, objective);
}

export function subject_guide_lines(domain: string, kind: string): string {
  const guide = course_template(domain);
  const label = guide.label.toLowerCase();
  const lines = kind === 'plan' ? [`Course shape for ${label}: ${guide.spine}`] : [];
  lines.push(`Visuals for ${label}: ${guide.visuals}`);
  return lines.join('\n');
}
