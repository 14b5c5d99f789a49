// Removing the machine-readable side blocks a model writes into an answer (tool
// calls, file bodies, memory notes) so the learner never sees them. Stored texts
// keep them; these run on display. Pure, and safe on a half-streamed text.

import { find_json_end } from './study_block';

const TOOL_NAMES =
  'create_pdf_document|create_word_document|create_powerpoint_presentation|create_excel_spreadsheet|create_picture|revise_lesson|revise_document|look_up';

const BARE_CALL = new RegExp(`\\{\\s*"name"\\s*:\\s*"(?:${TOOL_NAMES})"`, 'g');
const TOOL_FENCE = /```(?:tool|invoke)[\s\S]*?```/gi;
const TOOL_TAG = /<tool_call\b[^>]*>[\s\S]*?<\/tool_call>/gi;
const PROSE_CALL = new RegExp(`\\b(?:invoke|call)\\s+(?:${TOOL_NAMES})\\s+(?:with\\s+)?\\{[\\s\\S]*?\\}`, 'gi');
const DOCUMENT_FENCE = /```(?:document|handout|worksheet|file_body)\b[\s\S]*?```/gi;
const UNCLOSED_TAIL = /```(?:tool_call|tool|invoke|document|handout|worksheet|file_body)\b|<tool_call\b[^>]*>/i;

function stripBareCalls(text: string): string {
  if (!text.includes('"name"')) return text;
  let out = '';
  let from = 0;
  BARE_CALL.lastIndex = 0;
  for (let m = BARE_CALL.exec(text); m; m = BARE_CALL.exec(text)) {
    out += text.slice(from, m.index);
    const end = find_json_end(text, m.index);
    // a call still being written hides everything after its opening brace
    if (end < 0) return out;
    out += '\n';
    from = end;
    BARE_CALL.lastIndex = end;
  }
  return out + text.slice(from);
}

export function strip_tool_calls(text: string): string {
  let t = stripBareCalls(text);
  if (t.includes('```')) t = t.replace(TOOL_FENCE, '\n');
  if (t.includes('<')) t = t.replace(TOOL_TAG, '\n');
  if (/\b(?:invoke|call)\s/i.test(t)) t = t.replace(PROSE_CALL, '\n');
  if (t.includes('```')) t = t.replace(DOCUMENT_FENCE, '\n');
  const tail = UNCLOSED_TAIL.exec(t);
  if (tail) t = t.slice(0, tail.index);
  return t.replace(/\n{3,}/g, '\n\n').trim();
}

export function strip_memory_blocks(text: string): string {
  if (!/```memory/i.test(text)) return text.trimEnd();
  return text.replace(/```memory\s*[\s\S]*?```/gi, '').trimEnd();
}
