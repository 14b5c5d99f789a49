import { afterEach, describe, expect, it } from 'vitest';
import { install_bridge, remove_bridge } from '../../app/testing/fake_bridge';
import {
  bibliography,
  find_study_sources,
  in_text_citation,
  missing_details,
  reference_entry,
  source_from_page,
  source_from_result,
  split_authors,
  surname,
} from './citations';
import type { CitationStyle, StudySource } from './document';

afterEach(remove_bridge);

const source = (fields: Partial<StudySource> & Record<string, unknown>): StudySource => ({ id: 's-1', title: 'A title', ...fields });

describe('author names', () => {
  it.each([
    ['names separated by commas', 'Ada Lovelace, Charles Babbage', ['Ada Lovelace', 'Charles Babbage']],
    ['surname-first pairs separated by semicolons', 'Lovelace, Ada; Babbage, Charles', ['Lovelace, Ada', 'Babbage, Charles']],
    ['initials after a comma stay with their surname', 'Lovelace, A.', ['Lovelace, A.']],
    ['"and" and an ampersand', 'Ada Lovelace and Charles Babbage & Mary Somerville', ['Ada Lovelace', 'Charles Babbage', 'Mary Somerville']],
    ['a comma before a word that is not capitalised', 'Ada Lovelace, jr', ['Ada Lovelace, jr']],
    ['empty pieces dropped', ' ; Ada Lovelace;; ', ['Ada Lovelace']],
    ['accented capitals', 'Émile Zola, Élisabeth Vigée', ['Émile Zola', 'Élisabeth Vigée']],
    ['nothing', '', []],
  ])('splits %s', (_name, authors, names) => {
    expect(split_authors(authors)).toEqual(names);
  });

  it.each([
    ['Lovelace, Ada', 'Lovelace'],
    ['Ada King Lovelace', 'Lovelace'],
    ['Plato', 'Plato'],
  ])('takes the surname of %s', (name, expected) => {
    expect(surname(name)).toBe(expected);
  });
});

describe('in-text citations', () => {
  const two = source({ authors: 'Ann S1, Bob S2', year: 1843, page: '7' });
  it.each<[string, StudySource, CitationStyle, string]>([
    ['two authors with a year and page, APA', two, 'apa', '(S1 & S2, 1843, p. 7)'],
    ['two authors with a page, MLA', two, 'mla', '(S1 & S2 7)'],
    ['two authors without a year, Chicago', { ...two, year: null }, 'chicago', '(S1 & S2, n.d., p. 7)'],
    ['one author without a page, APA', source({ authors: 'Lovelace, A.', year: 1843 }), 'apa', '(Lovelace, 1843)'],
    ['one author without a page, MLA', source({ authors: 'Ada Lovelace', year: 1843 }), 'mla', '(Lovelace)'],
    ['surname-first pairs', source({ authors: 'Lovelace, Ada; Babbage, Charles', year: 1843 }), 'apa', '(Lovelace & Babbage, 1843)'],
    ['three authors', source({ authors: 'A One; B Two; C Three', year: 2001 }), 'chicago', '(One et al., 2001)'],
    // No authors: the title stands in for them.
    ['a source without authors', source({ title: 'Beowulf', authors: '', year: null }), 'apa', '(Beowulf, n.d.)'],
    ['a year that is not a number', source({ authors: 'Ada Lovelace', year: '1843' }), 'apa', '(Lovelace, n.d.)'],
  ])('cites %s', (_name, s, style, expected) => {
    expect(in_text_citation(s, style)).toBe(expected);
  });
});

