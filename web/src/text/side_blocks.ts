// The machine-readable side blocks a model writes into an answer: tool calls, file bodies and
// memory notes. One scanner finds the calls; the stripper removes exactly what it found, so
// what runs and what disappears from the learner's view never differ. Stored texts keep the
// blocks; the stripper runs on display. Pure, and safe on a half-streamed text.

import { balanced_json_end } from './study_block';

export const TOOL_NAMES = [
  'create_pdf_document',
  'create_word_document',
  'create_powerpoint_presentation',
  'create_excel_spreadsheet',
  'create_picture',
  'revise_lesson',
  'revise_document',
  'look_up',
] as const;

export type ToolName = (typeof TOOL_NAMES)[number];

export interface ToolCall {
  name: ToolName;
  /** Always an object, never a list. */
  arguments: Record<string, unknown>;
}

/** The largest file a reply keeps as an attachment. */
export const ATTACHMENT_LIMIT_BYTES = 8 * 1024 * 1024;

const TOOL_SET: ReadonlySet<string> = new Set(TOOL_NAMES);
const NAMES = TOOL_NAMES.join('|');

export const is_tool_name = (name: unknown): name is ToolName => typeof name === 'string' && TOOL_SET.has(name);

const TOOL_FENCE_TAGS = new Set(['tool_call', 'tool', 'invoke']);
const DOCUMENT_FENCE_TAGS = new Set(['document', 'handout', 'worksheet', 'file_body']);

const FENCE = /```[^\n`]*\n?[\s\S]*?```/g;
const TOOL_TAG = /<tool_call\b[^>]*>([\s\S]*?)<\/tool_call>/gi;
const TAG_NAMED = new RegExp(`^\\s*(${NAMES})\\s*(\\{[\\s\\S]*\\})\\s*$`);
// A prose call is looked for where "invoke" or "call" stands, not at every character.
const PROSE_VERB = /\b(?:invoke|call)\s+/gi;
const PROSE_REST = new RegExp(`(${NAMES})\\s+(?:with\\s+)?(?=\\{)`, 'iy');
const BARE_NAME = new RegExp(`"name"\\s*:\\s*"(?:${NAMES})"`, 'y');
const UNCLOSED_FENCE = /```[ \t]*(?:tool_call|tool|invoke|document|handout|worksheet|file_body)(?![A-Za-z0-9_])/i;
const TAG_OPENER = /^<tool_call\b[^>]*>/i;

const enum Form {
  Fence = 0,
  Tag = 1,
  Prose = 2,
  Bare = 3,
}

interface Span {
  start: number;
  end: number;
  form: Form;
  /** Null for a block that is removed but runs nothing. */
  call: ToolCall | null;
}

interface Scan {
  spans: Span[];
  /** Where an unfinished call, tool block or file body starts; the text's length when none. */
  cut: number;
}

/** Raw line breaks, carriage returns and tabs inside JSON strings, written as escapes. */
function escape_raw_controls(json: string): string {
  let out = '';
  let in_string = false;
  for (let i = 0; i < json.length; i++) {
    const ch = json[i]!;
    if (in_string) {
      if (ch === '\\') {
        out += ch + (json[i + 1] ?? '');
        i++;
        continue;
      }
      if (ch === '"') in_string = false;
      else if (ch === '\n') {
        out += '\\n';
        continue;
      } else if (ch === '\r') {
        out += '\\r';
        continue;
      } else if (ch === '\t') {
        out += '\\t';
        continue;
      }
    } else if (ch === '"') in_string = true;
    out += ch;
  }
  return out;
}

const is_object = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function parse_object(json: string): Record<string, unknown> | null {
  for (const attempt of [json, escape_raw_controls(json)]) {
    try {
      const value: unknown = JSON.parse(attempt);
      return is_object(value) ? value : null;
    } catch {
      // the second attempt escapes raw controls inside strings
    }
  }
  return null;
}

function as_arguments(value: unknown): Record<string, unknown> {
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return {};
    }
  }
  return is_object(value) ? value : {};
}

/** A call object as models write it, with the names and argument keys they use for it. */
export function read_call_object(text: string): ToolCall | null {
  const body = text
    .trim()
    .replace(/^```[ \t]*(?:json|tool_call|tool)?/i, '')
    .replace(/```$/, '');
  const first = body.indexOf('{');
  const last = body.lastIndexOf('}');
  if (first < 0 || last < first) return null;
  const outer = parse_object(body.slice(first, last + 1));
  if (!outer) return null;
  const fn = is_object(outer.function) ? outer.function : null;
  const name = fn ? fn.name : (outer.name ?? outer.tool ?? outer.function_name);
  if (!is_tool_name(name)) return null;
  const holder = fn ?? outer;
  const args = holder.arguments ?? holder.args ?? holder.parameters ?? outer.arguments;
  return { name, arguments: as_arguments(args) };
}

