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

// JavaScript's \s, so a tag may start "< p" with any white space the page uses.
function is_space(code: number): boolean {
  return (
    code === 32 || (code >= 9 && code <= 13) || code === 0xa0 || code === 0x1680 || (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 || code === 0x2029 || code === 0x202f || code === 0x205f || code === 0x3000 || code === 0xfeff
  );
}
const is_letter = (code: number): boolean => (code >= 65 && code <= 90) || (code >= 97 && code <= 122);
// [\w:-]
const is_name_char = (code: number): boolean => is_letter(code) || (code >= 48 && code <= 58) || code === 95 || code === 45;

/** The text with every comment removed; a comment never closed stays as written. */
function remove_html_comments(html: string): string {
  let at = html.indexOf('<!--');
  if (at < 0) return html;
  let out = '';
  let from = 0;
  while (at >= 0) {
    const end = html.indexOf('-->', at + 4);
    if (end < 0) break;
    out += html.slice(from, at);
    from = end + 3;
    at = html.indexOf('<!--', from);
  }
  return out + html.slice(from);
}

// Elements HTML closes by itself when the next one of a kind opens ("<li>a<li>b" is two items):
// the open element searched for, and the elements the search stops at.
const IMPLIED_END: ReadonlyMap<string, { closes: ReadonlySet<string>; stops: (tag: string) => boolean }> = new Map([
  ['p', { closes: new Set(['p']), stops: (tag: string) => BLOCK_TAGS.has(tag) }],
  ['li', { closes: new Set(['li']), stops: (tag: string) => BLOCK_TAGS.has(tag) && tag !== 'p' && tag !== 'div' }],
  ['td', { closes: new Set(['td', 'th']), stops: (tag: string) => tag === 'tr' || tag === 'table' || tag === 'thead' || tag === 'tbody' }],
  ['th', { closes: new Set(['td', 'th']), stops: (tag: string) => tag === 'tr' || tag === 'table' || tag === 'thead' || tag === 'tbody' }],
  ['tr', { closes: new Set(['tr']), stops: (tag: string) => tag === 'table' || tag === 'thead' || tag === 'tbody' }],
]);
/** Elements opened deeper than this take no children: their content goes to the deepest one. */
export const MAX_HTML_DEPTH = 256;
const NO_ATTRIBUTES: Record<string, string> = Object.freeze(Object.create(null) as Record<string, string>);

/**
 * One pass over the text: tags ("<", anything but ">", ">") and the text between them. A
 * closing tag pops up to the nearest open element of its name (ignored when none is open); an
 * opening tag adds an element, entered unless void or written "/>"; anything else that starts
 * with "<" (a doctype, a stray "<") is text as written.
 */
export function parse_html_tree(html: string): HtmlNode[] {
  const text = remove_html_comments(html);
  const n = text.length;
  const root: HtmlElement = { tag: '', attrs: NO_ATTRIBUTES, children: [] };
  const stack: HtmlElement[] = [root];
  let top = root;
  // The next ">" at or after a position: found once, so text full of "<" stays linear.
  let next_gt = -2;
  let i = 0;
  while (i < n) {
    if (text.charCodeAt(i) !== 60) {
      let end = text.indexOf('<', i);
      if (end < 0) end = n;
      top.children.push({ text: text.slice(i, end) });
      i = end;
      continue;
    }
    if (next_gt !== -1 && next_gt <= i) next_gt = text.indexOf('>', i + 1);
    if (next_gt === -1 || next_gt === i + 1 || i + 1 >= n) {
      top.children.push({ text: '<' });
      i++;
      continue;
    }
    const end = next_gt + 1;
    let at = i + 1;
    const closing = text.charCodeAt(at) === 47;
    if (closing) at++;
    while (at < end - 1 && is_space(text.charCodeAt(at))) at++;
    if (!is_letter(text.charCodeAt(at)) || at >= end - 1) {
      top.children.push({ text: text.slice(i, end) });
      i = end;
      continue;
    }
    const name_start = at;
    while (at < end - 1 && is_name_char(text.charCodeAt(at))) at++;
    const name = text.slice(name_start, at).toLowerCase();
    i = end;
    if (closing) {
      for (let k = stack.length - 1; k > 0; k--) {
        if (stack[k]!.tag === name) {
          stack.length = k;
          top = stack[k - 1]!;
          break;
        }
      }
      continue;
    }
    const implied = IMPLIED_END.get(name);
    if (implied) {
      for (let k = stack.length - 1; k > 0; k--) {
        const tag = stack[k]!.tag;
        if (implied.closes.has(tag)) {
          stack.length = k;
          top = stack[k - 1]!;
          break;
        }
        if (implied.stops(tag)) break;
      }
    }
    let rest_end = end - 1;
    const self_closing = text.charCodeAt(rest_end - 1) === 47 && rest_end > at;
    if (self_closing) rest_end--;
    let attrs = NO_ATTRIBUTES;
    for (let k = at; k < rest_end; k++) {
      if (!is_space(text.charCodeAt(k))) {
        attrs = parse_html_attributes(text.slice(at, rest_end));
        break;
      }
    }
    const element: HtmlElement = { tag: name, attrs, children: [] };
    top.children.push(element);
    if (!self_closing && !VOID_TAGS.has(name) && stack.length <= MAX_HTML_DEPTH) {
      stack.push(element);
      top = element;
    }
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
      // Only runs that are not already one plain space are rewritten, so most words are left alone.
      out += decode_html_entities(node.text).replace(/\s\s+|[^\S ]/g, ' ');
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
  // The same as collapsing every run of spaces and tabs and then every " ?\n ?", but a lone space
  // or a bare line break is no match, so ordinary text is not rebuilt.
  return text.replace(/ [ \t]+|\t[ \t]*/g, ' ').replace(/ \n ?|\n /g, '\n').trim();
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
  // Joined as it goes rather than through a list: nested blocks then share their text instead of
  // copying it once per level.
  let out = '';
  const add = (text: string) => {
    if (text) out = out ? `${out}\n\n${text}` : text;
  };
  let run_start = -1;
  const flush = (end: number) => {
    if (run_start >= 0) add(tidy_lines(inline_text(nodes.slice(run_start, end))));
    run_start = -1;
  };
  for (let i = 0; i < nodes.length; i++) {
    const node = nodes[i]!;
    if (is_element(node) && BLOCK_TAGS.has(node.tag)) {
      flush(i);
      add(block_text(node, depth));
    } else if (run_start < 0) {
      run_start = i;
    }
  }
  flush(nodes.length);
  return out;
}

export function html_to_text(html: string): string {
  return html_blocks_to_text(parse_html_tree(html))
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}