describe('reference entries', () => {
  const paper = source({ title: 'Notes on the  engine', authors: 'Ada Lovelace, Charles Babbage', year: 1843, publisher: ' Taylor ', url: 'https://example.org/n' });
  const anonymous = source({ title: 'Beowulf?', authors: '', year: null, publisher: '', url: '' });
  const page = source({ title: 'Handbook', authors: '', year: null, publisher: 'handbook.pdf', page: '12', url: '' });
  it.each<[string, StudySource, CitationStyle, string]>([
    ['APA with authors', paper, 'apa', 'Ada Lovelace, Charles Babbage (1843). Notes on the engine. Taylor. https://example.org/n'],
    ['APA without authors', anonymous, 'apa', 'Beowulf? (n.d.).'],
    ['APA of a set-text page', page, 'apa', 'Handbook. (n.d.). handbook.pdf. p. 12.'],
    ['MLA with several authors', paper, 'mla', 'Ada Lovelace, et al. Notes on the engine. Taylor, 1843. https://example.org/n'],
    ['MLA with one author ending in an initial', { ...paper, authors: 'Lovelace, A.' }, 'mla', 'Lovelace, A. Notes on the engine. Taylor, 1843. https://example.org/n'],
    ['MLA without authors or publisher', anonymous, 'mla', 'Beowulf? n.d.'],
    ['Chicago with authors', paper, 'chicago', 'Ada Lovelace, Charles Babbage. Notes on the engine. Taylor, 1843. https://example.org/n'],
    ['Chicago of a set-text page', page, 'chicago', 'Handbook. handbook.pdf, n.d. p. 12.'],
  ])('writes %s', (_name, s, style, expected) => {
    expect(reference_entry(s, style)).toBe(expected);
  });
});

describe('the bibliography', () => {
  it('sorts by the first author surname, and by title where there are no authors', () => {
    const sources = [
      source({ id: 'a', title: 'Zebra studies', authors: 'Carl Young', year: 2000, publisher: 'P' }),
      source({ id: 'b', title: 'beowulf', authors: '', year: null, publisher: '' }),
      source({ id: 'c', title: 'Engines', authors: 'Ada Lovelace; Charles Babbage', year: 1843, publisher: 'Q' }),
      source({ id: 'd', title: 'Älteres', authors: 'Max Ärger', year: 1900, publisher: 'R' }),
    ];
    expect(bibliography(sources, 'apa', 'en')).toEqual([
      'Max Ärger (1900). Älteres. R.',
      'beowulf. (n.d.).',
      'Ada Lovelace, Charles Babbage (1843). Engines. Q.',
      'Carl Young (2000). Zebra studies. P.',
    ]);
  });

  it.each([
    ['nothing missing', source({ authors: 'A B', year: 1, publisher: 'P' }), []],
    ['everything missing', source({ authors: ' ', year: null, publisher: '' }), ['author', 'year', 'publisher']],
    ['fields a file left out', source({}), ['author', 'year', 'publisher']],
  ])('names the missing details: %s', (_name, s, missing) => {
    expect(missing_details(s)).toEqual(missing);
  });
});

describe('sources', () => {
  it('keeps a search result as a paper or a book with its provenance', () => {
    const paper = source_from_result({ title: 'T', url: 'u', extract: '', publisher: 'P', license: 'cc-by', year: 2020, authors: 'A B', kind: 'paper' }, 1000);
    expect(paper).toMatchObject({ kind: 'paper', provenance: 'openalex', licence: 'cc-by', year: 2020, addedAt: 1000 });
    expect(paper.id).toMatch(/^s-rs-[0-9a-z]{5}$/);
    const book = source_from_result({ title: 'B', url: 'v', extract: '', publisher: '', license: '', year: null, authors: '', kind: 'book' }, 1000);
    expect(book).toMatchObject({ kind: 'book', provenance: 'gutenberg', year: null });
  });

  it('keeps a set-text page with its page number and file name', () => {
    const kept = source_from_page({ id: 'manual-1', title: 'Handbook', filename: 'handbook.pdf', pageCount: 9, createdAt: 1 }, 4, 1000);
    expect(kept).toMatchObject({ kind: 'manual', title: 'Handbook', authors: '', year: null, publisher: 'handbook.pdf', page: '4', url: '', licence: '', provenance: 'manual' });
  });

  it('passes a catalogue failure on as its text, and asks for books too', async () => {
    const bridge = install_bridge();
    bridge.replies.set('search_scholar', () => {
      throw 'OpenAlex answered 503.';
    });
    await expect(find_study_sources('tides')).rejects.toBe('OpenAlex answered 503.');
    expect(bridge.calls).toEqual([['search_scholar', { query: 'tides', includeBooks: true }]]);
  });
});
