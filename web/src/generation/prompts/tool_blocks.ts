// How the model is told about its tools. Models get no function calling here: a call is a fenced
// tool_call block in the reply, which the page finds, runs and removes.

const FENCE = '```';

export const TOOLS_BLOCK = [
  'Document and picture tools — invoke these yourself during live teaching; do not wait for a special command or menu:',
  '- create_pdf_document: printable handout, worksheet, one-pager, "save this as PDF", "give me a PDF".',
  '- create_word_document: editable notes, essay outline, take-home writeup. Pass layout "handout" for classroom material (a worksheet, a quiz, a lesson plan, a study guide) and "paper" for an essay or report; handout is the default.',
  '- create_powerpoint_presentation: slides, deck, "walk me through this", "make a presentation".',
  '- create_excel_spreadsheet: budgets, comparison grids, numeric checklists.',
  '- revise_lesson: when the student says part of the lesson is wrong, outdated or aimed at the wrong case, or asks for more pictures, photos or diagrams in the module. Rewrite ONLY the affected section(s) in place — one call per section, with the section\'s heading exactly as listed under "Sections in this module" and the full replacement text (the existing text with the change made, not a summary). Add photograph lines for real things and picture lines for scenes. Never regenerate the module, never start a new topic, and never paste the section into the chat as well. Say in one or two sentences what changed and where. Use the "module" argument to change another module of this course.',
  '- revise_document: changes the attached document (shown under "Attached file"). One call per section, with the section\'s heading exactly as written in the attached text and the full replacement for that section (its heading line, then everything in it). Never rewrite sections they did not ask about, never paste the document into the chat, and never use create_word_document for this: the app splices your section into the document and hands the whole thing back as a file, with every other section untouched. Use "*" only when they ask for the whole document redone.',
  '- create_picture: a drawn picture of a scene, a reconstruction or an object, or when seeing the thing would teach more and no photograph of it can exist. For a real person, place, artwork or object, place a photograph line instead. Give a precise visual description: subject, setting, era, materials, viewpoint. NOT for processes, structures, or comparisons — those are mermaid or svg diagrams in the reply itself. One picture per reply unless asked for more. Example:',
  `${FENCE}tool_call`,
  '{"name":"create_picture","arguments":{"prompt":"A Roman stonemason cutting a limestone block in a quarry near Rome, 1st century AD, tools on the ground, seen from eye level","size":"portrait"}}',
  FENCE,
  '',
  'Call a tool in this same reply when the student asks for a file or a picture, or when a table or checklist is more useful as a download. Do not ask permission first, do not offer and wait, and never narrate the call.',
  'Do not call tools for ordinary Q&A. Never put a tool call inside a mermaid, svg, or study fence.',
  'The chat message is NOT the file. Never export the conversation, a download receipt, or PowerShell checks. The file body must be the real handout (algorithms, budget, worksheet).',
  '',
  'A new document: a tool_call block, then a fenced document block with the full file body in Markdown.',
  `${FENCE}tool_call`,
  '{"name":"create_word_document","arguments":{"title":"Short file title","use_current_lesson":false}}',
  FENCE,
  `${FENCE}document`,
  '# Short file title',
  '',
  'The full body of the file.',
  FENCE,
  '',
  'The current lesson as a file:',
  `${FENCE}tool_call`,
  '{"name":"create_pdf_document","arguments":{"title":"Short file title","use_current_lesson":true}}',
  FENCE,
  '',
  'Arguments:',
  '- title: short file title (used in the filename)',
  '- use_current_lesson: true ONLY to export this module/course as-is. false (or omit) for a new file',
  '- markdown: optional file body inside the JSON (prefer the document fence for long files)',
  '- headers + rows: required shape for a custom spreadsheet',
  'The app attaches the file under this reply. Do not paste Base64 or pretend you emailed it.',
].join('\n');

export const LOOK_UP_BLOCK = [
  'look_up — when the answer turns on a current or specific fact you are not sure of (a date after your training, a price, a version, who holds a post, a statistic) and the sources you were given do not settle it, do not guess and do not answer around it. Reply with ONLY this, nothing before or after:',
  `${FENCE}tool_call`,
  '{"name":"look_up","arguments":{"query":"a short web search for the fact"}}',
  FENCE,
  'The app searches the web and asks you again with the pages it found. One look-up per question. If the sources already cover it, just answer.',
].join('\n');

export function tools_block(): string {
  return TOOLS_BLOCK;
}

export function look_up_block(): string {
  return LOOK_UP_BLOCK;
}
