/**
 * Kept sources of a study document and how they are cited: author names, in-text citations,
 * reference entries and the bibliography in APA, MLA and Chicago.
 */
import { in_desktop_shell, invoke } from '../../host';
import { clock_id } from '../../model/study_cards';
import type { Manual } from '../manuals';
import type { ScholarReply } from '../research';
import type { CitationStyle, StudySource } from './document';

export const STYLE_LABELS: Record<CitationStyle, string> = { apa: 'APA', mla: 'MLA', chicago: 'Chicago' };

export type SourceKind = 'paper' | 'book' | 'manual';
export type SourceProvenance = 'openalex' | 'gutenberg' | 'manual';

/** A source as this window writes it; sources read from a file may lack any field but `id` and `title`. */
export interface KeptSource extends StudySource {
  kind: SourceKind;
  authors: string;
  year: number | null;
  publisher: string;
  url: string;
  licence: string;
  provenance: SourceProvenance;
  addedAt: number;
  page?: string;
}

export const CATALOGUE_UNREACHABLE = 'Could not reach the catalogue.';

/** Papers and public-domain books for a query; a failure is passed on as its text. */
export async function find_study_sources(query: string): Promise<ScholarReply[]> {
  if (!in_desktop_shell()) return [];
  let reply: unknown;
  try {
    reply = await invoke<unknown>('search_scholar', { query, includeBooks: true });
  } catch (reason) {
    throw typeof reason === 'string' && reason !== '' ? reason : CATALOGUE_UNREACHABLE;
  }
  return Array.isArray(reply) ? (reply as ScholarReply[]) : [];
}

const text_of = (value: unknown): string => (typeof value === 'string' ? value : '');
const year_of = (source: StudySource): number | null =>
  typeof source.year === 'number' && Number.isFinite(source.year) ? source.year : null;
const page_of = (source: StudySource): string => text_of(source.page).trim();

export function source_from_result(result: ScholarReply, now = Date.now()): KeptSource {
  const book = result.kind === 'book';
  return {
    id: clock_id('s-', now),
    kind: book ? 'book' : 'paper',
    title: result.title,
    authors: text_of(result.authors),
    year: typeof result.year === 'number' ? result.year : null,
    publisher: text_of(result.publisher),
    url: text_of(result.url),
    licence: text_of(result.license),
    provenance: book ? 'gutenberg' : 'openalex',
    addedAt: now,
  };
}

export function source_from_page(manual: Manual, page_number: number, now = Date.now()): KeptSource {
  return {
    id: clock_id('s-', now),
    kind: 'manual',
    title: manual.title,
    authors: '',
    year: null,
    publisher: manual.filename,
    url: '',
    licence: '',
    provenance: 'manual',
    addedAt: now,
    page: String(page_number),
  };
}

/**
 * The names in an authors text. Semicolons separate "Surname, Given" pairs, so a text that has
 * any keeps its commas; otherwise a comma before a capitalised word starts a new name.
 */
export function split_authors(authors: string): string[] {
  const separators = authors.includes(';') ? /;| and |&/u : /;|,\s+(?=\p{Lu}\p{Ll})| and |&/u;
  return authors
    .split(separators)
    .map((name) => name.trim())
    .filter((name) => name !== '');
}

/** The part before the first comma, else the last word. */
export function surname(name: string): string {
  const comma = name.indexOf(',');
  if (comma >= 0) return name.slice(0, comma).trim();
  const words = name.trim().split(/\s+/);
  return words[words.length - 1] ?? '';
}

export function in_text_citation(source: StudySource, style: CitationStyle): string {
  const names = split_authors(text_of(source.authors)).map(surname);
  const who =
    names.length === 0 ? source.title : names.length === 1 ? names[0] : names.length === 2 ? `${names[0]} & ${names[1]}` : `${names[0]} et al.`;
  const page = page_of(source);
  if (style === 'mla') return page ? `(${who} ${page})` : `(${who})`;
  const year = year_of(source);
  const year_part = year === null ? ', n.d.' : `, ${year}`;
  return page ? `(${who}${year_part}, p. ${page})` : `(${who}${year_part})`;
}

/** Whitespace collapsed and a full stop added unless it already ends a sentence; empty stays empty. */
function as_sentence(value: string): string {
  const text = value.replace(/\s+/g, ' ').trim();
  if (text === '' || /[.?!]$/.test(text)) return text;
  return `${text}.`;
}

export function reference_entry(source: StudySource, style: CitationStyle): string {
  const authors = split_authors(text_of(source.authors));
  const year = year_of(source);
  const year_text = year === null ? 'n.d.' : String(year);
  const title = as_sentence(text_of(source.title));
  const publisher = text_of(source.publisher).trim();
  const page = page_of(source);
  const page_part = page ? `p. ${page}.` : '';
  const url = text_of(source.url).trim();
  let parts: string[];
  if (style === 'apa') {
    parts =
      authors.length > 0
        ? [`${authors.join(', ')} (${year_text}).`, title, as_sentence(publisher), page_part, url]
        : [title, `(${year_text}).`, as_sentence(publisher), page_part, url];
  } else if (style === 'mla') {
    const first = authors.length === 0 ? '' : authors.length > 1 ? `${authors[0]}, et al.` : as_sentence(authors[0]);
    parts = [first, title, publisher ? `${publisher},` : '', as_sentence(year_text), page_part, url];
  } else {
    parts = [as_sentence(authors.join(', ')), title, publisher ? `${publisher},` : '', as_sentence(year_text), page_part, url];
  }
  return parts.filter((part) => part !== '').join(' ');
}

/** The sources in the order of the bibliography: by first author's surname, or by title without authors. */
export function bibliography_order(sources: readonly StudySource[], locale?: string): StudySource[] {
  const key = (source: StudySource): string => {
    const first = split_authors(text_of(source.authors))[0];
    return (first === undefined ? text_of(source.title) : surname(first)).toLowerCase();
  };
  const collator = new Intl.Collator(locale);
  return [...sources].sort((a, b) => collator.compare(key(a), key(b)));
}

export function bibliography(sources: readonly StudySource[], style: CitationStyle, locale?: string): string[] {
  return bibliography_order(sources, locale).map((source) => reference_entry(source, style));
}

/** What a source lacks for a full reference: "author", "year", "publisher". */
export function missing_details(source: StudySource): string[] {
  const missing: string[] = [];
  if (text_of(source.authors).trim() === '') missing.push('author');
  if (year_of(source) === null) missing.push('year');
  if (text_of(source.publisher).trim() === '') missing.push('publisher');
  return missing;
}
