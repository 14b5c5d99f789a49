// Research sources from every look-up, made uniform: web results and Wikipedia pages turned
// into sources, lists merged without repeats, and the order of citation quality.

import type { ResearchSource } from '../model/study_records';

const collapsed = (text: unknown): string => (typeof text === 'string' ? text.replace(/\s+/g, ' ').trim() : '');
const trimmed = (text: unknown): string => (typeof text === 'string' ? text.trim() : '');

/** The host of a URL without a leading "www.", lower-cased; "" when it does not parse. */
export function sourceHost(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, '').toLowerCase();
  } catch {
    return '';
  }
}

// Governments, standards bodies and international organisations, besides .gov, .edu and .mil.
const OFFICIAL_DOMAINS = ['nist.gov', 'nasa.gov', 'cdc.gov', 'nih.gov', 'who.int', 'europa.eu', 'un.org', 'oecd.org', 'worldbank.org', 'imf.org'];
const ENCYCLOPEDIA_DOMAIN = 'wikipedia.org';

const is_or_under = (host: string, domain: string): boolean => host === domain || host.endsWith(`.${domain}`);

/** 0 curated, 1 scholarly, 2 official, 3 encyclopedia, 4 the rest of the web; lower is better. */
export function sourceQuality(source: ResearchSource): number {
  if (source.kind === 'curated') return 0;
  if (source.kind === 'paper' || source.kind === 'book') return 1;
  const host = sourceHost(source.url);
  if (/\.(gov|edu|mil)$/.test(host) || OFFICIAL_DOMAINS.some((d) => is_or_under(host, d))) return 2;
  if (host.includes(ENCYCLOPEDIA_DOMAIN)) return 3;
  return 4;
}

const renumbered = <T extends ResearchSource>(list: readonly T[]): T[] => list.map((s, i) => ({ ...s, id: i + 1 }));

/**
 * The first list's entries, then the second's, without untitled entries or repeats (by address,
 * else title, in any case), numbered again from 1. The course pack goes first so its numbers
 * stay the same in every module.
 */
export function mergeSources<T extends ResearchSource>(first: readonly T[], second: readonly T[]): T[] {
  const seen = new Set<string>();
  const kept: T[] = [];
  for (const source of [...first, ...second]) {
    if (!trimmed(source.title)) continue;
    const key = (source.url || source.title).toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push(source);
  }
  return renumbered(kept);
}

/** Stable by quality level, then numbered from 1. */
export function orderBySourceQuality<T extends ResearchSource>(list: readonly T[]): T[] {
  return renumbered(
    list
      .map((source, i) => ({ source, i, level: sourceQuality(source) }))
      .sort((a, b) => a.level - b.level || a.i - b.i)
      .map((x) => x.source),
  );
}

// Social-media and partisan sites, by their domains (the X domain only as itself or a subdomain).
const BLOCKED_INSIDE = ['facebook.com', 'instagram.com', 'twitter.com', 'tiktok.com', 'reddit.com', 'truthsocial.com', 'threads.net', 'breitbart.com', 'infowars.com', 'dailykos.com'];

/** A web result as the search, the browser fallback or the cloud gives it. */
export interface WebResultLike {
  title?: unknown;
  url?: unknown;
  extract?: unknown;
  content?: unknown;
  snippet?: unknown;
  publisher?: unknown;
}

/** A web result as a source, or null when it cannot be cited or comes from a blocked or opinion page. */
export function webSource(result: WebResultLike, id: number): ResearchSource | null {
  const title = trimmed(result.title);
  const url = trimmed(result.url);
  const text = collapsed(typeof result.extract === 'string' ? result.extract : result.content);
  if (!title || !url || text.length < 40) return null;
  const host = sourceHost(url);
  if (BLOCKED_INSIDE.some((d) => host.includes(d)) || is_or_under(host, 'x.com')) return null;
  if (/\/opinions?\//i.test(url)) return null;
  return { id, title, url, extract: text.slice(0, 420), publisher: trimmed(result.publisher) || host || 'Web' };
}

/** One page object of Wikipedia's query answer. */
export interface WikipediaPage {
  title?: unknown;
  index?: unknown;
  extract?: unknown;
  fullurl?: unknown;
  pageprops?: { disambiguation?: unknown } | null;
  [key: string]: unknown;
}

/** The page objects of a query answer's `pages` member, by their `index` (pages without one last). */
export function pagesInOrder(pages: unknown): WikipediaPage[] {
  if (typeof pages !== 'object' || pages === null) return [];
  const list = Object.values(pages as Record<string, unknown>).filter(
    (p): p is WikipediaPage => typeof p === 'object' && p !== null && !Array.isArray(p),
  );
  const index = (p: WikipediaPage): number => (typeof p.index === 'number' && Number.isFinite(p.index) ? p.index : Infinity);
  return list.map((page, i) => ({ page, i })).sort((a, b) => index(a.page) - index(b.page) || a.i - b.i).map((x) => x.page);
}

/** A Wikipedia page as a source, or null for a disambiguation page or one with too little text. */
export function wikipediaSource(page: WikipediaPage, id: number, articleBase: string): ResearchSource | null {
  const title = typeof page.title === 'string' ? page.title : '';
  if (!title) return null;
  const props = page.pageprops;
  if ((props && typeof props === 'object' && 'disambiguation' in props) || /disambiguation/i.test(title)) return null;
  const extract = collapsed(page.extract);
  if (extract.length < 40) return null;
  const url = typeof page.fullurl === 'string' && page.fullurl ? page.fullurl : `${articleBase}/wiki/${encodeURIComponent(title)}`;
  return { id, title, url, extract, publisher: 'Wikipedia' };
}
