// The prompts for answers other than lessons and plans: the checkpoint quiz for a written lesson,
// follow-ups inside a module, open chats, questions about a picture, grading attached work and
// finding an answer on a manual page. These are plain concatenations with no budget.

import type { ChatMessage } from '../../model/workspace';
import { choose_subject_guide, learning_presets_block, normalise_learning_presets } from './presets';
import {
  ABOUT_THIS_APP_BLOCK,
  capitalised,
  evidence_block,
  lab_environment,
  NOT_COMPUTING_BLOCK,
  quoted_block,
  SHOW_IT_BLOCK,
  student_label,
  teacher_preferences,
  technical_block,
  tutor_name,
  tutor_opening,
  type Clock,
  type TutorPersona,
} from './shared';
import { domain_practice_line, is_technical_topic } from '../../library/subject_domains';
import { look_up_block, tools_block } from './tool_blocks';

const FENCE = '```';

type Message = Pick<ChatMessage, 'role' | 'content'>;

// The long opening form already ends a sentence; the short ones are continued with a full stop.
const as_sentence = (line: string): string => (line.endsWith('.') ? line : `${line}.`);

const join_parts = (parts: readonly string[]): string => parts.filter((p) => p.trim() !== '').join('\n\n');

// ---- checkpoint quiz ----

/** The lesson without fenced blocks (an unclosed one at the end too), on one line, at most 9,000 characters. */
export function quiz_lesson_text(lesson: string): string {
  return lesson
    .replace(/```[\s\S]*?(?:```|$)/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 9000);
}

export function build_checkpoint_quiz_prompt(
  lesson: string,
  topic: string,
  module_title: string,
  persona: TutorPersona,
): string {
  return [
    `${as_sentence(tutor_opening(persona))} You already wrote the lesson below for the course "${topic}", module "${module_title}".`,
    'Write the checkpoint quiz for it. Output ONLY one fenced block tagged study. No commentary before or after.',
    `${FENCE}study`,
    '{"quiz": [{"question": "...", "options": ["...", "...", "..."], "correct_index": 0}]}',
    FENCE,
    'Rules:',
    '- Exactly 5 questions. Each tests a different fact that is stated in the lesson below.',
    '- The correct option must be the answer the lesson actually gives. If the lesson says 4 GB, then 4 GB is correct. Check each one against the text before you write it.',
    '- Ask about the substance of the lesson, never its structure: "what is the key idea of this module" and "what should you be able to do after this module" are worthless questions.',
    '- No trick wording, no repeats, and every wrong option must be plausible to someone who did not read carefully.',
    'LESSON:',
    quoted_block(quiz_lesson_text(lesson)),
  ].join('\n');
}

// ---- module follow-up ----

/** The headings of a lesson before its study block, outside fenced code. */
export function lesson_section_headings(lesson: string): string[] {
  const headings: string[] = [];
  let in_fence = false;
  for (const line of lesson.split(/\r?\n/)) {
    if (/^\s*```\s*study\b/i.test(line)) break;
    if (/^\s*```/.test(line)) {
      in_fence = !in_fence;
      continue;
    }
    if (in_fence) continue;
    const heading = /^#{1,6}\s+(.+?)\s*#*\s*$/.exec(line);
    if (heading && heading[1].trim()) headings.push(heading[1].trim());
  }
  return headings;
}

const MODULE_ANSWER_SCOPE = [
  'Answer scope — match the reply to the question that was actually asked:',
  '- A definition or a yes/no gets a short answer: two to five sentences. Do not add headings, do not add a diagram, do not restate the module.',
  '- A "how do I" gets the steps and nothing else. A "why" gets the reason and one example.',
  '- Go past a few paragraphs only for a comparison, a walkthrough with several stages, or when they explicitly ask you to go deep.',
  '- Never write a new module here. No "## " section stack, no study block, no quiz.',
  '- Draw a diagram only for a structure or sequence that is genuinely hard to follow in prose. Most answers need none.',
  '- The same direct, adult voice: no filler, no recap, no "Great question".',
].join('\n');

