import { describe, expect, it } from 'vitest';
import type { ResearchSource } from '../model/study_records';
import { mergeSources, orderBySourceQuality, pagesInOrder, sourceHost, sourceQuality, webSource, wikipediaSource } from './sources';

const TEXT = 'A passage long enough to be cited as a source here.';
const src = (title: string, url: string, fields: Partial<ResearchSource> = {}): ResearchSource => ({
  id: 9,
  title,
  url,
  extract: '',
  publisher: '',
  ...fields,
});

describe('webSource', () => {
  it.each([
    ['a 39-character text', { title: 'T', url: 'https://a.org', content: 'x'.repeat(39) }],
    ['a Reddit subdomain', { title: 'T', url: 'https://old.reddit.com/r/x', content: TEXT }],
    ['an X subdomain', { title: 'T', url: 'https://mobile.x.com/p', content: TEXT }],
    ['an /Opinions/ path', { title: 'T', url: 'https://news.org/Opinions/cells', content: TEXT }],
    ['a blank title', { title: '  ', url: 'https://a.org', content: TEXT }],
  ])('drops %s', (_name, result) => {
    expect(webSource(result, 1)).toBeNull();
  });

  it('keeps a look-alike of X, prefers the extract, collapses white space and names the publisher', () => {
    expect(webSource({ title: ' Box ', url: ' https://www.box.com/a ', extract: `${TEXT}\n\n  more`, content: 'ignored' }, 3)).toEqual({
      id: 3,
      title: 'Box',
      url: 'https://www.box.com/a',
      extract: `${TEXT} more`,
      publisher: 'box.com',
    });
    expect(webSource({ title: 'T', url: 'not a url', content: TEXT }, 1)?.publisher).toBe('Web');
    expect(webSource({ title: 'T', url: 'https://a.org', content: 'y'.repeat(500), publisher: ' NIH ' }, 1)).toMatchObject({
      extract: 'y'.repeat(420),
      publisher: 'NIH',
    });
  });
});

describe('Wikipedia pages', () => {
  it('come in index order, pages without one last', () => {
    const pages = pagesInOrder({ a: { title: 'Third' }, b: { title: 'Second', index: 2 }, c: { title: 'First', index: 1 } });
    expect(pages.map((p) => p.title)).toEqual(['First', 'Second', 'Third']);
    expect(pagesInOrder(null)).toEqual([]);
  });

  it.each([
    ['flagged as disambiguation', { title: 'Mercury', pageprops: { disambiguation: '' }, extract: TEXT }],
    ['titled as one', { title: 'Mercury (disambiguation)', extract: TEXT }],
    ['with too little text', { title: 'Mercury', extract: 'Short.' }],
  ])('never become a source when %s', (_name, page) => {
    expect(wikipediaSource(page, 1, 'https://en.wikipedia.org')).toBeNull();
  });

  it('uses the full address, else the article address of the title', () => {
    expect(wikipediaSource({ title: 'Tide', extract: TEXT, fullurl: 'https://en.wikipedia.org/wiki/Tide' }, 2, 'https://w')).toEqual({
      id: 2,
      title: 'Tide',
      url: 'https://en.wikipedia.org/wiki/Tide',
      extract: TEXT,
      publisher: 'Wikipedia',
    });
    expect(wikipediaSource({ title: 'Cell (biology)', extract: TEXT }, 1, 'https://w')?.url).toBe('https://w/wiki/Cell%20(biology)');
  });
});

describe('merging and quality order', () => {
  it('keeps the first of an address in any case and numbers from 1', () => {
    const merged = mergeSources([src('A', 'https://E.org/x')], [src('B', 'https://e.org/X'), src('C', 'https://c.org')]);
    expect(merged.map((s) => [s.id, s.title])).toEqual([
      [1, 'A'],
      [2, 'C'],
    ]);
  });

  it('puts curated before papers, papers before government sites, those before Wikipedia, keeping order within a level', () => {
    const list = [
      src('web', 'https://blog.example.com/'),
      src('wiki', 'https://en.wikipedia.org/wiki/Tide'),
      src('gov', 'https://www.noaa.gov/tides'),
      src('who', 'https://www.who.int/x'),
      src('paper', 'https://doi.org/1', { kind: 'paper' }),
      src('curated', 'https://openstax.org', { kind: 'curated' }),
      src('book', 'https://gutenberg.org/1', { kind: 'book' }),
    ];
    expect(orderBySourceQuality(list).map((s) => [s.id, s.title])).toEqual([
      [1, 'curated'],
      [2, 'paper'],
      [3, 'book'],
      [4, 'gov'],
      [5, 'who'],
      [6, 'wiki'],
      [7, 'web'],
    ]);
    expect(sourceQuality(src('mil', 'https://army.mil'))).toBe(2);
    expect(sourceHost('nope')).toBe('');
  });
});
