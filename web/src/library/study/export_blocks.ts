// The study document as a flat list of export blocks, which the Word file and the print page
// are both written from, and the plain text of a block.
import type { StudyNode } from './document';

export interface ExportRun {
  text: string;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  code?: boolean;
  /** The text carries the tutor's drafting mark. */
  ai?: boolean;
}

export interface ExportTableRow {
  header: boolean;
  cells: ExportRun[][];
}

export type StudyExportBlock =
  | { type: 'heading'; level: 1 | 2 | 3; runs: ExportRun[] }
  | { type: 'list-item'; ordered: boolean; depth: number; runs: ExportRun[] }
  | { type: 'paragraph'; runs: ExportRun[] }
  | { type: 'quote'; runs: ExportRun[] }
  | { type: 'code'; text: string }
  | { type: 'rule' }
  | { type: 'image'; src: string; alt: string }
  | { type: 'table'; rows: ExportTableRow[] };

const RUN_FLAGS: Record<string, keyof Omit<ExportRun, 'text'>> = {
  bold: 'bold',
  italic: 'italic',
  underline: 'underline',
  code: 'code',
  aiDraft: 'ai',
};

/** The text nodes of a node, in document order, with their flags. */
export function node_runs(node: StudyNode): ExportRun[] {
  const runs: ExportRun[] = [];
  const walk = (n: StudyNode): void => {
    if (typeof n.text === 'string') {
      const run: ExportRun = { text: n.text };
      for (const mark of n.marks ?? []) {
        const flag = RUN_FLAGS[mark.type];
        if (flag) run[flag] = true;
      }
      runs.push(run);
    }
    n.content?.forEach(walk);
  };
  walk(node);
  return runs;
}

function text_of(node: StudyNode): string {
  return node_runs(node)
    .map((run) => run.text)
    .join('');
}

const attr_text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The document's blocks in order: lists flattened into items that know their depth. */
export function export_blocks(doc: StudyNode): StudyExportBlock[] {
  const blocks: StudyExportBlock[] = [];
  const walk = (node: StudyNode, depth: number, list: { ordered: boolean } | null): void => {
    switch (node.type) {
      case 'heading': {
        const level = node.attrs?.level === 2 ? 2 : node.attrs?.level === 3 ? 3 : 1;
        blocks.push({ type: 'heading', level, runs: node_runs(node) });
        return;
      }
      case 'paragraph': {
        const runs = node_runs(node);
        if (list) blocks.push({ type: 'list-item', ordered: list.ordered, depth, runs });
        else if (runs.some((run) => run.text.trim() !== '')) blocks.push({ type: 'paragraph', runs });
        return;
      }
      case 'blockquote':
        for (const child of node.content ?? []) blocks.push({ type: 'quote', runs: node_runs(child) });
        return;
      case 'codeBlock':
        blocks.push({ type: 'code', text: text_of(node) });
        return;
      case 'horizontalRule':
        blocks.push({ type: 'rule' });
        return;
      case 'image':
        blocks.push({ type: 'image', src: attr_text(node.attrs?.src), alt: attr_text(node.attrs?.alt) });
        return;
      case 'bulletList':
      case 'orderedList': {
        const kind = { ordered: node.type === 'orderedList' };
        for (const item of node.content ?? []) for (const child of item.content ?? []) walk(child, depth + 1, kind);
        return;
      }
      case 'table': {
        const rows = (node.content ?? []).map((row) => ({
          header: (row.content ?? []).some((cell) => cell.type === 'tableHeader'),
          cells: (row.content ?? []).map(node_runs),
        }));
        if (rows.length > 0) blocks.push({ type: 'table', rows });
        return;
      }
      default:
        for (const child of node.content ?? []) walk(child, depth, list);
    }
  };
  for (const node of doc.content ?? []) walk(node, 0, null);
  return blocks;
}

const runs_text = (runs: readonly ExportRun[]): string => runs.map((run) => run.text).join('');

/** A block as plain text: what a picture or a table stands for where only text can go. */
export function block_plain_text(block: StudyExportBlock): string {
  switch (block.type) {
    case 'code':
      return block.text;
    case 'rule':
      return '';
    case 'image':
      return block.alt ? `[Image: ${block.alt}]` : '[Image]';
    case 'table':
      return block.rows.map((row) => row.cells.map(runs_text).join('\t')).join('\n');
    default:
      return runs_text(block.runs);
  }
}
