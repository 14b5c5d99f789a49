import type { StudyNode } from './document';

/** How long ago t was, in the study window's words; each division is rounded, halves upward. */
export function relative_time_text(t: number, now: number): string {
  const s = Math.max(0, Math.round((now - t) / 1000));
  if (s < 45) return 'just now';
  const m = Math.round(s / 60);
  if (m < 60) return `${m} min ago`;
  const h = Math.round(m / 60);
  if (h < 24) return h === 1 ? 'an hour ago' : `${h} hours ago`;
  const d = Math.round(h / 24);
  if (d === 1) return 'yesterday';
  if (d < 30) return `${d} days ago`;
  const mo = Math.round(d / 30);
  return mo === 1 ? 'a month ago' : `${mo} months ago`;
}

export function file_size_text(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** The footer's word line: how much of the document the learner wrote. */
export function word_line_text(total: number, drafted: number, locale?: string): string {
  if (total === 0) return 'Empty';
  const n = (value: number): string => value.toLocaleString(locale);
  if (drafted === 0) return `${n(total)} words, all yours`;
  return `${n(total)} words · ${n(drafted)} from the tutor (${Math.round((drafted / total) * 100)}%)`;
}

export function words_text(n: number): string {
  return `${n} ${n === 1 ? 'word' : 'words'}`;
}

function node_text(node: StudyNode): string {
  if (typeof node.text === 'string') return node.text;
  if (node.type === 'hardBreak') return ' ';
  return (node.content ?? []).map((child) => (child.type === 'text' ? node_text(child) : ` ${node_text(child)} `)).join('');
}

/** The title of a document for exports and print: its first heading, else its first block with text. */
export function document_title(doc: StudyNode): string {
  const blocks = doc.content ?? [];
  const clean = (node: StudyNode): string => node_text(node).replace(/\s+/g, ' ').trim();
  const heading = blocks.find((block) => block.type === 'heading' && clean(block) !== '');
  const chosen = heading ?? blocks.find((block) => clean(block) !== '');
  if (!chosen) return 'Untitled';
  const chars = Array.from(clean(chosen));
  return chars.length > 80 ? `${chars.slice(0, 79).join('')}…` : chars.join('');
}
