// The catalogue of trusted open sources: textbooks, courseware, libraries and government data
// that every topic gets, even offline, ahead of anything found by a search.

import type { ResearchSource } from '../model/study_records';

export type TrustedKind = 'textbook' | 'courseware' | 'library' | 'reference' | 'data';

export interface TrustedSource {
  title: string;
  publisher: string;
  url: string;
  license: string;
  kind: TrustedKind;
  note: string;
}

const entry = (title: string, publisher: string, url: string, license: string, kind: TrustedKind, note: string): TrustedSource => ({
  title,
  publisher,
  url,
  license,
  kind,
  note,
});

const OPENSTAX = 'https://openstax.org';
const MIT_OCW = 'https://ocw.mit.edu';
const RICE = 'Rice University';
const CC_BY = 'CC BY 4.0';
const CC_BY_NC_SA = 'CC BY-NC-SA 4.0';

export const trustedGeneralSources: readonly TrustedSource[] = [
  entry('OpenStax — peer-reviewed college textbooks', RICE, `${OPENSTAX}/subjects`, CC_BY, 'textbook', 'Free, peer-reviewed textbooks used in accredited university courses.'),
  entry('MIT OpenCourseWare', 'MIT', `${MIT_OCW}/search/`, CC_BY_NC_SA, 'courseware', 'Actual MIT course materials: lecture notes, problem sets, exams.'),
  entry('LibreTexts', 'LibreTexts (NSF-supported)', 'https://libretexts.org/', 'CC BY-NC-SA (varies by text)', 'textbook', 'University-level open textbook library across the sciences and humanities.'),
];

const PMC = 'https://www.ncbi.nlm.nih.gov/pmc/';
const GUTENBERG = 'https://www.gutenberg.org/';

