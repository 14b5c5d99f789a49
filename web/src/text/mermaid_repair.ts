// Text-level repairs that let a model's slightly wrong Mermaid still be drawn:
// flowcharts written into prose get a fence, risky labels get quoted, prose mixed
// into a diagram is dropped, and an outline of the edges is the last resort.

export interface MermaidNode {
  id: string;
  open: string;
  close: string;
  label: string;
  start: number;
  end: number;
}

export interface MermaidEdge {
  from: string;
  to: string;
  label?: string;
}

export const DIAGRAM_KEYWORDS = [
  'graph',
  'flowchart',
  'sequenceDiagram',
  'classDiagram',
  'stateDiagram',
  'stateDiagram-v2',
  'erDiagram',
  'mindmap',
  'timeline',
  'gantt',
  'pie',
  'journey',
  'gitGraph',
  'quadrantChart',
  'xychart-beta',
  'sankey-beta',
  'block-beta',
] as const;

const STRUCTURAL_KEYWORDS = 'subgraph|end|style|classDef|class|linkStyle|click|direction';
const IDENT = '[A-Za-z_][A-Za-z0-9_-]*';
const ARROW = /-->|---|-\.->|==>/;

const FLOWCHART_HEADER = /\b(?:graph|flowchart)\s+(?:LR|RL|TB|TD|BT)\b/i;
const HEADER_WITH_REST = /^\s*(graph|flowchart)(\s+)(LR|RL|TB|TD|BT)\b\s*(\S.*)$/i;
const DIAGRAM_START = new RegExp(
  `^\\s*(?:${[...DIAGRAM_KEYWORDS]
    .sort((a, b) => b.length - a.length)
    .map((k) => k.replace(/-/g, '\\-'))
    .join('|')})\\b`,
  'i',
);
const STRUCTURAL_START = new RegExp(`^\\s*(?:${STRUCTURAL_KEYWORDS})\\b`);
const STATEMENT_LINE = new RegExp(
  `^\\s*(?:${IDENT}\\s*(?:\\[|\\(|\\{|-->|---|-\\.->|==>|\\|)|(?:${STRUCTURAL_KEYWORDS})\\b)`,
);
const INLINE_FLOW_START = new RegExp(`^${IDENT}\\s*(?:\\[|\\(|\\{|-->|---)`);

const NODE_START = new RegExp(`^${IDENT}(?:[[({]|$)`);
const BARE_IDENT = new RegExp(`^${IDENT}$`);
const OPEN_ENDED = /(?:-->|---|-\.->|==>|\|)$/;

export function split_flowchart_statements(rest: string): string[] {
  const trimmed = rest.trim();
  if (!trimmed) return [];
  const statements: string[] = [];
  let current = '';
  const complete = () => {
    const t = current.trim();
    if (OPEN_ENDED.test(t)) return false;
    return /[\])}]$/.test(t) || BARE_IDENT.test(t);
  };
  for (const token of trimmed.split(/\s+/)) {
    const startsNode = NODE_START.test(token) && !ARROW.test(token) && !token.startsWith('|');
    if (startsNode && current.trim() && complete()) {
      statements.push(current.trim());
      current = token;
    } else {
      current += ` ${token}`;
    }
  }
  if (current.trim()) statements.push(current.trim());
  return statements;
}

function fencedFlowchart(leadIn: string, header: string, statements: string[]): string[] {
  return [
    ...(leadIn ? [leadIn, ''] : []),
    '```mermaid',
    header,
    ...statements.map((s) => `  ${s}`),
    '```',
    '',
  ];
}

/** Wraps flowcharts written into prose in a mermaid fence; code must already be masked. */
export function fence_inline_flowcharts(text: string): string {
  if (!/(?:graph|flowchart)\s/i.test(text)) return text;
  const lines = text.split('\n');
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const header = FLOWCHART_HEADER.exec(line);
    if (!header) {
      out.push(line);
      continue;
    }
    const leadIn = line.slice(0, header.index).replace(/[\s:—–-]+$/, '').trim();
    const rest = line.slice(header.index + header[0].length).replace(/^\s+/, '');
    if (ARROW.test(rest) && INLINE_FLOW_START.test(rest.trim())) {
      out.push(...fencedFlowchart(leadIn, header[0], split_flowchart_statements(rest)));
      continue;
    }
    if (rest === '') {
      const collected: string[] = [];
      for (let j = i + 1; j < lines.length && STATEMENT_LINE.test(lines[j]); j++) collected.push(lines[j].trim());
      if (collected.some((s) => ARROW.test(s))) {
        out.push(...fencedFlowchart(leadIn, header[0], collected));
        i += collected.length;
        continue;
      }
    }
    out.push(line);
  }
  return out.join('\n');
}

function quoteLabel(open: string, label: string, close: string): string {
  return `${open}"${label.replace(/"/g, '#quot;')}"${close}`;
}

function quotePass(source: string, pattern: RegExp, risky: RegExp): string {
  return source.replace(pattern, (whole: string, inner: string) => {
    const label = inner.trim();
    if (!label || (label.startsWith('"') && label.endsWith('"')) || !risky.test(label)) return whole;
    return quoteLabel(whole[0], label, whole[whole.length - 1]);
  });
}

