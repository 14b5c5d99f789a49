// HTML as Markdown-like plain text, for Word documents read as HTML and for web pages: headings
// as "#", lists as "-" or "1.", tables as pipe rows, quotes as "> ", code between fences. A small
// forgiving tree builder of its own, so the same text comes out in every window and in tests.
// Pure; nothing throws.

export type HtmlNode = { text: string } | HtmlElement;
export interface HtmlElement {
  tag: string;
  attrs: Record<string, string>;
  children: HtmlNode[];
}

export const VOID_TAGS: ReadonlySet<string> = new Set(['br', 'img', 'hr', 'input', 'meta', 'link', 'col', 'wbr']);
export const BLOCK_TAGS: ReadonlySet<string> = new Set([
  'p', 'div', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li', 'table', 'thead', 'tbody', 'tr', 'td', 'th',
  'blockquote', 'pre', 'hr', 'section', 'article',
]);
export const NAMED_ENTITIES: Readonly<Record<string, string>> = {
  amp: '&',
  lt: '<',
  gt: '>',
  quot: '"',
  apos: "'",
  nbsp: ' ',
  ndash: '–',
  mdash: '—',
  hellip: '…',
  lsquo: '‘',
  rsquo: '’',
  ldquo: '“',
  rdquo: '”',
};

const is_element = (node: HtmlNode): node is HtmlElement => 'tag' in node;

const ENTITY = /&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi;

export function decode_html_entities(text: string): string {
  if (!text.includes('&')) return text;
  return text.replace(ENTITY, (whole, body: string) => {
    if (body.startsWith('#')) {
      const hex = body[1] === 'x' || body[1] === 'X';
      const code = Number.parseInt(body.slice(hex ? 2 : 1), hex ? 16 : 10);
      return code >= 1 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    const name = body.toLowerCase();
    return Object.hasOwn(NAMED_ENTITIES, name) ? NAMED_ENTITIES[name]! : whole;
  });
}

const ATTRIBUTE = /([A-Za-z_:][\w\-:.]*)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))?/g;

export function parse_html_attributes(text: string): Record<string, string> {
  // No prototype: an attribute named "__proto__" is an ordinary entry.
  const attrs: Record<string, string> = Object.create(null) as Record<string, string>;
  for (const m of text.matchAll(ATTRIBUTE)) attrs[m[1]!.toLowerCase()] = decode_html_entities(m[2] ?? m[3] ?? m[4] ?? '');
  return attrs;
}

const PIECE = /<[^>]+>|[^<]+|</g;
const CLOSING = /^<\/\s*([A-Za-z][\w:-]*)[^>]*>$/;
const OPENING = /^<\s*([A-Za-z][\w:-]*)([^>]*)>$/;

export function parse_html_tree(html: string): HtmlNode[] {
  const root: HtmlElement = { tag: '', attrs: {}, children: [] };
  const stack: HtmlElement[] = [root];
  for (const [piece] of html.replace(/<!--[\s\S]*?-->/g, '').matchAll(PIECE)) {
    const top = stack[stack.length - 1]!;
    if (!piece.startsWith('<') || piece === '<') {
      top.children.push({ text: piece });
      continue;
    }
    const closing = CLOSING.exec(piece);
    if (closing) {
      const name = closing[1]!.toLowerCase();
      for (let i = stack.length - 1; i > 0; i--) {
        if (stack[i]!.tag === name) {
          stack.length = i;
          break;
        }
      }
      continue;
    }
    const opening = OPENING.exec(piece);
    if (!opening) {
      top.children.push({ text: piece });
      continue;
    }
    const name = opening[1]!.toLowerCase();
    const rest = opening[2]!;
    const self_closing = rest.endsWith('/');
    const element: HtmlElement = { tag: name, attrs: parse_html_attributes(self_closing ? rest.slice(0, -1) : rest), children: [] };
    top.children.push(element);
    if (!self_closing && !VOID_TAGS.has(name)) stack.push(element);
  }
  return root.children;
}

const wrapped = (mark: string, nodes: HtmlNode[]): string => {
  const inner = inline_text(nodes).trim();
  return inner ? `${mark}${inner}${mark}` : '';
};

export function inline_text(nodes: readonly HtmlNode[]): string {
  let out = '';
  for (const node of nodes) {
    if (!is_element(node)) {
      out += decode_html_entities(node.text).replace(/\s+/g, ' ');
      continue;
    }
    switch (node.tag) {
      case 'br':
        out += '\n';
        break;
      case 'strong':
      case 'b':
        out += wrapped('**', node.children);
        break;
      case 'em':
      case 'i':
        out += wrapped('*', node.children);
        break;
      case 'code':
        out += wrapped('`', node.children);
        break;
      case 'img':
        if (node.attrs.alt) out += `(${node.attrs.alt})`;
        break;
      default:
        out += BLOCK_TAGS.has(node.tag) ? ` ${html_blocks_to_text(node.children).replace(/\n/g, ' ')} ` : inline_text(node.children);
    }
  }
  return out;
}

