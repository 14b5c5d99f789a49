/**
 * Case-insensitive matching that reports places in the original text. Lower-casing can change a
 * text's length ("İ" becomes two code units), so offsets found in the lower-cased copy are
 * carried back through a map to the characters they came from.
 */

export interface TextRange {
  start: number;
  end: number;
}

/** A text and its lower-cased copy, with the way back from the copy's offsets. */
export interface LoweredText {
  text: string;
  lower: string;
  /** Per code unit of `lower`, the start and end of the original character it came from; null when they line up. */
  starts: Int32Array | null;
  ends: Int32Array | null;
}

export function lowered_text(text: string): LoweredText {
  const lower = text.toLocaleLowerCase();
  // Lower-casing never shortens a character, so equal lengths mean every unit lines up.
  if (lower.length === text.length) return { text, lower, starts: null, ends: null };
  const parts: string[] = [];
  const starts: number[] = [];
  const ends: number[] = [];
  let i = 0;
  for (const ch of text) {
    const low = ch.toLocaleLowerCase();
    parts.push(low);
    for (let k = 0; k < low.length; k += 1) {
      starts.push(i);
      ends.push(i + ch.length);
    }
    i += ch.length;
  }
  return { text, lower: parts.join(''), starts: Int32Array.from(starts), ends: Int32Array.from(ends) };
}

/** The range in the original text of the copy's range [from, to). */
export function original_range(lowered: LoweredText, from: number, to: number): TextRange {
  if (!lowered.starts || !lowered.ends) return { start: from, end: to };
  return { start: lowered.starts[from]!, end: lowered.ends[to - 1]! };
}

/** The first match of an already lower-cased needle, in original offsets, or null. */
export function first_match(lowered: LoweredText, needle: string): TextRange | null {
  if (needle === '') return null;
  const at = lowered.lower.indexOf(needle);
  return at < 0 ? null : original_range(lowered, at, at + needle.length);
}

/** Every match of the query, left to right, without overlap, in the original text's offsets. */
export function find_text_matches(text: string, query: string): TextRange[] {
  const needle = query.toLocaleLowerCase();
  if (needle === '') return [];
  const lowered = lowered_text(text);
  const out: TextRange[] = [];
  let from = 0;
  let last_end = 0;
  for (;;) {
    const at = lowered.lower.indexOf(needle, from);
    if (at < 0) break;
    const range = original_range(lowered, at, at + needle.length);
    // A match that begins inside a character an earlier match ended in would overlap it.
    if (range.start >= last_end) {
      out.push(range);
      last_end = range.end;
    }
    from = at + needle.length;
  }
  return out;
}
