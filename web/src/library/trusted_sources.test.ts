import { describe, expect, it } from 'vitest';
import { curatedSources, pickTrustedSources, trustedGeneralSources, trustedSubjectSources } from './trusted_sources';

const titles = (topic: string) => pickTrustedSources(topic).map((s) => [s.title, s.note]);

describe('pickTrustedSources', () => {
  it('gives cell biology its group, then the three general entries', () => {
    expect(titles('cell biology')).toEqual([
      ['OpenStax — Biology', 'Biology 2e, Microbiology, and Anatomy & Physiology.'],
      ['PubMed Central', 'Free full-text biomedical literature archive.'],
      ['OpenStax — peer-reviewed college textbooks', 'Free, peer-reviewed textbooks used in accredited university courses.'],
      ['MIT OpenCourseWare', 'Actual MIT course materials: lecture notes, problem sets, exams.'],
      ['LibreTexts', 'University-level open textbook library across the sciences and humanities.'],
    ]);
  });

  it('skips the medicine group’s PubMed Central for cell biology and medicine (same address)', () => {
    expect(titles('cell biology and medicine')).toEqual([
      ['OpenStax — Biology', 'Biology 2e, Microbiology, and Anatomy & Physiology.'],
      ['PubMed Central', 'Free full-text biomedical literature archive.'],
      ['CDC', 'Authoritative public-health guidance and statistics.'],
      ['OpenStax — peer-reviewed college textbooks', 'Free, peer-reviewed textbooks used in accredited university courses.'],
      ['MIT OpenCourseWare', 'Actual MIT course materials: lecture notes, problem sets, exams.'],
    ]);
  });

  it.each([
    ['trigonometry', 'OpenStax — Mathematics'], // a word that begins with the stem "trigonometr"
    ['Intro to AI', 'MIT OpenCourseWare — Electrical Engineering & Computer Science'], // "ai" as a whole word
    ['data structures in depth', 'MIT OpenCourseWare — Electrical Engineering & Computer Science'], // a two-word stem
    ['The Roman Empire', 'OpenStax — History'],
  ])('%s starts with %s', (topic, first) => {
    expect(pickTrustedSources(topic)[0].title).toBe(first);
  });

  it.each([
    ['Thai cooking', 'a stem inside a word ("ai" in Thai) does not match'],
    ['Software gardening', 'war inside "software" is not the history group'],
  ])('%s gets no history or computing group: %s', (topic) => {
    const picked = pickTrustedSources(topic).map((s) => s.title);
    expect(picked).not.toContain('OpenStax — History');
    if (topic.startsWith('Thai')) expect(picked).toEqual(trustedGeneralSources.map((s) => s.title));
  });

  it('never repeats an address and stops at the maximum', () => {
    const everything = trustedSubjectSources.flatMap((g) => g.stems).join(' ');
    const picked = pickTrustedSources(everything, '', '', 100);
    const addresses = picked.map((s) => s.url.toLowerCase());
    expect(new Set(addresses).size).toBe(addresses.length);
    expect(pickTrustedSources(everything, '', '', 3)).toHaveLength(3);
  });
});

describe('curatedSources', () => {
  it('turns the picks into numbered curated sources whose extract is the note', () => {
    const [first] = curatedSources('cell biology');
    expect(first).toEqual({
      id: 1,
      title: 'OpenStax — Biology',
      url: 'https://openstax.org/subjects/science',
      extract: 'Biology 2e, Microbiology, and Anatomy & Physiology.',
      publisher: 'Rice University',
      license: 'CC BY 4.0',
      note: 'Biology 2e, Microbiology, and Anatomy & Physiology.',
      kind: 'curated',
    });
    expect(curatedSources('knots').map((s) => s.id)).toEqual([1, 2, 3]);
  });
});
