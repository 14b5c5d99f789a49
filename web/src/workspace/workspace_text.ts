/** The workspace pages' shared wording and the small pure formats they show. */
import type { AuditEntry, SegmentVerdict, Tier } from './commands';

export const TIER_ORDER: readonly Tier[] = ['auto', 'run-and-show', 'ask-first', 'never'];

export const TIER_TEXT: Record<Tier, { label: string; meaning: string }> = {
  auto: { label: 'Runs automatically', meaning: 'Read-only, inside the workspace folder, and on the allowlist.' },
  'run-and-show': {
    label: 'Runs, then shows you',
    meaning: 'A reversible change inside the workspace folder. You see it afterwards.',
  },
  'ask-first': {
    label: 'Asks you first',
    meaning: 'Irreversible, outward-facing, outside the folder, runs third-party code, or simply not recognised.',
  },
  never: { label: 'Refused', meaning: 'Refused at every tier. This is not a prompt you can approve.' },
};

/** A tier's label; a stored text that is no known tier is shown as it is. */
export function tier_label(tier: string): string {
  return (TIER_TEXT as Record<string, { label: string } | undefined>)[tier]?.label ?? tier;
}

export interface EffectItem {
  text: string;
  kind: 'warning' | 'info';
}

/** What one segment would do, in the dialog's order; "Reads only" when nothing applies. */
export function effect_items(segment: Pick<SegmentVerdict, 'effects'>): EffectItem[] {
  const e = segment.effects;
  const items: EffectItem[] = [];
  if (e.deletes.length > 0) items.push({ text: `Deletes ${e.deletes.join(', ')}`, kind: 'warning' });
  if (e.writes.length > 0) items.push({ text: `Writes ${e.writes.join(', ')}`, kind: 'info' });
  if (e.network) items.push({ text: 'Uses the network', kind: 'info' });
  if (e.foreignCode) items.push({ text: 'Runs third-party code', kind: 'warning' });
  if (e.outsideWorkspace.length > 0)
    items.push({ text: `Outside the workspace: ${e.outsideWorkspace.join(', ')}`, kind: 'warning' });
  if (e.irreversible) items.push({ text: 'Cannot be undone', kind: 'warning' });
  if (items.length === 0) items.push({ text: 'Reads only', kind: 'info' });
  return items;
}

/** The last component of a path, split on both separators. */
export function last_component(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== '');
  return parts[parts.length - 1] ?? path;
}

/** The folder holding a path, written with the path's own separator; the path itself at the top. */
export function parent_path(path: string): string {
  const separator = path.includes('\\') ? '\\' : '/';
  const parts = path.split(/[\\/]/).filter((part) => part !== '');
  parts.pop();
  if (parts.length === 0) return path;
  const joined = parts.join(separator);
  return path.startsWith('/') ? `/${joined}` : joined;
}

/** "just now", "5 min ago", "2 hours ago", "yesterday", "3 months ago". */
export function relative_time(then: number, now = Date.now()): string {
  const minutes = Math.round((now - then) / 60000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return hours === 1 ? 'an hour ago' : `${hours} hours ago`;
  const days = Math.round(hours / 24);
  if (days === 1) return 'yesterday';
  if (days < 30) return `${days} days ago`;
  const months = Math.round(days / 30);
  return months === 1 ? 'a month ago' : `${months} months ago`;
}

/** "512 B", "3 KB", "1.5 MB": the same size text as the study window's document list. */
export { file_size_text as format_size } from '../library/study/formats';

const LANGUAGES: Record<string, string> = {
  ts: 'typescript',
  tsx: 'typescript',
  js: 'javascript',
  jsx: 'javascript',
  rs: 'rust',
  py: 'python',
  json: 'json',
  css: 'css',
  html: 'html',
  md: 'markdown',
  toml: 'toml',
  yml: 'yaml',
  yaml: 'yaml',
  sh: 'bash',
  ps1: 'powershell',
};

/** The highlighter's language for a file name; "" for plain text. */
export function language_for(path: string): string {
  const dot = path.lastIndexOf('.');
  if (dot < 0) return '';
  return LANGUAGES[path.slice(dot + 1).toLowerCase()] ?? '';
}

// A spreadsheet runs a cell that starts like a formula; the log holds text others wrote.
const FORMULA_START = /^[=+\-@\t\r]/;

function csv_cell(value: unknown): string {
  let text = String(value);
  if (FORMULA_START.test(text)) text = `'${text}`;
  return `"${text.replace(/"/g, '""')}"`;
}

/** The audit log as CSV, in the order given: quoted cells, ISO times, no final newline. */
export function audit_csv(entries: readonly AuditEntry[]): string {
  const lines = ['time,actor,tier,decision,command,detail'];
  for (const e of entries) {
    lines.push(
      [new Date(e.at).toISOString(), e.actor, e.tier, e.decision, e.command, e.detail].map(csv_cell).join(','),
    );
  }
  return lines.join('\n');
}

export const AUDIT_CSV_NAME = 'tessellon-audit-log.csv';
