import { describe, expect, it } from 'vitest';
import type { ResearchSource } from '../model/study_records';
import { sourcePackText } from './source_pack';

const PACK: ResearchSource[] = [
  {
    id: 1,
    title: 'OpenStax — Biology',
    url: 'https://openstax.org/subjects/science',
    extract: 'Biology 2e, Microbiology, and Anatomy & Physiology.',
    publisher: 'Rice University',
    license: 'CC BY 4.0',
    kind: 'curated',
  },
  {
    id: 2,
    title: 'The Cell Cycle and Its Checkpoints',
    url: 'https://doi.org/10.1371/journal.pbio.1000001',
    extract: 'Cells copy their genome and divide in an ordered cycle.',
    publisher: 'PLoS Biology',
    license: 'CC BY',
    authors: 'Maria Santos and Jonas Berg',
    year: 2019,
    kind: 'paper',
  },
];

// The exact texts, line feeds and blank lines included.
describe('sourcePackText', () => {
  it.each(['plan', 'lesson', 'answer'] as const)('writes a %s pack', async (mode) => {
    await expect(sourcePackText(PACK, mode)).toMatchFileSnapshot(`./__golden__/source_pack_${mode}.txt`);
  });

  it.each(['plan', 'lesson', 'answer'] as const)('writes an empty %s pack', async (mode) => {
    await expect(sourcePackText([], mode)).toMatchFileSnapshot(`./__golden__/source_pack_${mode}_empty.txt`);
  });

  it('is a lesson pack by default', () => {
    expect(sourcePackText(PACK)).toBe(sourcePackText(PACK, 'lesson'));
  });
});
