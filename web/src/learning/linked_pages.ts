// Links pasted into a chat question, read by the app so the answer can quote and cite them: a
// PDF through pdf.js with the pages the question names, an HTML page with its main content
// picked out, anything else as plain text; long texts are clipped with a note that more exists.
// A link that cannot be read never fails the question: it becomes a note for the model.

import { in_desktop_shell } from '../host';
import { html_to_text } from '../text/html_text';
import type { ResearchSource } from '../model/study_records';
import { error_text } from '../generation/generation_calls';
import { extractPdfPages } from '../library/manuals';
import { withTimeout } from '../library/research';
import { fetchWebPage, pageText, type WebPageAnswer } from '../library/web_page';

export interface LinkedPage {
  /** The final address after redirects. */
  url: string;
  title: string;
  kind: 'pdf' | 'html' | 'text';
  /** Already clipped. */
  text: string;
  pageCount?: number;
  /** The PDF pages whose text was sent; empty when the leading pages were sent. */
  pagesSent?: number[];
}

export interface LinkReading {
  sources: ResearchSource[];
  notes: string[];
}

/** What reading a link needs from the app; tests pass stand-ins. */
export interface LinkReaders {
  in_desktop(): boolean;
  fetch_web_page(url: string): Promise<WebPageAnswer>;
  pdf_pages(file: Blob): Promise<string[]>;
  html_to_text(html: string): string;
}

export const MAX_QUESTION_LINKS = 2;
export const LINKED_PAGE_CHAR_LIMIT = 14_000;
export const NAMED_PDF_PAGES_LIMIT = 28_000;
export const LINK_TIME_LIMIT_MS = 25_000;
export const LINKED_PAGE_NOTE = 'A link the person pasted, read by the app.';

export const page_link_readers: LinkReaders = {
  in_desktop: in_desktop_shell,
  fetch_web_page: fetchWebPage,
  pdf_pages: extractPdfPages,
  html_to_text,
};

class LinkFailure extends Error {}

// ---- finding links and page numbers ----

/**
 * A link: "http://" or "https://" and what follows up to white space, "<", ">", a quote, a
 * backtick, ")" or "]" — except that a host in brackets (an IPv6 address) keeps its closing "]".
 */
