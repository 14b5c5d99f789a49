import { describe, expect, it, vi } from 'vitest';
import {
  commonsTitle,
  containsPhrase,
  contentWords,
  create_picture_lookup,
  descriptionToTerm,
  isMostlyLatin,
  isRelevantPhotograph,
  looksTechnical,
  photoTitleMatches,
  pictureProviderName,
  pictureProviderOrder,
  stripMarkup,
  titleMatchesTerm,
  wordTokens,
  type PictureLookupDeps,
} from './picture_lookup';

describe('word functions', () => {
  it.each([
    ['wordTokens', wordTokens('C++ and Node.js: (#tags) semi-final!'), ['c++', 'and', 'node.js', '#tags', 'semi-final']],
    ['contentWords keeps short technical words and drops stop words', contentWords('The GPU and a lesson about tiny cats'), ['gpu', 'tiny', 'cats']],
    ['stripMarkup', stripMarkup('<a href="x">Jane&nbsp;Doe</a>\n <b>2</b>'), 'Jane Doe 2'],
    ['commons title', commonsTitle('File:Red_fox-2.JPG'), 'Red fox 2'],
    ['commons title with nothing left', commonsTitle('File:.png'), 'File:.png'],
  ])('%s', (_name, got, expected) => {
    expect(got).toEqual(expected);
  });

  it.each([
    ['sql', true],
    ['GraphQL', true],
    ['data_frame', true],
    ['a-b', false], // joined but too short
    ['NASA', true],
    ['Cat', false],
  ])('looksTechnical(%s) is %s', (word, expected) => {
    expect(looksTechnical(word)).toBe(expected);
  });

  it.each([
    ['', true],
    ['123', true],
    ['Moscow Kremlin', true],
    ['Московский Кремль', false],
    ['Kremlin Кремль', false], // half and half is below 80 %
  ])('isMostlyLatin(%s) is %s', (text, expected) => {
    expect(isMostlyLatin(text)).toBe(expected);
  });

  it.each([
    ['red fox', 'Red fox in snow', true],
    ['', 'Anything', true], // the empty term is contained in every title
    ['red fox', '', false],
    ['the of', 'Something', false], // no content words
    ['steam engine boiler', 'Boiler of a steam locomotive', true],
    ['steam engine boiler', 'Engine room', false],
  ])('titleMatchesTerm(%s, %s) is %s', (term, title, expected) => {
    expect(titleMatchesTerm(term, title)).toBe(expected);
  });

  it.each([
    ['red fox', 'A photo of a red fox.', true],
    ['red fox', 'redfox den', false],
    ['', 'anything', false],
  ])('containsPhrase(%s, %s) is %s', (term, text, expected) => {
    expect(containsPhrase(term, text)).toBe(expected);
  });

  it.each([
    ['Saturn', 'Saturn during equinox', true],
    ['Saturn', 'Rings of Saturn and moons', false], // one word: the title must start with it or be short
    ['Saturn', 'Rings Saturn', true],
    ['red fox', 'Red fox', true],
    ['red fox', 'Red fox den', true], // the title holds the whole term
    ['red fox', 'Fox', false], // a title under 4 characters does not count as part of the term
    ['red fox', 'Arctic fox', false],
    ['steam engine boiler', 'Boiler of a steam locomotive', true], // two of three found
    ['steam engine boiler', 'Steam locomotive', false],
    ['of the', 'Of the', false],
  ])('photoTitleMatches(%s, %s) is %s', (term, title, expected) => {
    expect(photoTitleMatches(term, title)).toBe(expected);
  });

  it.each([
    ['title carries the words', 'mitochondria structure', { title: 'Mitochondria', extract: 'The structure of a cell organelle.' }, '', true],
    ['coverage too low', 'mitochondria membrane structure', { title: 'Mitochondria', extract: '' }, '', false],
    ['nothing in the title', 'mitochondria structure', { title: 'Cell', extract: 'mitochondria structure' }, '', false],
    ['unrelated to a long topic', 'steam engine', { title: 'Steam', extract: '' }, 'ancient roman pottery', false],
    ['linked to the topic', 'steam engine', { title: 'Steam', extract: 'Railway history' }, 'railway history', true],
  ])('isRelevantPhotograph: %s', (_name, term, candidate, topic, expected) => {
    expect(isRelevantPhotograph(term, candidate, topic)).toBe(expected);
  });

  it.each([
    ['Click the button to start', null],
    ['https://example.com/x', null],
    ['2024.1', null],
    ['CPU', 'CPU'],
    ['photosynthesis', 'photosynthesis'],
    ['cat', null],
    ['**Red fox** (Vulpes vulpes)', 'Red fox Vulpes vulpes'],
    ['a diagram showing how this engine works in detail', null], // more than 6 words
    ['this steam engine in winter', null], // "this" with more than three words
    ['the of', null],
  ])('descriptionToTerm(%s) is %s', (text, expected) => {
    expect(descriptionToTerm(text)).toBe(expected);
  });

  it.each([
    ['Saturn', 'astronomy', ['nasa', 'commons', 'wikipedia']],
    ['Mona Lisa', 'renaissance painting', ['met', 'commons', 'wikipedia']],
    ['Moon mosaic', '', ['met', 'nasa', 'commons', 'wikipedia']],
    ['Red fox', 'wildlife', ['commons', 'wikipedia']],
  ])('pictureProviderOrder(%s, %s)', (term, topic, expected) => {
    expect(pictureProviderOrder(term, topic)).toEqual(expected);
  });

  it('names every provider for the credit', () => {
    expect(['commons', 'nasa', 'met', 'wikipedia', 'other'].map(pictureProviderName)).toEqual(['Wikimedia Commons', 'NASA', 'The Met', 'Wikipedia', '']);
  });
});

