// Photographs and reference pictures from four open collections that need no key: English
// Wikipedia, Wikimedia Commons, NASA's image library and The Met (public-domain objects only).
// Three look-ups share one set of searches and word tests: the photograph for a lesson term,
// the card for a study term, and a photograph for a picture description. Requests go from the
// page straight to the collections; nothing leaves the machine in offline-only mode.

import { outside_address } from '../host';
import { pagesInOrder } from './sources';

export type PictureProvider = 'wikipedia' | 'commons' | 'nasa' | 'met';

export interface PictureCandidate {
  title: string;
  extract: string;
  url?: string;
  sourceUrl: string;
  provider: PictureProvider;
  creator?: string;
  license?: string;
}

export interface TermPhoto {
  term: string;
  url: string;
  title: string;
  extract: string;
  sourceUrl: string;
  provider: string;
  creator?: string;
  license?: string;
}

export interface StudyTermCard {
  term: string;
  title: string;
  extract: string;
  sourceUrl: string;
  /** A picture, only when one was wanted and its title names the term. */
  url?: string;
  needsPhoto: boolean;
  provider: string;
  creator?: string;
  license?: string;
}
export type TermCard = StudyTermCard;

const PROVIDER_NAMES: Record<string, string> = {
  wikipedia: 'Wikipedia',
  commons: 'Wikimedia Commons',
  nasa: 'NASA',
  met: 'The Met',
};

export function pictureProviderName(provider: string | null | undefined): string {
  return provider && Object.prototype.hasOwnProperty.call(PROVIDER_NAMES, provider) ? PROVIDER_NAMES[provider] : '';
}
export const picture_provider_label = pictureProviderName;

// ---- word lists ----

const STOP_WORDS = new Set(
  (
    'a an the and or but if so as at by for from in into of on onto to up via with without about after before between during ' +
    'over than then that this these those there here when where which while who what why how any all each every both some such ' +
    'same other another more most many much few own just also even still only very really too not no nor yes true false fake new ' +
    'old first last next one two three four five you your yours we our they their them it its i me my is are was were be been ' +
    'being do did does done have has had having can could should would may might must will shall get got run ran add added ask ' +
    'asked make made use used using see look need want like know think try keep take give put set let say said go going come ' +
    'came click open write wrote build built create check start stop show hide enable disable move moving doing actually generic ' +
    'relevant different right left good bad slow whole full empty able ready sure sorry because module lesson example ' +
    'introduction overview summary chapter checkpoint practice question questions answer button thing things something anything ' +
    'everything nothing intent intents ticket tickets billing quote quotes paraphrase paraphrases classify classifier confidence ' +
    'trust inconvenience paragraph lines time times step steps way ways'
  ).split(' '),
);

const SHORT_TECHNICAL = new Set('ai rag api gpu cpu nlp llm ml ui ux db sql http json css html'.split(' '));

const LEADING_VERB =
  /^(classify|run|ran|add|added|get|got|ask|make|use|see|look|click|open|write|build|create|check|keep|take|put|set|let|try|start|stop|show|hide|enable|disable|choose|pick|name|learn|read|move|ship|iterate|evaluate)\b/i;

const SPACE_WORDS = new Set(
  (
    'solar planet planets planetary galaxy galaxies star stars stellar astronomy astronomical space cosmic cosmos nebula comet ' +
    'asteroid orbit orbital satellite spacecraft rocket lunar moon mars jupiter saturn venus mercury neptune uranus pluto universe ' +
    'supernova telescope astronaut milky eclipse meteor cosmology interstellar exoplanet'
  ).split(' '),
);

const ART_WORDS = new Set(
  (
    'painting paintings sculpture sculptures portrait portraits artwork renaissance baroque impressionism impressionist fresco ' +
    'mosaic ceramic pottery tapestry medieval artifact artefact dynasty pharaoh antiquity armor armour calligraphy sarcophagus ' +
    'engraving watercolor watercolour'
  ).split(' '),
);

// ---- word functions ----

