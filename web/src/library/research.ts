// The research layer: the numbered source packs that course plans, lessons and chat answers
// are written from. It puts the trusted catalogue first and adds scholarly works and books,
// English Wikipedia articles and web results, each look-up cached for 30 minutes. Offline only,
// nothing is fetched and the catalogue alone is the pack; with web research off, everything but
// the live web search. Research never fails a caller: every
// look-up that goes wrong contributes nothing.

import type { ResearchSource } from '../model/study_records';
import { isLocalAiTopic } from './subject_domains';
import { curatedSources } from './trusted_sources';
import { mergeSources, orderBySourceQuality, pagesInOrder, webSource, wikipediaSource, type WebResultLike, type WikipediaPage } from './sources';

export const RESEARCH_CACHE_MS = 1_800_000;

/** The signed-in cloud account, for the cloud's research fallback. */
export interface CloudSession {
  /** The cloud project's address, the base of "/functions/v1/ai-proxy/...". */
  address: string;
  /** The project's client key for apps, sent as `apikey`. */
  clientKey: string;
  accessToken: string;
}

/** What the research layer needs from its surroundings; tests pass stand-ins. */
export interface ResearchDeps {
  /** Provider mode "local" with offline-only set: nothing may leave the machine. */
  offlineOnly(): boolean;
  /** Web research set to "Off": the live web (the attached search engine and the cloud's
   * research) is never searched; the encyclopedia, papers and catalogue still are. */
  webSearchOff(): boolean;
  inDesktop(): boolean;
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  fetch(url: string, init?: RequestInit): Promise<Response>;
  now(): number;
  /** English Wikipedia's base address. */
  wikipedia(): string;
  cloudSession(): Promise<CloudSession | null>;
}

// ---- pure functions ----

/** Resolves with the promise's value, or with the fallback when `ms` passes first or it rejects. */
export function withTimeout<T>(promise: Promise<T>, ms: number, fallback: T): Promise<T> {
  return new Promise<T>((resolve) => {
    const timer = setTimeout(() => resolve(fallback), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      () => {
        clearTimeout(timer);
        resolve(fallback);
      },
    );
  });
}

// A web address or a bare "www." host, up to the next white space.
const LINK = /\b(?:[a-z][a-z0-9+.-]*:\/\/|www\.)\S*/gi;

/** The text with its links taken out: a pasted link is read by the link reader, and sent as
 * search text it would tell outside services the learner's private addresses. */
export function withoutLinks(text: string): string {
  return text.replace(LINK, ' ').replace(/\s+/g, ' ').trim();
}

/** The search phrase in a chat question: links, fillers, openings and question words taken off. */
export function questionToQuery(question: string): string {
  let q = withoutLinks(question);
  q = q.replace(/^(?:(?:so|ok(?:ay)?|hey|please|also|and|but)[,\s]+)+/i, '');
  q = q.replace(/^(?:can|could|would|will|should|do|does|did|is|are|was|were|has|have|had)\s+(?:you|i|we|it|they)\s+/i, '');
  q = q.replace(/^(?:please\s+)?(?:tell me|explain|describe|summari[sz]e|remind me|walk me through|what about)\s+(?:about\s+|to me\s+)?/i, '');
  q = q.replace(/^(?:why|what|when|where|who|whom|whose|which|how)\s+(?:many|much|often|long|far|old|do|does|did|is|are|was|were|has|have|had|can|could|should|would|will)?\s*/i, '');
  return q.replace(/[?!.]+$/, '').trim().slice(0, 160);
}

const CURRENT_FACTS =
  /\b(?:latest|current(?:ly)?|now|nowadays|today|tonight|this (?:year|month|week)|recent(?:ly)?|new(?:est|ly)?|upcoming|so far|as of|still|anymore|yet|price|prices|cost|costs|how much|version|release[ds]?|update[ds]?|announce[ds]?|who (?:is|are) the|president|ceo|prime minister|governor|mayor|score|standings|weather|stock|20(?:2[4-9]|3\d))\b/i;

/** Whether a question turns on something current. */
export function asksForCurrentFacts(question: string): boolean {
  return CURRENT_FACTS.test(question);
}

/** Whether the subject calls for public-domain books as well as papers. */
export function wantsBooks(a: string, b: string, c: string): boolean {
  return /\b(?:literature|philosoph|histor|poetry|novel|classic|ethic|rhetoric|myth|religio)/i.test([a, b, c].join(' '));
}

/** Phrases with white space collapsed, without short ones and repeats in any case; at most 8. */
export function uniqueQueries(list: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const phrase of list) {
    if (out.length >= 8) break;
    const q = phrase.replace(/\s+/g, ' ').trim();
    if (q.length < 3 || seen.has(q.toLowerCase())) continue;
    seen.add(q.toLowerCase());
    out.push(q);
  }
  return out;
}