export function tidy_lines(text: string): string {
  return text.replace(/[ \t]+/g, ' ').replace(/ ?\n ?/g, '\n').trim();
}

const one_line = (nodes: readonly HtmlNode[]): string => tidy_lines(inline_text(nodes)).replace(/\n/g, ' ');

export function html_list_to_text(list: HtmlElement, depth = 0): string {
  const ordered = list.tag === 'ol';
  const start_attr = list.attrs.start ?? '';
  let n = /^\s*-?\d+\s*$/.test(start_attr) ? Number.parseInt(start_attr, 10) : 1;
  const indent = '   '.repeat(depth);
  const items: string[] = [];
  for (const li of list.children) {
    if (!is_element(li) || li.tag !== 'li') continue;
    const parts: string[] = [];
    const sublists: string[] = [];
    let run: HtmlNode[] = [];
    // Neighbouring inline children read as one run, so "a <b>b</b>!" keeps its spacing.
    const flush = () => {
      if (run.length) parts.push(inline_text(run));
      run = [];
    };
    for (const child of li.children) {
      if (is_element(child) && (child.tag === 'ul' || child.tag === 'ol')) {
        flush();
        sublists.push(html_list_to_text(child, depth + 1));
      } else if (is_element(child) && BLOCK_TAGS.has(child.tag)) {
        flush();
        parts.push(tidy_lines(inline_text(child.children)));
      } else {
        run.push(child);
      }
    }
    flush();
    const text = tidy_lines(parts.join(' ')).replace(/\n/g, `\n${indent}   `);
    const marker = ordered ? `${n++}. ` : '- ';
    items.push([`${indent}${marker}${text}`, ...sublists].join('\n'));
  }
  return items.join('\n');
}

function table_rows(element: HtmlElement, rows: HtmlElement[]): void {
  for (const child of element.children) {
    if (!is_element(child)) continue;
    if (child.tag === 'tr') rows.push(child);
    else table_rows(child, rows);
  }
}

export function html_table_to_text(table: HtmlElement): string {
  const rows: HtmlElement[] = [];
  table_rows(table, rows);
  const cells = rows
    .map((row) =>
      row.children.filter((c): c is HtmlElement => is_element(c) && (c.tag === 'td' || c.tag === 'th')).map((c) => one_line(c.children).replace(/\|/g, '\\|').trim()),
    )
    .filter((row) => row.length > 0);
  if (cells.length === 0) return '';
  const n = Math.max(...cells.map((row) => row.length));
  const line = (row: string[]) => `| ${Array.from({ length: n }, (_, i) => row[i] ?? '').join(' | ')} |`;
  return [line(cells[0]!), `|${' --- |'.repeat(n)}`, ...cells.slice(1).map(line)].join('\n');
}

function pre_text(pre: HtmlElement): string {
  const body = decode_html_entities(pre.children.map((c) => (is_element(c) ? inline_text([c]) : c.text)).join('')).replace(/^[\r\n]+|[\r\n]+$/g, '');
  return body ? `\`\`\`\n${body}\n\`\`\`` : '';
}

function block_text(element: HtmlElement, depth: number): string {
  const { tag, children } = element;
  if (/^h[1-6]$/.test(tag)) {
    const text = one_line(children);
    return text ? `${'#'.repeat(Number(tag[1]))} ${text}` : '';
  }
  switch (tag) {
    case 'ul':
    case 'ol':
      return html_list_to_text(element, depth);
    case 'table':
      return html_table_to_text(element);
    case 'blockquote':
      return html_blocks_to_text(children, depth)
        .split('\n')
        .map((line) => `> ${line}`)
        .join('\n')
        .replace(/^> $/, '');
    case 'pre':
      return pre_text(element);
    case 'hr':
      return '---';
    case 'p':
    case 'li':
    case 'td':
    case 'th':
      return tidy_lines(inline_text(children));
    default:
      return html_blocks_to_text(children, depth);
  }
}

export function html_blocks_to_text(nodes: readonly HtmlNode[], depth = 0): string {
  const blocks: string[] = [];
  let run: HtmlNode[] = [];
  const flush = () => {
    const text = run.length ? tidy_lines(inline_text(run)) : '';
    if (text) blocks.push(text);
    run = [];
  };
  for (const node of nodes) {
    if (is_element(node) && BLOCK_TAGS.has(node.tag)) {
      flush();
      const text = block_text(node, depth);
      if (text) blocks.push(text);
    } else {
      run.push(node);
    }
  }
  flush();
  return blocks.join('\n\n');
}

export function html_to_text(html: string): string {
  return html_blocks_to_text(parse_html_tree(html))
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}