// ---- the look-ups over stubbed collections ----

const ADDRESSES = { wikipedia: 'https://wp.test', commons: 'https://commons.test', nasa: 'https://nasa.test', met: 'https://met.test' };

function memoryStorage(): Storage {
  const map = new Map<string, string>();
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, v),
  };
}

type Reply = unknown | ((url: URL) => unknown);

function lookup(routes: Record<string, Reply>, options: Partial<PictureLookupDeps> = {}) {
  const requests: string[] = [];
  const storage = memoryStorage();
  const deps: PictureLookupDeps = {
    offlineOnly: () => false,
    pictureLookupEnabled: async () => true,
    address: (s) => ADDRESSES[s],
    storage: () => storage,
    fetch: async (url) => {
      requests.push(url);
      const u = new URL(url);
      const route = Object.keys(routes).find((r) => `${u.origin}${u.pathname}`.startsWith(r));
      if (!route) return new Response('{}', { status: 404 });
      const reply = routes[route];
      const body = typeof reply === 'function' ? (reply as (u: URL) => unknown)(u) : reply;
      if (body instanceof Response) return body;
      return new Response(JSON.stringify(body), { status: 200 });
    },
    ...options,
  };
  return { api: create_picture_lookup(deps), requests, storage };
}

const wikipedia = (pages: Record<string, unknown>[]) => ({ query: { pages: Object.fromEntries(pages.map((p, i) => [String(100 + i), p])) } });
const commons = (files: Record<string, unknown>[]) => ({ query: { pages: Object.fromEntries(files.map((p, i) => [String(-1 - i), p])) } });

describe('termPhoto', () => {
  it('tries NASA, then Wikipedia, then Commons for a space term, and credits the first fitting photograph', async () => {
    const { api, requests } = lookup({
      'https://nasa.test/search': { collection: { items: [{ data: [{ title: 'Rings of Saturn' }], links: [{ href: 'https://img/x.jpg' }] }] } },
      'https://wp.test/w/api.php': wikipedia([{ title: 'Saturn', index: 1, fullurl: 'https://wp.test/wiki/Saturn', thumbnail: { source: 'https://img/saturn.jpg' }, extract: 'The sixth planet.' }]),
    });
    const photo = await api.termPhoto('Saturn', 'astronomy');
    // Wikipedia is asked for the term alone, then for the term with the topic.
    expect(requests.map((r) => new URL(r).host)).toEqual(['nasa.test', 'wp.test', 'wp.test']);
    expect(requests.map((r) => new URL(r).searchParams.get('gsrsearch'))).toEqual([null, 'Saturn', 'Saturn astronomy']);
    expect(photo).toEqual({ term: 'Saturn', title: 'Saturn', extract: 'The sixth planet.', url: 'https://img/saturn.jpg', sourceUrl: 'https://wp.test/wiki/Saturn', provider: 'wikipedia' });
  });

  it('asks The Met first for an art term, never offers an object that is not public domain, and survives a 404 object', async () => {
    const { api, requests } = lookup({
      'https://met.test/public/collection/v1/search': { objectIDs: [1, 2, 3] },
      'https://met.test/public/collection/v1/objects/1': { title: 'Mona Lisa', primaryImageSmall: 'https://img/1.jpg', isPublicDomain: false },
      'https://met.test/public/collection/v1/objects/2': new Response('{"message":"Not a valid object"}', { status: 404 }),
      'https://met.test/public/collection/v1/objects/3': {
        title: 'Mona Lisa',
        primaryImageSmall: 'https://img/3.jpg',
        isPublicDomain: true,
        objectDate: '1600',
        medium: 'Oil on wood',
        artistDisplayName: 'After Leonardo',
        objectURL: 'https://met.test/art/3',
      },
    });
    const photo = await api.termPhoto('Mona Lisa', 'renaissance painting');
    expect(photo).toMatchObject({ url: 'https://img/3.jpg', extract: '1600 · Oil on wood', creator: 'After Leonardo', license: 'CC0 (The Met)', provider: 'met' });
    expect(requests.filter((r) => r.includes('/objects/'))).toHaveLength(3);
  });

  it('reads Commons licence metadata, skips files that are no picture, and never picks a Cyrillic candidate', async () => {
    const { api } = lookup({
      'https://wp.test/w/api.php': wikipedia([{ title: 'Красная лиса', index: 1, thumbnail: { source: 'https://img/ru.jpg' }, extract: 'Лисица' }]),
      'https://commons.test/w/api.php': commons([
        { title: 'File:Red fox.pdf', index: 1, imageinfo: [{ thumburl: 'https://img/doc.jpg' }] },
        {
          title: 'File:Red_fox-2.JPG',
          index: 2,
          imageinfo: [
            {
              thumburl: 'https://img/fox.jpg',
              descriptionurl: 'https://commons.test/wiki/File:Red_fox-2.JPG',
              extmetadata: { Artist: { value: '<a href="/u">Jane</a>' }, LicenseShortName: { value: 'CC BY-SA 4.0' }, ImageDescription: { value: '<p>A fox</p>' } },
            },
          ],
        },
      ]),
    });
    expect(await api.termPhoto('Red fox')).toEqual({
      term: 'Red fox',
      title: 'Red fox 2',
      extract: 'A fox',
      url: 'https://img/fox.jpg',
      sourceUrl: 'https://commons.test/wiki/File:Red_fox-2.JPG',
      provider: 'commons',
      creator: 'Jane',
      license: 'CC BY-SA 4.0',
    });
  });

  it('keeps a found nothing, asks again for a stored photo that no longer fits, and keeps 400 entries', async () => {
    const { api, requests, storage } = lookup({});
    expect(await api.termPhoto('Quokka')).toBeNull();
    const asked = requests.length;
    expect(await api.termPhoto('  quokka ')).toBeNull();
    expect(requests).toHaveLength(asked);
    for (let i = 0; i < 400; i++) await api.termPhoto(`term${i}`);
    const stored = Object.keys(JSON.parse(storage.getItem('tessellon.photos.v2')!));
    expect(stored).toHaveLength(400);
    expect(stored[0]).toBe('term0|');
    expect(stored).not.toContain('quokka|');
  });

  it('looks again when a stored photo title no longer fits the term', async () => {
    const { api, requests, storage } = lookup({});
    storage.setItem('tessellon.photos.v2', JSON.stringify({ 'red fox|': { term: 'red fox', title: 'Arctic fox', url: 'u' } }));
    expect(await api.termPhoto('red fox')).toBeNull();
    expect(requests.length).toBeGreaterThan(0);
  });
});