/** Each group: the word stems that select it, then its sources in order. */
export const trustedSubjectSources: ReadonlyArray<{ stems: readonly string[]; sources: readonly TrustedSource[] }> = [
  {
    stems: ['comput', 'program', 'software', 'algorithm', 'data structure', 'machine learning', 'ml', 'artificial intelligence', 'ai', 'neural', 'llm', 'python', 'javascript', 'coding', 'cryptograph', 'database'],
    sources: [
      entry('MIT OpenCourseWare — Electrical Engineering & Computer Science', 'MIT', `${MIT_OCW}/search/?d=Electrical%20Engineering%20and%20Computer%20Science`, CC_BY_NC_SA, 'courseware', 'Full MIT CS curriculum including algorithms, systems, and machine learning.'),
      entry('arXiv — Computer Science preprints', 'Cornell University', 'https://arxiv.org/list/cs/recent', 'Varies (open access)', 'library', 'Primary source for current machine-learning and systems research.'),
      entry('Python Software Foundation — official documentation', 'Python Software Foundation', 'https://docs.python.org/3/', 'PSF License', 'reference', 'Authoritative language reference; prefer over blog tutorials.'),
    ],
  },
  {
    stems: ['math', 'calculus', 'algebra', 'geometry', 'statistic', 'probability', 'linear algebra', 'trigonometr', 'number theory'],
    sources: [
      entry('OpenStax — Mathematics', RICE, `${OPENSTAX}/subjects/math`, CC_BY, 'textbook', 'Calculus, algebra, statistics, and precalculus textbooks.'),
      entry('MIT OpenCourseWare — Mathematics', 'MIT', `${MIT_OCW}/search/?d=Mathematics`, CC_BY_NC_SA, 'courseware', 'Includes 18.01 Single Variable Calculus and 18.06 Linear Algebra.'),
    ],
  },
  {
    stems: ['physic', 'mechanic', 'thermodynamic', 'quantum', 'relativity', 'astronom', 'astrophys', 'optics', 'electromagnet'],
    sources: [
      entry('OpenStax — Physics and Astronomy', RICE, `${OPENSTAX}/subjects/science`, CC_BY, 'textbook', 'University Physics (3 volumes) and Astronomy.'),
      entry('NASA Science', 'NASA (U.S. Government)', 'https://science.nasa.gov/', 'Public domain', 'reference', 'Authoritative astronomy and planetary-science data.'),
    ],
  },
  {
    stems: ['chemis', 'organic chem', 'biochem', 'molecul', 'periodic table', 'stoichiometr'],
    sources: [
      entry('OpenStax — Chemistry', RICE, `${OPENSTAX}/subjects/science`, CC_BY, 'textbook', 'Chemistry 2e and Organic Chemistry.'),
      entry('NIST Chemistry WebBook', 'NIST (U.S. Government)', 'https://webbook.nist.gov/chemistry/', 'Public domain', 'data', 'Authoritative thermochemical and spectral reference data.'),
    ],
  },
  {
    stems: ['biolog', 'genetic', 'evolution', 'ecolog', 'cell', 'microbiolog', 'anatomy', 'physiolog', 'neuroscience'],
    sources: [
      entry('OpenStax — Biology', RICE, `${OPENSTAX}/subjects/science`, CC_BY, 'textbook', 'Biology 2e, Microbiology, and Anatomy & Physiology.'),
      entry('PubMed Central', 'U.S. National Library of Medicine', PMC, 'Open access', 'library', 'Free full-text biomedical literature archive.'),
    ],
  },
  {
    stems: ['medicine', 'medical', 'health', 'disease', 'nursing', 'clinical', 'epidemiolog', 'pharmacolog'],
    sources: [
      entry('PubMed Central', 'U.S. National Library of Medicine', PMC, 'Open access', 'library', 'Peer-reviewed biomedical literature. Prefer over general web sources.'),
      entry('CDC', 'Centers for Disease Control (U.S. Government)', 'https://www.cdc.gov/', 'Public domain', 'reference', 'Authoritative public-health guidance and statistics.'),
    ],
  },
  {
    stems: ['econom', 'finance', 'business', 'account', 'marketing', 'management', 'entrepreneur', 'microecon', 'macroecon'],
    sources: [
      entry('OpenStax — Business and Economics', RICE, `${OPENSTAX}/subjects/business`, CC_BY, 'textbook', 'Principles of Economics, Accounting, and Management.'),
      entry('FRED — Federal Reserve Economic Data', 'Federal Reserve Bank of St. Louis', 'https://fred.stlouisfed.org/', 'Public domain (most series)', 'data', 'Authoritative economic time-series data.'),
      entry('U.S. Bureau of Labor Statistics', 'BLS (U.S. Government)', 'https://www.bls.gov/', 'Public domain', 'data', 'Employment, inflation, and wage statistics.'),
    ],
  },
  {
    stems: ['histor', 'civilization', 'war', 'ancient', 'medieval', 'revolution', 'empire'],
    sources: [
      entry('OpenStax — History', RICE, `${OPENSTAX}/subjects/humanities`, CC_BY, 'textbook', 'U.S. History and World History textbooks.'),
      entry('Library of Congress — Digital Collections', 'Library of Congress (U.S. Government)', 'https://www.loc.gov/collections/', 'Public domain (most items)', 'library', 'Primary-source documents, photographs, and manuscripts.'),
    ],
  },
  {
    stems: ['philosoph', 'ethic', 'logic', 'metaphysic', 'epistemolog', 'moral'],
    sources: [
      entry('Stanford Encyclopedia of Philosophy', 'Stanford University', 'https://plato.stanford.edu/', 'Free to read (peer-reviewed)', 'reference', 'Peer-reviewed and continuously updated. The standard scholarly reference.'),
      entry('Project Gutenberg', 'Project Gutenberg', GUTENBERG, 'Public domain', 'library', 'Full public-domain texts of the primary philosophical works.'),
    ],
  },
  {
    stems: ['psycholog', 'sociolog', 'anthropolog', 'political science', 'government', 'cognitive'],
    sources: [
      entry('OpenStax — Social Sciences', RICE, `${OPENSTAX}/subjects/social-sciences`, CC_BY, 'textbook', 'Psychology, Sociology, and American Government.'),
      entry('Our World in Data', 'Global Change Data Lab / University of Oxford', 'https://ourworldindata.org/', CC_BY, 'data', 'Peer-reviewed long-run social and economic datasets.'),
    ],
  },
  {
    stems: ['literature', 'writing', 'english', 'rhetoric', 'poetry', 'novel', 'composition'],
    sources: [
      entry('Project Gutenberg', 'Project Gutenberg', GUTENBERG, 'Public domain', 'library', 'Over 70,000 full public-domain texts.'),
      entry('OpenStax — Writing Guide', RICE, `${OPENSTAX}/subjects/humanities`, CC_BY, 'textbook', 'College-level composition and rhetoric.'),
    ],
  },
  {
    stems: ['engineer', 'electric', 'circuit', 'mechanical', 'civil', 'thermal', 'robotic', 'control system'],
    sources: [
      entry('MIT OpenCourseWare — Engineering', 'MIT', `${MIT_OCW}/search/?d=Engineering`, CC_BY_NC_SA, 'courseware', 'Full engineering curriculum with problem sets and exams.'),
      entry('NIST', 'NIST (U.S. Government)', 'https://www.nist.gov/', 'Public domain', 'data', 'Authoritative measurement standards and reference constants.'),
    ],
  },
];

const escaped = (text: string): string => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A stem matches where it starts a word (a two-word stem included); "ai" must be the whole word.
const STEM_PATTERNS = trustedSubjectSources.map(({ stems }) =>
  stems.map((stem) => new RegExp(stem === 'ai' ? '\\bai\\b' : `\\b${escaped(stem)}`, 'i')),
);

/** Up to `max` catalogue entries for a topic: its subject groups in order, then the general ones, one per address. */
export function pickTrustedSources(topic: string, title = '', objective = '', max = 5): TrustedSource[] {
  const text = [topic, title, objective].join(' ');
  const candidates: TrustedSource[] = [];
  trustedSubjectSources.forEach((group, i) => {
    if (STEM_PATTERNS[i].some((pattern) => pattern.test(text))) candidates.push(...group.sources);
  });
  candidates.push(...trustedGeneralSources);
  const taken = new Set<string>();
  const picked: TrustedSource[] = [];
  for (const source of candidates) {
    if (picked.length >= max) break;
    const key = source.url.toLowerCase();
    if (taken.has(key)) continue;
    taken.add(key);
    picked.push(source);
  }
  return picked;
}

/** The picked entries as research sources, numbered from 1. */
export function curatedSources(topic: string, title = '', objective = ''): ResearchSource[] {
  return pickTrustedSources(topic, title, objective).map((source, i) => ({
    id: i + 1,
    title: source.title,
    url: source.url,
    extract: source.note,
    publisher: source.publisher,
    license: source.license,
    note: source.note,
    kind: 'curated',
  }));
}
