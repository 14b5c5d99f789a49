import { describe, expect, it, vi } from 'vitest';
import { asksForCurrentFacts, create_research, questionToQuery, uniqueQueries, wantsBooks, wikipediaQueries, withTimeout, RESEARCH_CACHE_MS, type ResearchDeps } from './research';

const TEXT = 'A passage long enough to be cited as a source in a pack.';

/** A page around the research layer: every outside call recorded, answers chosen per test. */
function harness(options: { offline?: boolean; webOff?: boolean; desktop?: boolean; web?: () => unknown; scholar?: () => unknown; wiki?: (query: string) => Response; cloud?: boolean } = {}) {
  let now = 1_000_000;
  const calls: string[] = [];
  const deps: ResearchDeps = {
    offlineOnly: () => options.offline === true,
    webSearchOff: () => options.webOff === true,
    inDesktop: () => options.desktop !== false,
    invoke: async <T,>(cmd: string, args: Record<string, unknown>): Promise<T> => {
      calls.push(`${cmd} ${JSON.stringify(args)}`);
      if (cmd === 'search_web') return (options.web ? options.web() : []) as T;
      if (cmd === 'search_scholar') return (options.scholar ? options.scholar() : []) as T;
      throw new Error(`unexpected ${cmd}`);
    },
    fetch: async (url: string, init?: RequestInit) => {
      calls.push(`fetch ${init?.method ?? 'GET'} ${url}`);
      if (url.startsWith('https://cloud.test/')) {
        return new Response(JSON.stringify({ results: [{ title: 'Cloud page', url: 'https://cloud-found.org', snippet: TEXT }] }));
      }
      const query = new URL(url).searchParams.get('gsrsearch') ?? '';
      return options.wiki ? options.wiki(query) : new Response(JSON.stringify({ query: { pages: {} } }));
    },
    now: () => now,
    wikipedia: () => 'https://wiki.test',
    cloudSession: async () => (options.cloud ? { address: 'https://cloud.test', clientKey: 'k', accessToken: 't' } : null),
  };
  return { research: create_research(deps), calls, advance: (ms: number) => (now += ms) };
}

const wikiPages = (count: number, prefix = 'Article') =>
  new Response(
    JSON.stringify({
      query: { pages: Object.fromEntries(Array.from({ length: count }, (_, i) => [String(i), { title: `${prefix} ${i}`, index: i + 1, extract: TEXT, fullurl: `https://en.wikipedia.org/wiki/${prefix}_${i}` }])) },
    }),
  );

describe('questionToQuery', () => {
  it.each([
    ['So, can you tell me about how photosynthesis works?', 'photosynthesis works'],
    ['What is the latest Ollama version?', 'the latest Ollama version'],
    ['  please   explain   tides!!', 'tides'],
    ['Ok, hey, why do magnets stick?', 'magnets stick'],
    ['How many moons does Mars have?', 'moons does Mars have'],
    // Links never become search text.
    ['Tell me about rye from http://127.0.0.1:8765/rye.html', 'rye from'],
    ['Compare www.example.org/a?b=c and HTTPS://Example.com/x with sourdough', 'Compare and with sourdough'],
  ])('%s gives %s', (question, query) => {
    expect(questionToQuery(question)).toBe(query);
  });

  it('keeps 160 characters', () => {
    expect(questionToQuery('x'.repeat(300))).toHaveLength(160);
  });
});

describe('asksForCurrentFacts', () => {
  it.each([
    ['Who is the current president of France?', true],
    ['What is the price of gold?', true],
    ['What happened in 2031?', true],
    ['Explain photosynthesis', false],
    ['Why is snow white?', false],
  ])('%s → %s', (question, current) => {
    expect(asksForCurrentFacts(question)).toBe(current);
  });
});