const LOCAL_AI_ARTICLES = [
  'Qwen (language model)',
  'Gemma (language model)',
  'Llama (language model)',
  'Mistral (language model)',
  'GGUF',
  'Quantization (machine learning)',
  'Mixture of experts',
];

/** The Wikipedia searches for a course or module. */
export function wikipediaQueries(topic: string, title: string, objective: string): string[] {
  const parts = topic.split(/\s+(?:for|and|with|on|in|without)\s+/i);
  const candidates = [title, topic, `${topic} ${title}`.trim(), objective, `${topic} overview`, ...parts];
  if (isLocalAiTopic(topic, title, objective)) candidates.push(...LOCAL_AI_ARTICLES);
  return uniqueQueries(candidates);
}

// ---- the look-ups ----

export interface Research {
  researchPack(topic: string, title?: string, objective?: string, limit?: number, allowCloud?: boolean): Promise<ResearchSource[]>;
  coursePlanResearch(topic: string): Promise<ResearchSource[]>;
  researchQuestion(question: string, context?: string, allowCloud?: boolean, limit?: number): Promise<ResearchSource[]>;
  cachedWikipediaSearch(query: string): Promise<WikipediaPage[]>;
  cachedWebSearch(query: string, context: string): Promise<ResearchSource[]>;
  cachedScholarSearch(query: string, includeBooks: boolean): Promise<ResearchSource[]>;
  cloudResearch(query: string, context: string): Promise<ResearchSource[]>;
  webSearchSources(query: string, context: string): Promise<ResearchSource[]>;
  scholarSources(query: string, includeBooks: boolean): Promise<ResearchSource[]>;
  searchWikipediaArticles(query: string): Promise<WikipediaPage[]>;
}

/** One reply element of search_scholar. */
export interface ScholarReply {
  title: string;
  url: string;
  extract: string;
  publisher: string;
  license: string;
  year: number | null;
  authors: string;
  kind: string;
}

const form = (fields: Record<string, string>): string => new URLSearchParams(fields).toString();

