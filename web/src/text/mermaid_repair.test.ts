import mermaid from 'mermaid';
import { beforeAll, describe, expect, it } from 'vitest';
import {
  fence_inline_flowcharts,
  mermaid_edge_outline,
  quote_risky_labels,
  repair_mermaid,
  scan_mermaid_nodes,
  split_flowchart_statements,
} from './mermaid_repair';

// The real parser decides: a repair is only worth having when Mermaid accepts its result.
const parses = async (source: string) => (await mermaid.parse(source, { suppressErrors: true })) !== false;

beforeAll(() => {
  mermaid.initialize({ startOnLoad: false, securityLevel: 'strict' });
});

const fencedBody = (text: string) => /```mermaid\n([\s\S]*?)\n```/.exec(text)?.[1] ?? '';

describe('fence_inline_flowcharts', () => {
  it('turns a one-line flowchart in prose into a lead-in and a mermaid fence', async () => {
    const out = fence_inline_flowcharts('Here is the flow: graph LR A[Start] --> B[Mix] B --> C[Bake]');
    expect(out).toBe(
      ['Here is the flow', '', '```mermaid', 'graph LR', '  A[Start] --> B[Mix]', '  B --> C[Bake]', '```', ''].join('\n'),
    );
    expect(await parses(fencedBody(out))).toBe(true);
  });

  it('collects statement lines after a bare header', async () => {
    const text = 'Intro.\nflowchart TD\n  A[Dough] --> B{Risen?}\n  B -->|yes| C[Bake]\nAfter the diagram.';
    const out = fence_inline_flowcharts(text);
    expect(out).toBe(
      'Intro.\n```mermaid\nflowchart TD\n  A[Dough] --> B{Risen?}\n  B -->|yes| C[Bake]\n```\n\nAfter the diagram.',
    );
    expect(await parses(fencedBody(out))).toBe(true);
  });

  it.each([
    ['a header whose statements have no arrow', 'flowchart TD\n  A[One]\n  B[Two]\nText.'],
    ['a header word in a sentence', 'A graph LR reads left to right.'],
    ['no header at all', 'A --> B is an arrow.'],
  ])('leaves %s alone', (_name, text) => {
    expect(fence_inline_flowcharts(text)).toBe(text);
  });
});

describe('split_flowchart_statements', () => {
  it.each<[string, string[]]>([
    ['A[Start here] --> B[Mix it] B --> C', ['A[Start here] --> B[Mix it]', 'B --> C']],
    ['A --> B[Two] C --> D', ['A --> B[Two]', 'C --> D']],
    ['A -->|go on| B[x] B --- C', ['A -->|go on| B[x]', 'B --- C']],
    ['A --> B C --> D', ['A --> B C --> D']],
    ['  ', []],
  ])('%j', (rest, statements) => {
    expect(split_flowchart_statements(rest)).toEqual(statements);
  });
});

describe('quote_risky_labels', () => {
  it.each<[string, string, string]>([
    ['a square label with parentheses', 'flowchart LR\n  A[Mix (wet)] --> B[Bake]', 'flowchart LR\n  A["Mix (wet)"] --> B[Bake]'],
    ['a diamond label with angle brackets', 'flowchart LR\n  A{x < 3} --> B', 'flowchart LR\n  A{"x < 3"} --> B'],
    ['a round label with angle brackets', 'flowchart LR\n  A(a <b> c) --> B', 'flowchart LR\n  A("a <b> c") --> B'],
    ['double quotes inside a quoted label', 'flowchart LR\n  A[say "hi" (loud)]', 'flowchart LR\n  A["say #quot;hi#quot; (loud)"]'],
  ])('quotes %s, and Mermaid accepts the result', async (_name, source, quoted) => {
    expect(quote_risky_labels(source)).toBe(quoted);
    expect(await parses(quoted)).toBe(true);
  });

  it('mends a label that Mermaid rejects', async () => {
    const source = 'flowchart LR\n  A[Mix (wet)] --> B';
    expect(await parses(source)).toBe(false);
    expect(await parses(quote_risky_labels(source))).toBe(true);
  });

  it.each([
    ['plain labels', 'flowchart LR\n  A[Mix the dough] --> B(Rest it) --> C{Ready}'],
    ['an already quoted label', 'flowchart LR\n  A["Mix (wet)"] --> B'],
    ['a round label with parentheses only', 'flowchart LR\n  A((Circle)) --> B'],
    ['a sequence diagram', 'sequenceDiagram\n  Alice->>Bob: Hello (there)\n  Note right of Bob: thinks'],
    ['a mind map', 'mindmap\n  root((Bread))\n    Yeast\n    Flour'],
    ['a state diagram', 'stateDiagram-v2\n  [*] --> Dough\n  Dough --> Loaf\n  Loaf --> [*]'],
    ['a pie chart', 'pie title Flour\n  "Starch" : 70\n  "Protein" : 12'],
  ])('leaves %s alone, still parsing', async (_name, source) => {
    expect(quote_risky_labels(source)).toBe(source);
    expect(await parses(source)).toBe(true);
  });
});

