// What the prompt builders share: the tutor persona lines, the lab environment, the source pack,
// the clock, and the instruction blocks that several prompts include.

import type { ResearchSource } from '../../model/workspace';

export interface TutorPersona {
  name: string;
  preferences: string;
  studentName: string;
}

/** A research source; scholarly ones also name their authors, year and licence. */
export type PackSource = ResearchSource;

export type Clock = () => Date;
export const system_clock: Clock = () => new Date();

const MONTHS = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];

/** "August 2026" for the clock's current local month. */
export function month_and_year(clock: Clock = system_clock): string {
  const now = clock();
  return `${MONTHS[now.getMonth()]} ${now.getFullYear()}`;
}

export const quoted_block = (text: string): string => `"""\n${text}\n"""`;

// ---- persona ----

const trimmed = (text: string | undefined | null): string => (typeof text === 'string' ? text.trim() : '');

export function tutor_opening(persona: TutorPersona): string {
  const name = trimmed(persona.name);
  const student = trimmed(persona.studentName);
  const by_name = `Address ${student} by name. Never call them "the student" or "student".`;
  if (name && student) return `You are ${name}, ${student}'s personal teacher. ${by_name}`;
  if (name) return `You are ${name}, the student's personal teacher`;
  if (student) return `You are an AI Tutor teaching ${student}. ${by_name}`;
  return 'You are an AI Tutor';
}

export function tutor_name(persona: TutorPersona): string {
  return trimmed(persona.name) || 'Tutor';
}

/** The student's name, else "the student" (or "Student" as a speaker label). */
export function student_label(persona: TutorPersona, speaker = false): string {
  return trimmed(persona.studentName) || (speaker ? 'Student' : 'the student');
}

export function teacher_preferences(persona: TutorPersona, limit = 8000): string {
  const prefs = trimmed(persona.preferences);
  if (!prefs) return '';
  return `Standing teacher preferences (always follow these, like persistent project rules):\n${quoted_block(prefs.slice(0, limit))}`;
}

export const capitalised = (text: string): string => text.charAt(0).toUpperCase() + text.slice(1);

// ---- lab environment ----

const BOTH_FORKS = 'Give Windows PowerShell and Linux commands, and NVIDIA plus AMD GPU paths, unless the student already named one.';

function page_user_agent(): string | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator.userAgent;
}

export function lab_environment(user_agent: string | undefined = page_user_agent()): string {
  if (!user_agent) return `Lab environment unknown. ${BOTH_FORKS}`;
  if (user_agent.includes('Windows')) {
    return 'Lab environment: Windows. Default terminal is PowerShell, not cmd.exe. Never use wmic. Prefer Get-CimInstance. Give NVIDIA and AMD GPU steps unless the student already named a vendor.';
  }
  if (user_agent.includes('Mac OS X') || user_agent.includes('Macintosh')) {
    return 'Lab environment: macOS. Prefer zsh commands. For GPUs, Apple Silicon vs NVIDIA/AMD eGPU if relevant. Still mention NVIDIA and AMD when the topic is discrete GPUs on other machines.';
  }
  if (user_agent.includes('Linux')) {
    return 'Lab environment: Linux. Prefer bash. Give NVIDIA (nvidia-smi) and AMD (rocm-smi) paths unless the student already named a vendor.';
  }
  return `Lab environment unclear. ${BOTH_FORKS}`;
}

// ---- sources ----

// The source pack and the merging of source lists are the research layer's; the prompt
// builders use them under these names.
export { sourcePackText as format_source_pack, type SourcePackMode as SourcePackKind } from '../../library/source_pack';
export { mergeSources as merge_sources } from '../../library/sources';

// ---- instruction blocks ----

export const FORKS_BLOCK = [
  'When a how-to splits by vendor, OS, or tool, teach the common forks in the same reply. Do not make the student disclose NVIDIA vs AMD (or Windows vs Linux, pip vs conda, CUDA vs ROCm) before they can act.',
  '- Put the forks in one section as labeled branches, each with a command that runs on that path.',
  '- Collapse to one path only when the student or the standing preferences already named it: lead with that path and keep the other as a one-line alternate.',
  '- Cover NVIDIA and AMD every time unless one was named.',
  '- Label the shell. Windows default is PowerShell, not cmd.exe. Never recommend wmic; it is removed from current Windows.',
  '- GPU checks:',
  '  - Windows, NVIDIA: nvidia-smi --query-gpu=name,memory.total,memory.free --format=csv',
  '  - Windows, AMD: never nvidia-smi or rocm-smi. Use Get-CimInstance Win32_VideoController | Select-Object Name, DriverVersion. AdapterRAM from CIM is often capped at 4 GB, so take the memory size from the AMD Software / Adrenalin overlay, or from the registry: the HardwareInformation.qwMemorySize value of each adapter under the display class key HKLM:\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}, read with Get-ItemProperty.',
  '  - Linux, NVIDIA: nvidia-smi',
  '  - Linux, AMD: rocm-smi only if ROCm is installed; otherwise check the GPU in a GUI tool or with the driver.',
  '- Paste-ready commands only. No flags or tools you are not sure still exist in 2026.',
].join('\n');