/** Quotes node labels whose brackets or angle brackets would confuse the parser. */
export function quote_risky_labels(source: string): string {
  let s = quotePass(source, /\[([^[\]\n]*)\]/g, /[()<>]/);
  s = quotePass(s, /\{([^{}\n]*)\}/g, /[()<>]/);
  return quotePass(s, /\(([^()\n]*)\)/g, /[<>]/);
}

const OPENERS = '[({';
const KIND: Record<string, [number, number]> = { '[': [0, 1], ']': [0, -1], '(': [1, 1], ')': [1, -1], '{': [2, 1], '}': [2, -1] };
const NODE_ID = /([A-Za-z0-9_]+)\s*([[({])/g;

export function scan_mermaid_nodes(line: string): MermaidNode[] {
  const nodes: MermaidNode[] = [];
  NODE_ID.lastIndex = 0;
  for (let m = NODE_ID.exec(line); m; m = NODE_ID.exec(line)) {
    const bracketAt = m.index + m[0].length - 1;
    const open = OPENERS.includes(line[bracketAt + 1] ?? '') ? line.slice(bracketAt, bracketAt + 2) : m[2];
    const counts = [0, 0, 0];
    for (const c of open) counts[KIND[c][0]] += 1;
    let quoted = false;
    let end = -1;
    for (let i = bracketAt + open.length; i < line.length; i++) {
      const c = line[i];
      if (c === '"') quoted = !quoted;
      else if (!quoted && KIND[c]) {
        counts[KIND[c][0]] += KIND[c][1];
        if (counts[0] === 0 && counts[1] === 0 && counts[2] === 0) {
          end = i + 1;
          break;
        }
      }
    }
    if (end < 0) {
      NODE_ID.lastIndex = m.index + m[1].length;
      continue;
    }
    const labelStart = bracketAt + open.length;
    const closeStart = Math.max(labelStart, end - open.length);
    nodes.push({
      id: m[1],
      open,
      close: line.slice(closeStart, end),
      label: line.slice(labelStart, closeStart).trim(),
      start: m.index,
      end,
    });
    NODE_ID.lastIndex = end;
  }
  return nodes;
}

const KEPT_PUNCTUATION = /[[\]{}()<>|:;=-]/;

function quoteNodeLabels(line: string): string {
  const nodes = scan_mermaid_nodes(line);
  if (!nodes.length) return line;
  let out = '';
  let from = 0;
  for (const n of nodes) {
    out += line.slice(from, n.start);
    const wrapped = n.label.length >= 2 && n.label.startsWith('"') && n.label.endsWith('"');
    out += n.open.length === 1 && n.label && !wrapped ? n.id + quoteLabel(n.open, n.label, n.close) : line.slice(n.start, n.end);
    from = n.end;
  }
  return out + line.slice(from);
}

/** The heavier second attempt: a header, no prose lines, every simple label quoted. */
export function repair_mermaid(source: string): string {
  let lines = source
    .replace(/\r/g, '')
    .split('\n')
    .map((l) => l.trimEnd());
  const first = lines.findIndex((l) => l.trim() !== '');
  const headed = first >= 0 ? HEADER_WITH_REST.exec(lines[first]) : null;
  if (headed) {
    const statements = split_flowchart_statements(headed[4]).map((s) => `  ${s}`);
    lines = [...lines.slice(0, first), `${headed[1]} ${headed[3]}`, ...statements, ...lines.slice(first + 1)];
  } else if (first < 0 || !DIAGRAM_START.test(lines[first])) {
    lines = ['flowchart LR', ...lines];
  }
  const kept = lines.filter((line, i) => {
    const t = line.trim();
    return (
      t === '' ||
      i === 0 ||
      DIAGRAM_START.test(line) ||
      STRUCTURAL_START.test(line) ||
      t.startsWith('%%') ||
      KEPT_PUNCTUATION.test(line) ||
      !/\s/.test(t)
    );
  });
  return kept.map(quoteNodeLabels).join('\n');
}

const EDGE = /([A-Za-z0-9_]+)\s*(?:-{2,}|-\.-?|={2,})>?\s*(?:\|\s*"?([^|"\n]*)"?\s*\|)?\s*(?=([A-Za-z0-9_]+))/g;
const MAX_EDGES = 24;

/** The edges of a diagram that could not be drawn, with node labels in place of ids. */
export function mermaid_edge_outline(source: string): MermaidEdge[] {
  const labels = new Map<string, string>();
  const rewritten = source
    .replace(/\r/g, '')
    .split('\n')
    .map((line) => {
      let out = '';
      let from = 0;
      for (const n of scan_mermaid_nodes(line)) {
        const label = n.label.replace(/^"/, '').replace(/"$/, '').replace(/#quot;/g, '"').trim();
        if (label && !labels.has(n.id)) labels.set(n.id, label);
        out += line.slice(from, n.start) + n.id;
        from = n.end;
      }
      return out + line.slice(from);
    })
    .join('\n');
  const edges: MermaidEdge[] = [];
  const seen = new Set<string>();
  for (const m of rewritten.matchAll(EDGE)) {
    const from = labels.get(m[1]) ?? m[1];
    const to = labels.get(m[3]) ?? m[3];
    const label = (m[2] ?? '').trim();
    const key = JSON.stringify([from, label, to]);
    if (from === to || seen.has(key)) continue;
    seen.add(key);
    edges.push(label ? { from, to, label } : { from, to });
    if (edges.length >= MAX_EDGES) break;
  }
  return edges;
}