/** The tag of the fence that opens at `at`: its first word, in lower case. */
const fence_tag = (text: string, at: number): string => (/^```[ \t]*([A-Za-z0-9_-]*)/.exec(text.slice(at, at + 40))?.[1] ?? '').toLowerCase();

/** With `read` false only the places of the calls are found, which is all the stripper needs. */
function scan_tool_calls(text: string, read = true): Scan {
  const call_of = (body: string): ToolCall | null => (read ? read_call_object(body) : null);
  const spans: Span[] = [];
  let cut = text.length;
  const plain_fences: { start: number; end: number }[] = [];
  const has_fence = text.includes('```');
  let after_fences = 0;

  if (has_fence) {
    FENCE.lastIndex = 0;
    for (let m = FENCE.exec(text); m; m = FENCE.exec(text)) {
      const tag = fence_tag(text, m.index);
      const start = m.index;
      after_fences = start + m[0].length;
      const end = start + m[0].length;
      if (TOOL_FENCE_TAGS.has(tag)) spans.push({ start, end, form: Form.Fence, call: call_of(m[0]) });
      else if (DOCUMENT_FENCE_TAGS.has(tag)) spans.push({ start, end, form: Form.Fence, call: null });
      else plain_fences.push({ start, end });
    }
  }

  if (text.includes('<tool_call')) {
    TOOL_TAG.lastIndex = 0;
    for (let m = TOOL_TAG.exec(text); m; m = TOOL_TAG.exec(text)) {
      const named = read ? TAG_NAMED.exec(m[1]!) : null;
      const object = named ? parse_object(named[2]!) : null;
      const call = named && object ? { name: named[1] as ToolName, arguments: object } : call_of(m[1]!);
      spans.push({ start: m.index, end: m.index + m[0].length, form: Form.Tag, call });
    }
  }

  PROSE_VERB.lastIndex = 0;
  for (let m = PROSE_VERB.exec(text); m; m = PROSE_VERB.exec(text)) {
    PROSE_REST.lastIndex = m.index + m[0].length;
    const rest = PROSE_REST.exec(text);
    if (!rest) continue;
    const brace = PROSE_REST.lastIndex;
    const end = balanced_json_end(text, brace);
    if (end < 0) break;
    const object = read ? parse_object(text.slice(brace, end)) : null;
    const name = rest[1]!.toLowerCase();
    spans.push({
      start: m.index,
      end,
      form: Form.Prose,
      call: object && is_tool_name(name) ? { name, arguments: object } : null,
    });
    PROSE_VERB.lastIndex = end;
  }

  if (text.includes('"name"')) {
    // an object nested in a call already read is part of that call
    const holders = spans.filter((s) => s.call);
    // "name" is rare in prose: each one is checked for a brace before it and a tool name after it.
    for (let at = text.indexOf('"name"'); at >= 0; at = text.indexOf('"name"', at + 6)) {
      let start = at - 1;
      while (start >= 0 && /\s/.test(text[start]!)) start--;
      if (start < 0 || text[start] !== '{') continue;
      BARE_NAME.lastIndex = at;
      if (!BARE_NAME.test(text)) continue;
      const holder = holders.find((s) => start > s.start && start < s.end);
      if (holder) {
        at = Math.max(at, holder.end - 6);
        continue;
      }
      const end = balanced_json_end(text, start);
      if (end < 0) {
        // a call still being written hides everything after its opening brace
        cut = Math.min(cut, start);
        break;
      }
      spans.push({ start, end, form: Form.Bare, call: call_of(text.slice(start, end)) });
      at = Math.max(at, end - 6);
    }
  }

  // A fence that held nothing but calls goes with them.
  for (const fence of plain_fences) {
    const inside = spans.filter((s) => s.form === Form.Bare && s.start >= fence.start && s.end <= fence.end);
    if (!inside.length) continue;
    const line_end = text.indexOf('\n', fence.start);
    let from = line_end >= 0 && line_end < fence.end - 3 ? line_end : fence.start + 3;
    let rest = '';
    for (const s of inside.sort((a, b) => a.start - b.start)) {
      rest += text.slice(from, Math.max(from, s.start));
      from = Math.max(from, s.end);
    }
    rest += text.slice(from, fence.end - 3);
    if (!rest.trim()) spans.push({ start: fence.start, end: fence.end, form: Form.Fence, call: null });
  }

  // Every closed fence was paired above, so a tool or file fence after the last one is unfinished.
  if (has_fence) {
    const open = UNCLOSED_FENCE.exec(text.slice(after_fences));
    if (open) cut = Math.min(cut, after_fences + open.index);
  }
  for (let at = text.indexOf('<tool_call'); at >= 0 && at < cut; at = text.indexOf('<tool_call', at + 1)) {
    if (!TAG_OPENER.test(text.slice(at, at + 200)) || spans.some((s) => at >= s.start && at < s.end)) continue;
    cut = at;
    break;
  }
  return { spans, cut };
}