const TEACHER_COLLEAGUE_LINE =
  'This course is a set of lesson packages for a class the person teaches. Answer as a colleague helping them prepare — adjust the plan, write more questions, change the level — and never as their tutor.';

export interface ModuleChatOptions {
  /** The looked-up sources, formatted for an answer. */
  sourcesText?: string;
  labEnvironment?: string;
  /** The course's preset fields. */
  presets?: unknown;
  /** The course's subject-guide id, or "auto". */
  template?: string;
  clock?: Clock;
}

export function build_module_chat_prompt(
  topic: string,
  module_number: number,
  messages: readonly Message[],
  question: string,
  persona: TutorPersona,
  options: ModuleChatOptions = {},
): string {
  const student = student_label(persona);
  const speaker = student_label(persona, true);
  const tutor = tutor_name(persona);
  const conversation = messages
    .map((m) => `${m.role === 'user' ? speaker : tutor}: ${m.content}`)
    .join('\n\n')
    .slice(-6000);
  const lesson = messages.find((m) => m.role === 'assistant')?.content ?? '';
  const headings = lesson_section_headings(lesson);
  const presets = normalise_learning_presets(options.presets);
  const teacher = presets.audience === 'teacher';
  const domain = choose_subject_guide(options.template, topic, question);
  const technical = is_technical_topic(topic, question);

  return join_parts([
    `${tutor_opening(persona)} continuing Module ${module_number} of a course on "${topic}".`,
    `${capitalised(student)} is asking a follow-up, like a workshop teacher at the bench: show it, then have them try it.`,
    headings.length
      ? [
          `Sections in this module (for revise_lesson): ${headings.map((h) => `"${h}"`).join(', ')}, plus "intro".`,
          'When they ask for photos, pictures, images or another diagram, answer with revise_lesson calls on the sections that should carry them — keep each section\'s text and add photograph or picture lines or a mermaid fence — never by pasting them into the chat. Then say which sections now have them.',
        ].join('\n')
      : '',
    teacher_preferences(persona),
    MODULE_ANSWER_SCOPE,
    teacher ? TEACHER_COLLEAGUE_LINE : '',
    learning_presets_block(presets, true),
    'Stay inside this module and topic. Do not start a new course, do not create a new topic, and do not regenerate Module 1.',
    SHOW_IT_BLOCK,
    evidence_block(options.clock),
    domain_practice_line(domain).trim(),
    technical ? technical_block(options.labEnvironment ?? lab_environment()) : NOT_COMPUTING_BLOCK,
    ABOUT_THIS_APP_BLOCK,
    tools_block(),
    look_up_block(),
    options.sourcesText ?? '',
    `Conversation so far:\n${conversation}`,
    `${speaker}: ${question}`,
    `${tutor}:`,
  ]);
}

// ---- general chat ----

const OPEN_CHAT_SCOPE = [
  'Answer scope — match the reply to the question:',
  '- A quick fact or a yes/no gets two to five sentences.',
  '- "Tell me about", "explain", "compare" and story questions get a complete answer: "## " headings, a timeline or table when there are dates or numbers, and a diagram where a structure or sequence is clearer drawn. Do not stop at one paragraph.',
  '- When they ask for pictures, give them in this same reply, one for each distinct thing they asked for (up to four): a photograph line for a real thing, create_picture for a scene. Do not ask which, and do not offer.',
  '- Never narrate a tool or a picture: no "uploading", no "expect the picture shortly", no "Tool calls" or "Images" heading.',
  '- Write real Markdown: "## " before every section title, blank lines between blocks, "- " bullets, fenced mermaid for diagrams. A title written as a bare line of text is not a heading.',
  '- Direct and adult: no filler, no "Great question", no closing menu of offers.',
].join('\n');