export function create_research(deps: ResearchDeps): Research {
  // The cache keeps answers, not look-ups in flight: two concurrent asks both look up and the
  // later answer stays. A look-up that throws stores nothing.
  const cache = new Map<string, { at: number; value: unknown }>();
  async function cached<T>(key: string, look_up: () => Promise<T>): Promise<T> {
    const hit = cache.get(key);
    if (hit && deps.now() - hit.at < RESEARCH_CACHE_MS) return hit.value as T;
    const value = await look_up();
    cache.set(key, { at: deps.now(), value });
    return value;
  }

  async function searchWikipediaArticles(query: string): Promise<WikipediaPage[]> {
    const params = form({
      action: 'query',
      generator: 'search',
      gsrsearch: query,
      gsrlimit: '4',
      prop: 'extracts|info|pageprops',
      inprop: 'url',
      ppprop: 'disambiguation',
      exintro: '1',
      explaintext: '1',
      exchars: '360',
      format: 'json',
      origin: '*',
    });
    const response = await deps.fetch(`${deps.wikipedia()}/w/api.php?${params}`);
    if (!response.ok) return [];
    const body = (await response.json()) as { query?: { pages?: unknown } } | null;
    return pagesInOrder(body?.query?.pages);
  }

  const cachedWikipediaSearch = (query: string): Promise<WikipediaPage[]> =>
    cached(`wiki:${query}`, () => searchWikipediaArticles(query));

  async function webSearchSources(query_in: string, context: string): Promise<ResearchSource[]> {
    const query = query_in.trim();
    try {
      let results: WebResultLike[];
      if (deps.inDesktop()) {
        results = (await deps.invoke<WebResultLike[] | null>('search_web', { query, context })) ?? [];
      } else {
        const response = await deps.fetch(`/searxng/search?${form({ q: query, format: 'json', language: 'en' })}`);
        if (!response.ok) return [];
        const body = (await response.json()) as { results?: unknown } | null;
        results = Array.isArray(body?.results) ? (body.results as WebResultLike[]).slice(0, 6) : [];
      }
      return results.map((r, i) => webSource(r, i + 1)).filter((s): s is ResearchSource => s !== null);
    } catch {
      return [];
    }
  }

  const cachedWebSearch = async (query_in: string, context: string): Promise<ResearchSource[]> => {
    const query = query_in.trim();
    if (!query) return [];
    return cached(`web:${query}`, () => webSearchSources(query, context));
  };

  async function cloudResearch(query_in: string, context: string): Promise<ResearchSource[]> {
    const query = query_in.trim();
    if (!query) return [];
    return cached(`cloudweb:${query}`, async () => {
      try {
        const session = await deps.cloudSession();
        if (!session?.accessToken) return [];
        const response = await deps.fetch(`${session.address}/functions/v1/ai-proxy/v1/research`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', apikey: session.clientKey, Authorization: `Bearer ${session.accessToken}` },
          body: JSON.stringify({ query, context: context.slice(0, 300) }),
        });
        if (!response.ok) return [];
        const body = (await response.json()) as { results?: unknown } | null;
        const results = Array.isArray(body?.results) ? (body.results as WebResultLike[]) : [];
        return results
          .map((r, i) => webSource(r && typeof r === "object" && r.content === undefined ? { ...r, content: r.snippet } : r, i + 1))
          .filter((s): s is ResearchSource => s !== null)
          .slice(0, 6);
      } catch {
        return [];
      }
    });
  }

  async function scholarSources(query: string, includeBooks: boolean): Promise<ResearchSource[]> {
    try {
      const reply = (await deps.invoke<ScholarReply[] | null>('search_scholar', { query, includeBooks })) ?? [];
      return reply.map((r, i) => {
        const source: ResearchSource = { id: i + 1, title: r.title, url: r.url, extract: r.extract, publisher: r.publisher, license: r.license, kind: r.kind };
        if (r.authors) source.authors = r.authors;
        if (r.year !== null && r.year !== undefined) source.year = r.year;
        return source;
      });
    } catch {
      return [];
    }
  }

  const cachedScholarSearch = async (query: string, includeBooks: boolean): Promise<ResearchSource[]> => {
    if (!deps.inDesktop() || !query.trim()) return [];
    return cached(`scholar:${includeBooks}:${query}`, () => scholarSources(query, includeBooks));
  };

  // Every query's pages in order; a failing query counts as no pages (and is not cached).
  const wikipediaPages = async (queries: readonly string[]): Promise<WikipediaPage[]> =>
    (await Promise.all(queries.map((q) => cachedWikipediaSearch(q).catch((): WikipediaPage[] => [])))).flat();

  function wikipediaSources(pages: readonly WikipediaPage[], limit: number): ResearchSource[] {
    const taken = new Set<string>();
    const out: ResearchSource[] = [];
    for (const page of pages) {
      if (out.length >= limit) break;
      const source = wikipediaSource(page, out.length + 1, deps.wikipedia());
      if (!source || taken.has(source.title.toLowerCase())) continue;
      taken.add(source.title.toLowerCase());
      out.push(source);
    }
    return out;
  }

  async function webWithFallback(queries: readonly string[], context: string, allowCloud: boolean, lead: string, cloudContext: string) {
    if (deps.webSearchOff()) return [];
    const web = (await Promise.all(queries.map((q) => cachedWebSearch(q, context)))).flat();
    return web.length === 0 && allowCloud ? cloudResearch(lead, cloudContext) : web;
  }

  async function researchPack(topic_in: string, title_in = '', objective_in = '', limit = 6, allowCloud = false): Promise<ResearchSource[]> {
    const [topic, title, objective] = [topic_in, title_in, objective_in].map(withoutLinks);
    if (deps.offlineOnly()) return orderBySourceQuality(curatedSources(topic, title, objective));
    const queries = wikipediaQueries(topic, title, objective);
    const context = [topic, title, objective].join(' ').trim();
    const lead = `${topic} ${title}`.trim() || topic;
    const [pages, scholarly, web] = await Promise.all([
      wikipediaPages(queries),
      cachedScholarSearch(lead, wantsBooks(topic, title, objective)),
      webWithFallback(queries.slice(0, 3), context, allowCloud, lead, objective),
    ]);
    const wikipedia = wikipediaSources(pages, limit);
    const merged = mergeSources(curatedSources(topic, title, objective), mergeSources(scholarly, mergeSources(wikipedia, web)));
    return orderBySourceQuality(merged).slice(0, Math.max(limit, 10));
  }

  async function researchQuestion(question: string, context_in = '', allowCloud = false, limit = 6): Promise<ResearchSource[]> {
    const q = questionToQuery(question);
    const context = withoutLinks(context_in);
    if (!q) return [];
    if (deps.offlineOnly()) return orderBySourceQuality(curatedSources(context || q, q, ''));
    const phrase = context ? `${q.slice(0, 200)} ${context}` : q;
    const queries = uniqueQueries([q, phrase]);
    const [pages, scholarly, web] = await Promise.all([
      wikipediaPages(queries),
      cachedScholarSearch(q, wantsBooks(context, q, '')),
      webWithFallback([q], context, allowCloud, q, context),
    ]);
    const wikipedia = wikipediaSources(pages, 4);
    const merged = mergeSources(
      curatedSources(context || q, q, '').slice(0, 2),
      mergeSources(web, mergeSources(scholarly.slice(0, 3), wikipedia)),
    );
    return orderBySourceQuality(merged).slice(0, Math.max(limit, 8));
  }

  return {
    researchPack,
    coursePlanResearch: (topic) => researchPack(topic, topic, '', 8, true),
    researchQuestion,
    cachedWikipediaSearch,
    cachedWebSearch,
    cachedScholarSearch,
    cloudResearch,
    webSearchSources,
    scholarSources,
    searchWikipediaArticles,
  };
}