const call_key = (call: ToolCall): string => `${call.name}\u0000${JSON.stringify(call.arguments)}`;

/** The calls in a reply: tool fences, then tags, then prose calls, then bare objects; repeats dropped. */
export function find_tool_calls(text: string): ToolCall[] {
  const { spans } = scan_tool_calls(typeof text === 'string' ? text : '');
  const ordered = spans.filter((s) => s.call).sort((a, b) => a.form - b.form || a.start - b.start);
  const seen = new Set<string>();
  const calls: ToolCall[] = [];
  for (const { call } of ordered) {
    const key = call_key(call!);
    if (seen.has(key)) continue;
    seen.add(key);
    calls.push(call!);
  }
  return calls;
}

/** The reply without its calls, tool blocks and file bodies, nor an unfinished one at the end. */
export function strip_tool_calls(text: string): string {
  const { spans, cut } = scan_tool_calls(text, false);
  const sorted = spans.filter((s) => s.start < cut).sort((a, b) => a.start - b.start);
  let out = '';
  let from = 0;
  for (const span of sorted) {
    if (span.end <= from) continue;
    if (span.start >= from) out += text.slice(from, span.start) + '\n';
    from = Math.max(from, span.end);
  }
  out += from < cut ? text.slice(from, cut) : '';
  return (out.includes('\n\n\n') ? out.replace(/\n\n\n+/g, '\n\n') : out).trim();
}

/** The bodies of the closed file-body fences, else the text after an unclosed one at the end. */
export function document_fence_markdown(text: string): string {
  const bodies: string[] = [];
  FENCE.lastIndex = 0;
  let last_end = 0;
  for (let m = FENCE.exec(text); m; m = FENCE.exec(text)) {
    last_end = m.index + m[0].length;
    if (!DOCUMENT_FENCE_TAGS.has(fence_tag(text, m.index))) continue;
    const body = m[0].slice(3, -3);
    const line_end = body.indexOf('\n');
    bodies.push((line_end >= 0 ? body.slice(line_end + 1) : '').trim());
  }
  const found = bodies.filter(Boolean);
  if (found.length) return found.join('\n\n');
  const open = /```[ \t]*(?:document|handout|worksheet|file_body)(?![A-Za-z0-9_])[^\n]*\n?/i.exec(text.slice(last_end));
  return open ? text.slice(last_end + open.index + open[0].length).trim() : '';
}

/** The status line shown while a reply's tools run; empty when it has none. */
export function tool_progress_text(text: string): string {
  const calls = find_tool_calls(text);
  const parts: string[] = [];
  if (calls.some((c) => c.name === 'look_up')) parts.push('Looking it up…');
  const pictures = calls.filter((c) => c.name === 'create_picture').length;
  if (pictures === 1) parts.push('Making the picture…');
  else if (pictures > 1) parts.push(`Making ${pictures} pictures…`);
  const files = calls.filter((c) => c.name !== 'look_up' && c.name !== 'create_picture').length;
  if (files === 1) parts.push('Preparing the file…');
  else if (files > 1) parts.push('Preparing the files…');
  return parts.join(' ');
}

/** The first look-up's question, trimmed and cut to 200 characters; nothing when blank. */
export function look_up_query(text: string): string | undefined {
  const call = find_tool_calls(text).find((c) => c.name === 'look_up');
  const query = typeof call?.arguments.query === 'string' ? call.arguments.query.trim().slice(0, 200) : '';
  return query || undefined;
}

/** A memory block: three back-quotes, the tag memory in any case, and its content up to the next three. */
export const MEMORY_BLOCK_PATTERN = /```memory\s*([\s\S]*?)```/i;

/** The text without any memory block, its end trimmed. */
export function strip_memory_blocks(text: string): string {
  if (!/```memory/i.test(text)) return text.trimEnd();
  return text.replace(new RegExp(MEMORY_BLOCK_PATTERN.source, 'gi'), '').trimEnd();
}