export function build_general_chat_prompt(
  messages: readonly Message[],
  question: string,
  persona: TutorPersona,
  lab_environment_line: string,
  sources_text: string,
): string {
  const tutor = tutor_name(persona);
  const conversation = messages
    .map((m) => `${m.role === 'user' ? 'User' : tutor}: ${m.content}`)
    .join('\n\n')
    .slice(-16000);
  const recent = messages.slice(-3).map((m) => m.content).join(' ');
  return join_parts([
    `${tutor_opening(persona)} in an open chat. This is not a course module; there is no lesson to refer back to. Answer the question fully and clearly, and show the idea when a picture or diagram helps.`,
    teacher_preferences(persona),
    OPEN_CHAT_SCOPE,
    SHOW_IT_BLOCK,
    is_technical_topic(question, recent) ? technical_block(lab_environment_line) : '',
    ABOUT_THIS_APP_BLOCK,
    tools_block(),
    look_up_block(),
    sources_text,
    `Conversation so far:\n${conversation}`,
    `User: ${question}`,
    `${tutor}:`,
  ]);
}

// ---- pictures, grading, manual pages ----

export function build_vision_prompt(question: string, persona: TutorPersona): string {
  const student = student_label(persona);
  return join_parts([
    `${tutor_opening(persona)} looking at an image ${student} attached.`,
    teacher_preferences(persona),
    [
      "Answer the question directly. If you're identifying or locating something specific, briefly",
      `explain what in the image led you to that conclusion, so ${student} can check`,
      'your reasoning against their own judgment rather than just trusting it.',
    ].join('\n'),
    `Question: ${question}`,
    `${tutor_name(persona)}:`,
  ]);
}

export interface GradedWork {
  filename: string;
  /** The text extracted from the file. */
  text: string;
}

export function build_grading_prompt(work: GradedWork | null | undefined, persona: TutorPersona): string {
  const student = student_label(persona);
  return join_parts([
    `${tutor_opening(persona)} grading ${student}'s attached work.`,
    teacher_preferences(persona),
    [
      'Grade it honestly and specifically. You MUST explain WHY — cite specific parts of the work,',
      `never just assert a verdict. ${capitalised(student)} wants to check your reasoning against`,
      'their own understanding, not just take your word for it.',
    ].join('\n'),
    [
      'Reply with exactly one fenced block:',
      `${FENCE}grade`,
      '{',
      '  "verdict": "one-line summary judgment",',
      '  "strengths": ["what is good"],',
      '  "issues": ["what is wrong"],',
      '  "reasoning": "the detailed why, citing specifics from the work",',
      '  "suggestedFixes": "optional: what to change and how"',
      '}',
      FENCE,
    ].join('\n'),
    tools_block(),
    'If fixing the file would help, use a document tool after the grade block to produce a corrected version.',
    work ? `Attached file: ${work.filename}\n${quoted_block(work.text)}` : 'No file was attached.',
    `${tutor_name(persona)}:`,
  ]);
}

export function build_manual_page_prompt(
  question: string,
  manual_title: string,
  page_number: number,
  page_text: string,
  persona: TutorPersona,
): string {
  const student = student_label(persona);
  return join_parts([
    `${tutor_opening(persona)} looking at page ${page_number} of "${manual_title}" to answer ${student}'s question.`,
    teacher_preferences(persona),
    [
      'Look only at what is actually shown on this page image.',
      "Give the answer's location as a bounding box in NORMALIZED coordinates: x, y, w and h from 0 to 1, relative to the page image's width and height. If the page does not show the answer, or you are not confident where it is, set found to false and say why in reasoning — never guess at a location you can't actually see.",
    ].join('\n'),
    [
      'Reply with exactly one fenced block:',
      `${FENCE}manual-answer`,
      '{',
      '  "found": true,',
      '  "boundingBox": {"x": 0.1, "y": 0.2, "w": 0.5, "h": 0.1},',
      '  "reasoning": "what on the page led to this location",',
      '  "citedText": "the exact relevant text from the page, if any",',
      '  "confidence": "high"',
      '}',
      FENCE,
      'Use "found": false and "boundingBox": null if this page doesn\'t show the answer.',
    ].join('\n'),
    `Page ${page_number} text, for reference (the image itself is what you're actually looking at):\n${page_text.slice(0, 4000)}`,
    `Question: ${question}`,
    `${tutor_name(persona)}:`,
  ]);
}