describe('repair_mermaid', () => {
  it.each<[string, string, string]>([
    [
      'a sentence first: adds a header and drops prose lines',
      'The steps are below\nA[Mix (wet)] --> B[Bake]\nThis line is prose and goes away\nB --> C',
      'flowchart LR\nA["Mix (wet)"] --> B["Bake"]\nB --> C',
    ],
    [
      'a one-line flowchart after its header',
      'graph TD A[Start] --> B(Go <now>) B --> C',
      'graph TD\n  A["Start"] --> B("Go <now>")\n  B --> C',
    ],
    [
      'double openers copied as written',
      'flowchart LR\n  A((Circle)) --> B[[Sub step]]\n  B --> C[Plain (x)]',
      'flowchart LR\n  A((Circle)) --> B[[Sub step]]\n  B --> C["Plain (x)"]',
    ],
    [
      'subgraphs, comments and lone ids kept',
      'flowchart TB\r\n  %% the two halves\r\n  subgraph One\r\n    a1 --> a2\r\n  end\r\n  a2\r\n  then we bake it',
      'flowchart TB\n  %% the two halves\n  subgraph One\n    a1 --> a2\n  end\n  a2',
    ],
  ])('%s', async (_name, source, repaired) => {
    expect(repair_mermaid(source)).toBe(repaired);
    expect(await parses(repaired)).toBe(true);
  });

  it('keeps a sequence diagram header', async () => {
    const source = 'sequenceDiagram\n  Alice->>Bob: Hello\n  Bob-->>Alice: Hi';
    expect(repair_mermaid(source)).toBe(source);
    expect(await parses(source)).toBe(true);
  });
});

describe('scan_mermaid_nodes', () => {
  it('reads ids, openers, closers and trimmed labels', () => {
    expect(scan_mermaid_nodes('A[ Start ] --> B((Round)) --> C[(Store)]')).toEqual([
      { id: 'A', open: '[', close: ']', label: 'Start', start: 0, end: 10 },
      { id: 'B', open: '((', close: '))', label: 'Round', start: 15, end: 25 },
      { id: 'C', open: '[(', close: ')]', label: 'Store', start: 30, end: 40 },
    ]);
  });

  it('does not end a node at a bracket inside quotes', () => {
    expect(scan_mermaid_nodes('A["x ] y"] --> B').map((n) => n.label)).toEqual(['"x ] y"']);
  });

  it('a node whose brackets do not close on its line is not a node', () => {
    expect(scan_mermaid_nodes('A[open --> B[shut]').map((n) => [n.id, n.label])).toEqual([['B', 'shut']]);
  });
});

describe('mermaid_edge_outline', () => {
  it.each<[string, unknown]>([
    ['A[Start] --> B[End]', [{ from: 'Start', to: 'End' }]],
    ['A --> A', []],
    ['A["say #quot;hi#quot;"] -->|" go "| B --> C', [
      { from: 'say "hi"', to: 'B', label: 'go' },
      { from: 'B', to: 'C' },
    ]],
    ['A -.-> B\nA ==> B\nA --- B', [{ from: 'A', to: 'B' }]],
    ['X[Later] --> Y\nX[Ignored] --> Z', [{ from: 'Later', to: 'Y' }, { from: 'Later', to: 'Z' }]],
  ])('%j', (source, edges) => {
    expect(mermaid_edge_outline(source)).toEqual(edges);
  });

  it('stops at 24 edges', () => {
    const source = Array.from({ length: 25 }, (_, i) => `N${i} --> N${i + 1}`).join('\n');
    const edges = mermaid_edge_outline(source);
    expect(edges).toHaveLength(24);
    expect(edges[23]).toEqual({ from: 'N23', to: 'N24' });
  });
});