describe('queries', () => {
  it('takes each phrase once in any case, no short ones, at most 8', () => {
    expect(uniqueQueries(['Tides', 'tides', ' a ', 'Moon  and   tides', ...Array.from({ length: 10 }, (_, i) => `q${i}x`)])).toEqual([
      'Tides',
      'Moon and tides',
      'q0x', 'q1x', 'q2x', 'q3x', 'q4x', 'q5x',
    ]);
  });

  it('splits the topic at its joining words and adds the local-AI articles', () => {
    expect(wikipediaQueries('Tides and currents', 'Spring tides', '')).toEqual([
      'Spring tides', 'Tides and currents', 'Tides and currents Spring tides', 'Tides and currents overview', 'Tides', 'currents',
    ]);
    expect(wikipediaQueries('Ollama on a laptop', '', '')).toContain('Qwen (language model)');
    expect(wantsBooks('Greek myths', '', '')).toBe(true);
    expect(wantsBooks('cell biology', '', '')).toBe(false);
  });
});

describe('withTimeout', () => {
  it('gives the fallback when time runs out or the promise fails', async () => {
    vi.useFakeTimers();
    try {
      const late = withTimeout(new Promise<number>(() => {}), 7000, -1);
      vi.advanceTimersByTime(7000);
      await expect(late).resolves.toBe(-1);
      await expect(withTimeout(Promise.reject(new Error('x')), 7000, -2)).resolves.toBe(-2);
      await expect(withTimeout(Promise.resolve(5), 7000, -3)).resolves.toBe(5);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('researchPack', () => {
  it('offline only: the ordered catalogue selection, and no request at all', async () => {
    const h = harness({ offline: true });
    const pack = await h.research.researchPack('cell biology');
    expect(pack.map((s) => s.title)).toEqual([
      'OpenStax — Biology',
      'PubMed Central',
      'OpenStax — peer-reviewed college textbooks',
      'MIT OpenCourseWare',
      'LibreTexts',
    ]);
    expect(h.calls).toEqual([]);
  });

  it('puts the catalogue first, then papers, then Wikipedia, and cuts at the larger of the limit and 10', async () => {
    const h = harness({
      wiki: (query) => wikiPages(4, query),
      scholar: () => [{ title: 'A paper', url: 'https://doi.org/1', extract: TEXT, publisher: 'J', license: 'CC BY', year: 2019, authors: 'A and B', kind: 'paper' }],
      web: () => [{ title: 'Web page', url: 'https://blog.example.com/', extract: TEXT, publisher: '', score: 1 }],
    });
    const pack = await h.research.researchPack('cell biology', 'The cell', 'Name the parts of a cell');
    expect(pack).toHaveLength(10);
    expect(pack.map((s) => s.id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(pack[0]).toMatchObject({ title: 'OpenStax — Biology', kind: 'curated' });
    expect(pack[5]).toMatchObject({ title: 'A paper', authors: 'A and B', year: 2019, kind: 'paper' });
    expect(pack[6]).toMatchObject({ title: 'The cell 0', publisher: 'Wikipedia' });
    expect((await h.research.researchPack('cell biology', 'The cell', 'Name the parts of a cell', 12)).length).toBe(12);
    // One scholarly look-up, and three web searches, each asked once thanks to the cache.
    expect(h.calls.filter((c) => c.startsWith('search_scholar'))).toEqual(['search_scholar {"query":"cell biology The cell","includeBooks":false}']);
    expect(h.calls.filter((c) => c.startsWith('search_web'))).toHaveLength(3);
  });

  it('asks the cloud only when allowed and the web search found nothing', async () => {
    const without = harness({ cloud: true });
    await without.research.researchPack('tides', 'Spring tides', '', 6, false);
    expect(without.calls.some((c) => c.includes('cloud.test'))).toBe(false);

    const allowed = harness({ cloud: true });
    const pack = await allowed.research.researchPack('tides', 'Spring tides', 'Explain spring tides', 6, true);
    expect(allowed.calls).toContain('fetch POST https://cloud.test/functions/v1/ai-proxy/v1/research');
    expect(pack.map((s) => s.title)).toContain('Cloud page');
  });

  it('with web research off searches neither the attached engine nor the cloud, and still asks the rest', async () => {
    for (const desktop of [true, false]) {
      const h = harness({ webOff: true, desktop, cloud: true, wiki: (query) => wikiPages(1, query), web: () => [{ title: 'Web page', url: 'https://blog.example.com/', extract: TEXT }] });
      const pack = await h.research.coursePlanResearch('tides');
      const answer = await h.research.researchQuestion('What are the latest tide tables?', 'tides', true);
      expect(h.calls.filter((c) => /search_web|searxng|cloud\.test/.test(c)), `desktop ${desktop}`).toEqual([]);
      expect(h.calls.some((c) => c.includes('wiki.test'))).toBe(true);
      expect([...pack, ...answer].some((s) => s.title === 'Web page')).toBe(false);
    }
  });

  it('serves a failed web search from the cache for 30 minutes, and tries a failed Wikipedia query again', async () => {
    let wiki_ok = false;
    const h = harness({
      web: () => {
        throw 'SearXNG is not attached.';
      },
      wiki: () => (wiki_ok ? wikiPages(1) : new Response('busy', { status: 503 })),
    });
    const wikiFails = harness({ wiki: () => { throw new TypeError('Load failed'); } });
    await wikiFails.research.cachedWikipediaSearch('tides').catch(() => []);
    await wikiFails.research.cachedWikipediaSearch('tides').catch(() => []);
    expect(wikiFails.calls.filter((c) => c.startsWith('fetch'))).toHaveLength(2); // nothing stored

    expect(await h.research.cachedWebSearch('tides', 'a')).toEqual([]);
    expect(await h.research.cachedWebSearch('tides', 'another context')).toEqual([]);
    expect(h.calls.filter((c) => c.startsWith('search_web'))).toHaveLength(1);
    h.advance(RESEARCH_CACHE_MS - 1);
    await h.research.cachedWebSearch('tides', 'a');
    expect(h.calls.filter((c) => c.startsWith('search_web'))).toHaveLength(1);
    h.advance(1);
    await h.research.cachedWebSearch('tides', 'a');
    expect(h.calls.filter((c) => c.startsWith('search_web'))).toHaveLength(2);

    wiki_ok = true;
    expect((await h.research.cachedWikipediaSearch('tides')).map((p) => p.title)).toEqual(['Article 0']);
  });

  it('outside the desktop app asks the same-origin search path and no scholarly look-up', async () => {
    const h = harness({ desktop: false });
    await h.research.researchPack('tides');
    expect(h.calls.some((c) => c.startsWith('fetch GET /searxng/search?q=tides&format=json&language=en'))).toBe(true);
    expect(h.calls.some((c) => c.startsWith('search_'))).toBe(false);
  });
});

describe('researchQuestion', () => {
  it('gives nothing for an empty question and the catalogue alone offline', async () => {
    const h = harness({ offline: true });
    expect(await h.research.researchQuestion('???')).toEqual([]);
    expect((await h.research.researchQuestion('Explain tides', 'Oceans')).length).toBe(3);
    expect(h.calls).toEqual([]);
  });

  it('sends no link of the question, topic or context to any look-up', async () => {
    const h = harness({ cloud: true });
    await h.research.researchQuestion('Is http://192.168.1.5/notes.html right about rye?', 'rye bread https://intranet.local/x', true);
    await h.research.researchPack('rye bread http://10.0.0.2/plan', 'Starters www.home.lan/y', 'Feed it');
    expect(h.calls.length).toBeGreaterThan(0);
    for (const call of h.calls) expect(call).not.toMatch(/192\.168|intranet|10\.0\.0|home\.lan|http%3A|https%3A/i);
  });

  it('takes two catalogue entries, web results, three papers and four articles, cut at 8', async () => {
    const paper = (i: number) => ({ title: `Paper ${i}`, url: `https://doi.org/${i}`, extract: TEXT, publisher: 'J', license: 'CC BY', year: null, authors: '', kind: 'paper' });
    const h = harness({ wiki: () => wikiPages(6), scholar: () => [1, 2, 3, 4].map(paper), web: () => [{ title: 'Web', url: 'https://w.org', extract: TEXT }] });
    const found = await h.research.researchQuestion('What is the cell cycle?', 'cell biology');
    expect(found.map((s) => s.title)).toEqual(['OpenStax — Biology', 'PubMed Central', 'Paper 1', 'Paper 2', 'Paper 3', 'Article 0', 'Article 1', 'Article 2']);
    expect((await h.research.researchQuestion('What is the cell cycle?', 'cell biology', false, 12)).map((s) => s.title).slice(-2)).toEqual(['Article 3', 'Web']);
    expect(found[2]).not.toHaveProperty('year');
    expect(found[2]).not.toHaveProperty('authors');
  });
});