const QUESTION_LINK = /https?:\/\/(?:\[[0-9a-f:.]+(?:%[\w.~-]+)?\][^\s<>"'`)\]]*|[^\s<>"'`)\]]+)/gi;

/** The question's first two different http(s) links, without trailing punctuation. */
export function find_question_links(text: string): string[] {
  const found: string[] = [];
  for (const match of text.matchAll(QUESTION_LINK)) {
    const link = match[0].replace(/[.,;:!?]+$/, '');
    if (found.includes(link)) continue;
    found.push(link);
    if (found.length >= MAX_QUESTION_LINKS) break;
  }
  return found;
}

/** The page numbers a question names ("page 4", "pp. 3-5", "pages 2, 9"), ascending. */
export function page_references(text: string): number[] {
  const pages = new Set<number>();
  const pattern = /\b(?:pages|page|pp\.|pp|p\.|p)\s*(\d{1,4})(?:\s*(-|–|to|and|,)\s*(\d{1,4}))?/gi;
  for (const m of text.matchAll(pattern)) {
    const a = Number(m[1]);
    if (a === 0) continue;
    pages.add(a);
    if (m[3] === undefined) continue;
    const b = Number(m[3]);
    const range = m[2] === '-' || m[2] === '–' || m[2].toLowerCase() === 'to';
    if (range && b >= a && b - a < 20) for (let n = a; n <= b; n++) pages.add(n);
    else pages.add(b);
  }
  return [...pages].sort((x, y) => x - y);
}

// ---- clipping ----

export function clip_page_text(text: string, limit = LINKED_PAGE_CHAR_LIMIT): string {
  if (text.length <= limit) return text;
  return `${text.slice(0, limit)}\n\n…(the page continues; ask for a later part if you need it)`;
}

/** The named pages of a PDF (clipped to 28,000 characters), else its leading pages up to 14,000. */
export function select_pdf_pages(pages: readonly string[], wanted: readonly number[]): { text: string; pagesSent: number[] } {
  const total = pages.length;
  const block = (n: number): string => `[Page ${n} of ${total}]\n${pages[n - 1].trim()}`;
  const named = [...new Set(wanted)].filter((n) => n >= 1 && n <= total).sort((a, b) => a - b);
  if (named.length) return { text: clip_page_text(named.map(block).join('\n\n'), NAMED_PDF_PAGES_LIMIT), pagesSent: named };
  const blocks: string[] = [];
  let length = 0;
  for (let n = 1; n <= total; n++) {
    const next = block(n);
    if (blocks.length > 0 && length + next.length > LINKED_PAGE_CHAR_LIMIT) {
      blocks.push(`…(pages ${n}–${total} not shown; name a page to read it)`);
      break;
    }
    blocks.push(next);
    length += next.length;
  }
  return { text: blocks.join('\n\n'), pagesSent: [] };
}

// ---- HTML pages ----

export function title_text(html: string, to_text: (html: string) => string = page_link_readers.html_to_text): string {
  return to_text(`<p>${html}</p>`).replace(/\s+/g, ' ').trim();
}

/** Whether the HTML with its tags ("<", anything but ">", ">") removed and trimmed is longer than `limit`. */
function text_longer_than(html: string, limit: number): boolean {
  let first = -1;
  let count = 0;
  // Once no ">" follows, every later "<" is text.
  let tags_end = false;
  for (let i = 0; i < html.length; i++) {
    if (!tags_end && html.charCodeAt(i) === 60) {
      const close = html.indexOf('>', i + 1);
      tags_end = close < 0;
      if (close >= 0) {
        i = close;
        continue;
      }
    }
    if (/\S/.test(html[i]!)) {
      if (first < 0) first = count;
      // Counted from the first kept character to this one, both kept by the trim.
      if (count - first + 1 > limit) return true;
    }
    count++;
  }
  return false;
}

/** Finds `<name ...>` and `</name>` (any letter case, white space before ">") from a position. */
function element_tags(name: string) {
  const opening = new RegExp(`<${name}\\b[^>]*>`, 'gi');
  const closing = new RegExp(`<\\/${name}\\s*>`, 'gi');
  return {
    open(html: string, from: number): { start: number; content: number } | null {
      opening.lastIndex = from;
      const m = opening.exec(html);
      return m ? { start: m.index, content: m.index + m[0].length } : null;
    },
    close(html: string, from: number): { start: number; end: number } | null {
      closing.lastIndex = from;
      const m = closing.exec(html);
      return m ? { start: m.index, end: m.index + m[0].length } : null;
    },
  };
}

/**
 * Every element of that name, from its opening tag to the first closing tag after it, replaced by
 * a space. One pass: once an opening tag finds no closing tag, no later one can.
 */
function without_elements(html: string, name: string): string {
  const tags = element_tags(name);
  let out = '';
  let from = 0;
  for (;;) {
    const open = tags.open(html, from);
    const close = open && tags.close(html, open.content);
    if (!open || !close) break;
    out += `${html.slice(from, open.start)} `;
    from = close.end;
  }
  return from === 0 ? html : out + html.slice(from);
}

function without_comments(html: string): string {
  let out = '';
  let from = 0;
  for (let at = html.indexOf('<!--'); at >= 0; at = html.indexOf('<!--', from)) {
    const end = html.indexOf('-->', at + 4);
    if (end < 0) break;
    out += `${html.slice(from, at)} `;
    from = end + 3;
  }
  return from === 0 ? html : out + html.slice(from);
}

/** The content of the first main or article element (whichever opens first) that is closed. */
function main_content(html: string): string | null {
  const tags = { main: element_tags('main'), article: element_tags('article') };
  // A name whose closing tag was missing after one opening is missing after every later one.
  const unclosed = new Set<string>();
  const opening = /<(main|article)\b[^>]*>/gi;
  for (let m = opening.exec(html); m; m = opening.exec(html)) {
    const name = m[1]!.toLowerCase() as keyof typeof tags;
    if (unclosed.has(name)) continue;
    const content = m.index + m[0].length;
    const close = tags[name].close(html, content);
    if (close) return html.slice(content, close.start);
    unclosed.add(name);
    if (unclosed.size === 2) break;
    opening.lastIndex = m.index + 1;
  }
  return null;
}

/** Where the last "</body" (any letter case) starts, or -1. */
function last_body_close(html: string): number {
  const closing = /<\/body/gi;
  let last = -1;
  for (let m = closing.exec(html); m; m = closing.exec(html)) last = m.index;
  return last;
}

const REMOVED_ELEMENTS = ['script', 'style', 'noscript', 'svg', 'nav', 'header', 'footer', 'aside', 'form'];

/** The page's title and the HTML of its main content. Each step is one pass over the page. */
export function page_title_and_body(
  html: string,
  to_text: (html: string) => string = page_link_readers.html_to_text,
): { title: string; body: string } {
  const title_tags = element_tags('title');
  const title_open = title_tags.open(html, 0);
  const title_close = title_open && title_tags.close(html, title_open.content);
  const title = title_open && title_close ? title_text(html.slice(title_open.content, title_close.start), to_text) : '';
  let cleaned = html;
  for (const tag of REMOVED_ELEMENTS) cleaned = without_elements(cleaned, tag);
  cleaned = without_comments(cleaned);
  const main = main_content(cleaned);
  if (main !== null && text_longer_than(main, 400)) return { title, body: main };
  const open = element_tags('body').open(cleaned, 0);
  if (open) {
    const end = last_body_close(cleaned);
    return { title, body: cleaned.slice(open.content, end >= open.content ? end : undefined) };
  }
  return { title, body: cleaned };
}

// ---- reading one link ----

const address_path = (url: string): string => {
  try {
    return new URL(url).pathname;
  } catch {
    return url.split(/[?#]/)[0];
  }
};

/** The last path segment, percent-decoded; as written when it does not decode. */
function pdf_title(url: string): string {
  const segment = address_path(url).split('/').pop() ?? '';
  if (segment === '') return url;
  try {
    return decodeURIComponent(segment) || url;
  } catch {
    return segment;
  }
}

export async function read_linked_page(address: string, question = '', readers: LinkReaders = page_link_readers): Promise<LinkedPage> {
  if (!readers.in_desktop()) throw new LinkFailure('Links are read by the desktop app.');
  const reply = await readers.fetch_web_page(address);
  if (!reply.ok) throw new LinkFailure(reply.message);
  const { url, status, bytes } = reply.page;
  if (status >= 400) throw new LinkFailure(`That page answered with an error (${status}).`);
  const type = reply.page.contentType.toLowerCase();
  const starts_pdf = bytes.length >= 4 && bytes[0] === 0x25 && bytes[1] === 0x50 && bytes[2] === 0x44 && bytes[3] === 0x46;
  if (type.includes('pdf') || /\.pdf$/i.test(address_path(url)) || starts_pdf) {
    const pages = await readers.pdf_pages(new File([bytes as BlobPart], 'page.pdf', { type: 'application/pdf' }));
    if (!pages.some((p) => p.trim() !== '')) throw new LinkFailure('That PDF has no readable text (it may be scanned images).');
    const { text, pagesSent } = select_pdf_pages(pages, page_references(question));
    return { url, title: pdf_title(url), kind: 'pdf', text, pageCount: pages.length, pagesSent };
  }
  const decoded = pageText(bytes);
  if (type.includes('html') || /^\s*(?:<!doctype|<html)/i.test(decoded)) {
    const { title, body } = page_title_and_body(decoded, readers.html_to_text);
    const text = readers.html_to_text(body);
    if (text.trim() === '') throw new LinkFailure('That page has no readable text (it may need sign-in or run entirely as an app).');
    return { url, title: title || url, kind: 'html', text: clip_page_text(text) };
  }
  const text = decoded.trim();
  if (text === '') throw new LinkFailure('That link returned nothing readable.');
  return { url, title: url, kind: 'text', text: clip_page_text(text) };
}

export function linked_page_source(page: LinkedPage, id: number): ResearchSource {
  let publisher = 'the web';
  try {
    publisher = new URL(page.url).hostname.replace(/^www\./, '');
  } catch {
    // an address that does not parse keeps the general name
  }
  const sent = page.kind === 'pdf' ? (page.pagesSent ?? []) : [];
  const title = sent.length
    ? `${page.title} — page${sent.length > 1 ? 's' : ''} ${sent.join(', ')} of ${page.pageCount}`
    : page.title;
  return { id, title, url: page.url, extract: page.text, publisher, kind: 'web', note: LINKED_PAGE_NOTE };
}

const TIMED_OUT = Symbol('timed out');

/** The question's links read one after the other: a source for each page, a note for each failure. */
export async function read_question_links(
  question: string,
  readers: LinkReaders = page_link_readers,
  limit_ms = LINK_TIME_LIMIT_MS,
): Promise<LinkReading> {
  const reading: LinkReading = { sources: [], notes: [] };
  if (!readers.in_desktop()) return reading;
  for (const link of find_question_links(question)) {
    const outcome = await withTimeout<LinkedPage | typeof TIMED_OUT | { failure: unknown }>(
      read_linked_page(link, question, readers).catch((failure: unknown) => ({ failure })),
      limit_ms,
      TIMED_OUT,
    );
    if (outcome === TIMED_OUT) reading.notes.push(`${link} took too long to load, so it was not read.`);
    else if ('failure' in outcome) reading.notes.push(`${link}: ${error_text(outcome.failure, "couldn't be read")}`);
    else reading.sources.push(linked_page_source(outcome, reading.sources.length + 1));
  }
  return reading;
}