export function wordTokens(text: string): string[] {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9+.#-]+/g, ' ')
    .split(/\s+/)
    .filter((t) => t !== '');
}

export function contentWords(text: string): string[] {
  return wordTokens(text).filter((t) => SHORT_TECHNICAL.has(t) || (!STOP_WORDS.has(t) && t.length >= 4));
}

export function looksTechnical(word: string): boolean {
  if (SHORT_TECHNICAL.has(word.toLowerCase())) return true;
  if ((word.match(/[A-Z]/g) ?? []).length >= 2) return true;
  if (/[_-]/.test(word) && word.length >= 4) return true;
  return /^[A-Z]{2,5}$/.test(word);
}

export function isMostlyLatin(text: string): boolean {
  const letters = text.match(/\p{L}/gu) ?? [];
  if (letters.length === 0) return true;
  const latin = letters.filter((c) => /\p{Script=Latin}/u.test(c)).length;
  return latin / letters.length >= 0.8;
}

export function stripMarkup(text: string): string {
  return text
    .replace(/<[^>]*>/g, ' ')
    .replace(/&[a-zA-Z][a-zA-Z0-9]*;/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

export function titleMatchesTerm(term: string, title: string): boolean {
  if (!title) return false;
  const lowerTitle = title.toLowerCase();
  if (lowerTitle.includes(term.toLowerCase())) return true;
  const words = contentWords(term);
  if (words.length === 0) return false;
  const titleWords = contentWords(title);
  const found = words.filter((w) => lowerTitle.includes(w) || titleWords.includes(w)).length;
  return found >= Math.min(words.length, 2);
}

const phraseNormal = (text: string) => text.toLowerCase().replace(/[^a-z0-9]+/g, ' ').trim();

export function containsPhrase(term: string, text: string): boolean {
  const t = phraseNormal(term);
  return t !== '' && ` ${phraseNormal(text)} `.includes(` ${t} `);
}

export function photoTitleMatches(term: string, title: string): boolean {
  const n = term.toLowerCase().trim();
  const r = title.toLowerCase().trim();
  if (!n || !r) return false;
  const words = wordTokens(term).filter((w) => !STOP_WORDS.has(w) && w.length >= 3);
  const titleTokens = wordTokens(title);
  if (words.length === 0) return false;
  if (words.length === 1) {
    const w = words[0];
    return (titleTokens.includes(w) || r.includes(w)) && (r.startsWith(w) || titleTokens.length <= 2);
  }
  if (r.includes(n) || (r.length >= 4 && n.includes(r))) return true;
  const found = words.filter((w) => titleTokens.includes(w) || r.includes(w)).length;
  return words.length >= 3 ? found >= words.length - 1 : found === words.length;
}

export function isRelevantPhotograph(term: string, candidate: Pick<PictureCandidate, 'title' | 'extract'>, topic: string): boolean {
  const words = contentWords(term);
  if (words.length === 0) return false;
  const lowerTitle = candidate.title.toLowerCase();
  const titleWords = contentWords(candidate.title);
  const extractWords = contentWords(candidate.extract);
  const inTitle = words.filter((w) => lowerTitle.includes(w) || titleWords.includes(w));
  const inExtract = words.filter((w) => extractWords.includes(w));
  const coverage = new Set([...inTitle, ...inExtract]).size / words.length;
  const longest = words.reduce((best, w) => (w.length > best.length ? w : best), '');
  if ((inTitle.length === 0 && !lowerTitle.includes(longest)) || coverage < 0.45) return false;
  const topicWords = contentWords(topic);
  if (topicWords.length >= 2) {
    const pool = new Set([...titleWords, ...extractWords, ...words]);
    const linked = topicWords.filter((w) => pool.has(w) || lowerTitle.includes(w));
    const shared = words.filter((w) => topicWords.includes(w));
    if (shared.length === 0 && linked.length === 0 && inTitle.length < words.length) return false;
  }
  return true;
}

export function descriptionToTerm(text: string): string | null {
  const cleaned = text
    .replace(/[*_`#()[\]{}→←➜]/g, ' ')
    .replace(/[^\p{L}\p{N}_.+# -]/gu, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  // The address test reads the text before its colon was cleaned away.
  if (!cleaned || /^https?:/i.test(text.trim()) || /^https?:/i.test(cleaned) || /^[\d.]+$/.test(cleaned)) return null;
  const words = cleaned.split(' ');
  if (words.length > 6 || LEADING_VERB.test(cleaned)) return null;
  if (words.length > 3 && words.some((w) => /^(you|your|this|that|here|before|after)$/i.test(w))) return null;
  if (contentWords(cleaned).length === 0 && !words.some(looksTechnical)) return null;
  if (words.length === 1) {
    const word = words[0];
    if (STOP_WORDS.has(word.toLowerCase())) return null;
    return looksTechnical(word) || SHORT_TECHNICAL.has(word.toLowerCase()) || word.length >= 8 ? word : null;
  }
  return cleaned;
}

export function pictureProviderOrder(term: string, topic: string): PictureProvider[] {
  const words = new Set(wordTokens(`${term} ${topic}`));
  const space = [...words].some((w) => SPACE_WORDS.has(w));
  const art = [...words].some((w) => ART_WORDS.has(w));
  if (space && art) return ['met', 'nasa', 'commons', 'wikipedia'];
  if (space) return ['nasa', 'commons', 'wikipedia'];
  if (art) return ['met', 'commons', 'wikipedia'];
  return ['commons', 'wikipedia'];
}

// ---- provider searches ----

/** What the look-ups need from their surroundings; tests pass stand-ins. */
export interface PictureLookupDeps {
  /** Provider mode "local" with offline-only set: nothing may leave the machine. */
  offlineOnly(): boolean;
  /** Clickable image badges or the side-by-side visual panel is on. */
  pictureLookupEnabled(): Promise<boolean>;
  fetch(url: string, init?: RequestInit): Promise<Response>;
  /** The base address of each collection's interface. */
  address(service: 'wikipedia' | 'commons' | 'nasa' | 'met'): string;
  storage(): Storage | null;
}

const NASA_LIBRARY = 'https://images.nasa.gov';
const MET_HOME = 'https://www.metmuseum.org';
const IMAGE_FILE = /\.(jpe?g|png|svg|gif|webp|tiff?)$/i;

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const record = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const form = (fields: Record<string, string>) => new URLSearchParams(fields).toString();

function withOptional<T extends object>(base: T, fields: Record<string, string | undefined>): T {
  const out: Record<string, unknown> = { ...(base as Record<string, unknown>) };
  for (const [k, v] of Object.entries(fields)) if (v) out[k] = v;
  return out as T;
}

export function commonsTitle(fileTitle: string): string {
  const bare = fileTitle
    .replace(/^file:/i, '')
    .replace(IMAGE_FILE, '')
    .replace(/[_-]+/g, ' ')
    .trim();
  return bare || fileTitle;
}

function metadataValue(meta: Record<string, unknown>, name: string): string {
  return stripMarkup(text(record(meta[name]).value));
}

export function create_picture_lookup(deps: PictureLookupDeps) {
  async function getJson(url: string): Promise<unknown> {
    const response = await deps.fetch(url);
    if (!response.ok) throw new Error(`status ${response.status}`);
    return response.json();
  }

  async function searchWikipediaPictures(term: string, topic: string, width: number): Promise<PictureCandidate[]> {
    const base = deps.address('wikipedia');
    const body = await getJson(
      `${base}/w/api.php?${form({
        action: 'query',
        generator: 'search',
        gsrsearch: topic ? `${term} ${topic}` : term,
        gsrlimit: '5',
        prop: 'pageimages|extracts|info',
        inprop: 'url',
        piprop: 'thumbnail',
        pithumbsize: String(width),
        exintro: '1',
        explaintext: '1',
        exchars: '240',
        format: 'json',
        origin: '*',
      })}`,
    );
    const out: PictureCandidate[] = [];
    for (const page of pagesInOrder(record(record(body).query).pages)) {
      const title = text(page.title);
      if (!title) continue;
      const thumb = text(record(page.thumbnail).source);
      const candidate: PictureCandidate = {
        title,
        extract: text(page.extract),
        sourceUrl: text(page.fullurl) || `${base}/wiki/${encodeURIComponent(title)}`,
        provider: 'wikipedia',
      };
      if (thumb) candidate.url = thumb;
      out.push(candidate);
    }
    return out;
  }

  async function searchCommonsPictures(term: string, width: number): Promise<PictureCandidate[]> {
    const base = deps.address('commons');
    const body = await getJson(
      `${base}/w/api.php?${form({
        action: 'query',
        generator: 'search',
        gsrsearch: term,
        gsrnamespace: '6',
        gsrlimit: '8',
        prop: 'imageinfo',
        iiprop: 'url|extmetadata',
        iiextmetadatalanguage: 'en',
        iiurlwidth: String(width),
        format: 'json',
        origin: '*',
      })}`,
    );
    const out: PictureCandidate[] = [];
    for (const page of pagesInOrder(record(record(body).query).pages)) {
      const fileTitle = text(page.title);
      const info = record(list(page.imageinfo)[0]);
      const thumb = text(info.thumburl);
      if (!IMAGE_FILE.test(fileTitle) || !thumb) continue;
      const meta = record(info.extmetadata);
      const artist = metadataValue(meta, 'Artist');
      out.push(
        withOptional<PictureCandidate>(
          {
            title: commonsTitle(fileTitle),
            extract: metadataValue(meta, 'ImageDescription').slice(0, 240),
            url: thumb,
            sourceUrl: text(info.descriptionurl) || `${base}/wiki/${encodeURIComponent(fileTitle)}`,
            provider: 'commons',
          },
          { creator: artist.length <= 120 ? artist : undefined, license: metadataValue(meta, 'LicenseShortName') },
        ),
      );
    }
    return out;
  }

  async function searchNasaPictures(term: string): Promise<PictureCandidate[]> {
    const body = await getJson(`${deps.address('nasa')}/search?${form({ q: term, media_type: 'image' })}`);
    const out: PictureCandidate[] = [];
    for (const item of list(record(record(body).collection).items).slice(0, 8)) {
      const data = record(list(record(item).data)[0]);
      const links = list(record(item).links).map(record);
      const image = text((links.find((l) => l.render === 'image') ?? links[0] ?? {}).href);
      const title = text(data.title);
      if (!title || !image) continue;
      const id = text(data.nasa_id);
      out.push(
        withOptional<PictureCandidate>(
          {
            title,
            extract: text(data.description).slice(0, 240),
            url: image,
            sourceUrl: id ? `${NASA_LIBRARY}/details/${encodeURIComponent(id)}` : NASA_LIBRARY,
            provider: 'nasa',
            license: 'NASA — public domain',
          },
          { creator: text(data.photographer) || text(data.secondary_creator) },
        ),
      );
    }
    return out;
  }

  async function searchMetPictures(term: string): Promise<PictureCandidate[]> {
    const base = deps.address('met');
    const body = await getJson(`${base}/public/collection/v1/search?${form({ q: term, hasImages: 'true' })}`);
    const out: PictureCandidate[] = [];
    for (const id of list(record(body).objectIDs).slice(0, 4)) {
      try {
        const object = record(await getJson(`${base}/public/collection/v1/objects/${encodeURIComponent(String(id))}`));
        const image = text(object.primaryImageSmall);
        const title = text(object.title);
        if (!image || object.isPublicDomain !== true || !title) continue;
        out.push(
          withOptional<PictureCandidate>(
            {
              title,
              extract: [text(object.objectDate), text(object.medium)].filter(Boolean).join(' · ').slice(0, 240),
              url: image,
              sourceUrl: text(object.objectURL) || MET_HOME,
              provider: 'met',
              license: 'CC0 (The Met)',
            },
            { creator: text(object.artistDisplayName) },
          ),
        );
      } catch {
        // one object that fails is skipped; the others still count
      }
    }
    return out;
  }

  async function searchPictureProvider(provider: PictureProvider, term: string, topic: string, width = 480): Promise<PictureCandidate[]> {
    try {
      if (provider === 'commons') return await searchCommonsPictures(term, width);
      if (provider === 'nasa') return await searchNasaPictures(term);
      if (provider === 'met') return await searchMetPictures(term);
      const alone = await searchWikipediaPictures(term, '', width);
      return topic ? [...alone, ...(await searchWikipediaPictures(term, topic, width))] : alone;
    } catch {
      return [];
    }
  }

  // ---- local-storage caches ----

  const caches = new Map<string, Map<string, unknown>>();

  function loadCache(name: string): Map<string, unknown> {
    let table = caches.get(name);
    if (table) return table;
    table = new Map();
    try {
      const raw = JSON.parse(deps.storage()?.getItem(name) ?? '{}') as unknown;
      for (const [k, v] of Object.entries(record(raw))) table.set(k, v);
    } catch {
      // an unreadable cache starts empty
    }
    caches.set(name, table);
    return table;
  }

  function storeEntry(name: string, key: string, value: unknown): void {
    const table = loadCache(name);
    table.set(key, value);
    const kept = [...table.entries()].slice(-PICTURE_CACHE_ENTRIES);
    try {
      deps.storage()?.setItem(name, JSON.stringify(Object.fromEntries(kept)));
    } catch {
      // a full or missing storage only loses the cache
    }
  }

  async function termPhoto(term_in: string, topic = ''): Promise<TermPhoto | null> {
    const term = term_in.replace(/\s+/g, ' ').trim();
    if (!term || deps.offlineOnly()) return null;
    const table = loadCache(PHOTO_CACHE);
    const key = `${term.toLowerCase()}|${topic.toLowerCase()}`;
    if (table.has(key)) {
      const stored = table.get(key);
      if (stored === null) return null;
      const photo = record(stored) as unknown as TermPhoto;
      if (photoTitleMatches(term, text(photo.title))) return photo;
      table.delete(key);
    }
    const order = pictureProviderOrder(term, topic);
    const providers: PictureProvider[] = [
      ...(['nasa', 'met'] as const).filter((p) => order.includes(p)),
      'wikipedia',
      'commons',
    ];
    let found: TermPhoto | null = null;
    for (const provider of providers) {
      const candidates = await searchPictureProvider(provider, term, provider === 'wikipedia' ? topic : '', 1000);
      const exact = (c: PictureCandidate) => c.title.toLowerCase() === term.toLowerCase();
      const sorted = [...candidates.filter(exact), ...candidates.filter((c) => !exact(c))];
      const hit = sorted.find((c) => c.url && isMostlyLatin(`${c.title} ${c.extract}`) && photoTitleMatches(term, c.title));
      if (hit) {
        found = { term, ...hit, url: hit.url! };
        break;
      }
    }
    storeEntry(PHOTO_CACHE, key, found);
    return found;
  }

  async function studyTermCard(term_in: string, topic = '', needsPhoto = false): Promise<StudyTermCard | null> {
    const term = term_in.trim();
    if (!term || deps.offlineOnly()) return null;
    const table = loadCache(CARD_CACHE);
    const key = `${term.toLowerCase()}|${topic.toLowerCase()}|${needsPhoto ? '1' : '0'}`;
    if (table.has(key)) return (table.get(key) as StudyTermCard | null) ?? null;
    const providers: PictureProvider[] = ['wikipedia', ...pictureProviderOrder(term, topic).filter((p) => p !== 'wikipedia')];
    let first: PictureCandidate | null = null;
    let winner: PictureCandidate | null = null;
    for (const provider of providers) {
      for (const c of await searchPictureProvider(provider, term, topic, 480)) {
        if (!isMostlyLatin(`${c.title} ${c.extract}`)) continue;
        const qualifies =
          provider === 'wikipedia'
            ? titleMatchesTerm(term, c.title) || c.extract.toLowerCase().includes(term.toLowerCase())
            : containsPhrase(term, `${c.title} ${c.extract}`);
        if (!qualifies) continue;
        first ??= c;
        if (c.extract.trim().length >= 40) {
          winner = c;
          break;
        }
      }
      if (winner) break;
    }
    const chosen = winner ?? first;
    let card: StudyTermCard | null = null;
    if (chosen) {
      card = withOptional<StudyTermCard>(
        { term, title: chosen.title, extract: chosen.extract, sourceUrl: chosen.sourceUrl, needsPhoto, provider: chosen.provider },
        {
          creator: chosen.creator,
          license: chosen.license,
          url: needsPhoto && chosen.url && titleMatchesTerm(term, chosen.title) ? chosen.url : undefined,
        },
      );
    }
    storeEntry(CARD_CACHE, key, card);
    return card;
  }

  const described = new Map<string, TermPhoto | null>();
  const describing = new Map<string, Promise<TermPhoto | null>>();

  async function lookForDescription(term: string, topic: string): Promise<TermPhoto | null> {
    for (const provider of pictureProviderOrder(term, topic)) {
      const hit = (await searchPictureProvider(provider, term, topic, 480)).find((c) => c.url && isRelevantPhotograph(term, c, topic));
      if (hit) return { term, ...hit, url: hit.url! };
    }
    return null;
  }

  async function photographForDescription(description: string, topic = ''): Promise<TermPhoto | null> {
    if (deps.offlineOnly()) return null;
    try {
      if (!(await deps.pictureLookupEnabled())) return null;
    } catch {
      return null;
    }
    const term = descriptionToTerm(description);
    if (!term) return null;
    const key = `${term.trim().toLowerCase()}::${topic.trim().toLowerCase()}`;
    if (described.has(key)) return described.get(key) ?? null;
    const running = describing.get(key);
    if (running) return running;
    const lookup = lookForDescription(term, topic)
      .catch(() => null)
      .then((photo) => {
        described.set(key, photo);
        describing.delete(key);
        return photo;
      });
    describing.set(key, lookup);
    return lookup;
  }

  return { searchPictureProvider, termPhoto, studyTermCard, photographForDescription };
}

export const PHOTO_CACHE = 'tessellon.photos.v2';
export const CARD_CACHE = 'tessellon.studyCards.v1';
export const PICTURE_CACHE_ENTRIES = 400;

export type PictureLookup = ReturnType<typeof create_picture_lookup>;

// Until the page's settings are wired in (`use_picture_lookup_settings`), the look-ups act as
// in offline-only mode: nothing leaves the machine on a guess.
let page_settings: Pick<PictureLookupDeps, 'offlineOnly' | 'pictureLookupEnabled'> = {
  offlineOnly: () => true,
  pictureLookupEnabled: async () => false,
};

const page_lookup = create_picture_lookup({
  offlineOnly: () => page_settings.offlineOnly(),
  pictureLookupEnabled: () => page_settings.pictureLookupEnabled(),
  fetch: (url, init) => fetch(url, init),
  address: (service) => outside_address(service),
  storage: () => (typeof localStorage === 'undefined' ? null : localStorage),
});

/** The page's offline-only setting and visual preferences, given by the settings layer above. */
export function use_picture_lookup_settings(settings: Pick<PictureLookupDeps, 'offlineOnly' | 'pictureLookupEnabled'>): void {
  page_settings = settings;
}

export const termPhoto = page_lookup.termPhoto;
export const studyTermCard = page_lookup.studyTermCard;
export const photographForDescription = page_lookup.photographForDescription;
export const searchPictureProvider = page_lookup.searchPictureProvider;
// The names the lesson view, the term cards and the exports call them by.
export const lookup_term_photo = termPhoto;
export const find_term_photo = termPhoto;
export const lookup_term_card = studyTermCard;