describe('studyTermCard and photographForDescription', () => {
  const fox = wikipedia([{ title: 'Red fox', index: 1, thumbnail: { source: 'https://img/fox.jpg' }, fullurl: 'https://wp.test/wiki/Red_fox', extract: 'The red fox is the largest of the true foxes and widespread.' }]);

  it('gives a card a photo only when one is wanted', async () => {
    const { api } = lookup({ 'https://wp.test/w/api.php': fox });
    expect(await api.studyTermCard('Red fox', '', false)).not.toHaveProperty('url');
    expect((await api.studyTermCard('Red fox', '', true))?.url).toBe('https://img/fox.jpg');
  });

  it('keeps 400 card entries, the last in insertion order', async () => {
    const { api, storage } = lookup({});
    for (let i = 0; i <= 400; i++) await api.studyTermCard(`term${i}`);
    const stored = Object.keys(JSON.parse(storage.getItem('tessellon.studyCards.v1')!));
    expect(stored).toHaveLength(400);
    expect(stored[0]).toBe('term1||0');
  });

  it('shares one look-up among callers with the same description', async () => {
    const cell = wikipedia([{ title: 'Mitochondrion', index: 1, thumbnail: { source: 'https://img/mito.jpg' }, fullurl: 'https://wp.test/wiki/M', extract: 'An organelle.' }]);
    const { api, requests } = lookup({ 'https://wp.test/w/api.php': cell, 'https://commons.test/w/api.php': commons([]) });
    const [a, b] = await Promise.all([api.photographForDescription('Mitochondrion'), api.photographForDescription('mitochondrion')]);
    expect(a?.url).toBe('https://img/mito.jpg');
    expect(b).toBe(a);
    expect(requests).toHaveLength(2);
  });

  it.each([
    ['offline-only mode', { offlineOnly: () => true }],
    ['badges and side panel both off', { pictureLookupEnabled: async () => false }],
  ])('makes no request in %s', async (_name, options: Partial<PictureLookupDeps>) => {
    const { api, requests } = lookup({ 'https://wp.test/w/api.php': fox }, options);
    const results = await Promise.all([
      api.photographForDescription('Mitochondrion'),
      ...(options.offlineOnly ? [api.termPhoto('Red fox'), api.studyTermCard('Red fox')] : []),
    ]);
    expect(requests).toEqual([]);
    expect(results.every((r) => r === null)).toBe(true);
  });

  it('gives an empty list for a search that fails', async () => {
    const { api } = lookup({ 'https://nasa.test/search': () => { throw new Error('down'); } });
    expect(await api.searchPictureProvider('nasa', 'moon', '')).toEqual([]);
    const broken = lookup({}, { fetch: vi.fn().mockRejectedValue(new TypeError('Failed to fetch')) });
    expect(await broken.api.termPhoto('Moon')).toBeNull();
  });
});