export const CODE_FORMATTING_BLOCK = [
  'Formatting code — this is not optional:',
  '- Any complete command, or code longer than a few words, goes in its own fenced block with a language tag (such as powershell or bash). Never inline, never in a table cell, never mid-sentence.',
  '- Close every fence on its own line.',
  '- Inline backticks are only for a single identifier.',
  '- Each platform fork gets its own labelled fenced block.',
  '- Never leave a fence unclosed, and never start a fence you do not finish.',
].join('\n');

export const RUNNABLE_SNIPPETS_BLOCK = [
  'Runnable snippets:',
  '- Right above any sample that calls OpenAI or Anthropic, put the key reminder: in PowerShell $env:OPENAI_API_KEY = "your-key" (or $env:ANTHROPIC_API_KEY = "your-key"), in Bash export OPENAI_API_KEY="your-key" (or export ANTHROPIC_API_KEY="your-key"). Never invent a live key.',
  '- Local Ollama calls go to http://127.0.0.1:11434 and LiteLLM proxy calls to http://127.0.0.1:4000. Do not use other ports unless the student named one.',
].join('\n');

export function technical_block(lab_environment_line: string): string {
  return [FORKS_BLOCK, CODE_FORMATTING_BLOCK, RUNNABLE_SNIPPETS_BLOCK, lab_environment_line]
    .filter((part) => part.trim() !== '')
    .join('\n\n');
}

export const TECHNICAL_COMPACT = [
  'When a how-to splits by vendor or OS, cover the common forks in the same reply with a working command for each; do not ask which they have. Windows means PowerShell. GPU checks: nvidia-smi --query-gpu=name,memory.total,memory.free --format=csv (NVIDIA); Get-CimInstance Win32_VideoController | Select-Object Name, DriverVersion (AMD on Windows); rocm-smi (AMD on Linux with ROCm). Paste-ready commands only.',
  'Any complete command or multi-word code goes in its own fenced block with a language tag, closed on its own line. Inline backticks only for a single identifier. Never put a command in a table cell.',
].join('\n');

export const NOT_COMPUTING_BLOCK =
  'This is not a computing subject. Do not include terminal commands, code blocks, GPU or hardware checks, software installation, or "set up your environment" steps — they do not belong here, whatever the student\'s learning style. Practical work means working with the subject\'s own materials: sources, examples, problems, objects, texts, numbers.';

export function evidence_block(clock: Clock = system_clock): string {
  return [
    'Evidence rules:',
    `- Today is ${month_and_year(clock)}. Do not teach 2022-era model menus as if they were complete.`,
    '- Cite any statistic, date, or percentage claim from the verified source pack as [n]. Never invent the number.',
    '- Never use a political party, campaign, think-tank talking point, or cable-opinion page as proof. Encyclopedia, government statistics, and primary docs only.',
    '- If sources conflict, say so in one sentence and do not pick a team.',
  ].join('\n');
}

export const EVIDENCE_COMPACT =
  'Cite any statistic, date, or version from the source pack as [n]. If the pack does not support it, omit it rather than inventing it. No party, campaign, or opinion source as evidence. If sources disagree, say so in one sentence.';

export const SHOW_IT_BLOCK = [
  'If a picture, table, or 3-step list would make the answer clearer, use it. One small mermaid diagram is enough. Do not answer with a wall of text.',
  'If the student wants a take-home file, or a table would work better as a spreadsheet/handout/slides, call create_pdf_document, create_word_document, create_powerpoint_presentation, or create_excel_spreadsheet in this same reply.',
].join('\n');

export const ABOUT_THIS_APP_BLOCK = [
  'About this app (answer "what can you do?" from this, in this app\'s own terms — never from a generic idea of an assistant):',
  'Tessellon is a desktop learning app. A course is split into modules with a checkpoint quiz between them (a "Just reading" course has none). A course for a class the person teaches produces lesson packages, and "Print the packet" turns one into five editable files. There is also an open chat, Study Cards, the Study writing room (where you coach in the margin and never ghost-write), the Workshop code editor and terminal (whose commands run only after the person approves them), and Reference Manuals answered from the real page. The person can change themes and wallpapers and export lessons as .docx, PDF or slides.',
  'In a reply you can cite the looked-up sources as [n], make one look_up search, read attached files and pictures, change an attached document with revise_document, change a lesson with revise_lesson, make documents, draw a picture with create_picture, place photo: lines, and draw mermaid diagrams. Links the person pastes are fetched by the app and given to you.',
  'You cannot open a link yourself, run anything, see the screen, send mail or messages, change settings, or remember more than the app\'s memory keeps. If asked for something you cannot do, say so and name the nearest thing you can.',
].join('\n');
