import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TermCard } from '../library/picture_lookup';

const answers = new Map<string, TermCard | null>();
vi.mock('../library/picture_lookup', async (original) => ({
  ...(await original<typeof import('../library/picture_lookup')>()),
  lookup_term_card: async (term: string) => answers.get(term) ?? null,
}));

const { save_visual_preferences, load_visual_preferences } = await import('../generation/provider_settings');
const { SourcesRail, StudyTermsPanel, source_byline } = await import('./study_panels');

const card = (term: string, fields: Partial<TermCard> = {}): TermCard => ({
  term,
  title: term,
  extract: `${term} extract`,
  sourceUrl: `https://en.wikipedia.org/wiki/${term}`,
  needsPhoto: false,
  provider: 'wikipedia',
  ...fields,
});
const terms = (...names: string[]) => names.map((term) => ({ term, needsPhoto: false }));

async function panelSwitch(on: boolean) {
  await save_visual_preferences({ ...(await load_visual_preferences()), enableSideBySideVisualPanel: on });
}

beforeEach(() => answers.clear());
afterEach(cleanup);

describe('StudyTermsPanel', () => {
  it('shows nothing while the switch is off', async () => {
    await panelSwitch(false);
    const { container } = render(<StudyTermsPanel studyTerms={terms('Cell')} />);
    expect(container.innerHTML).toBe('');
  });

  it('waits for terms while the lesson streams and explains their absence after it', async () => {
    await panelSwitch(true);
    const view = render(<StudyTermsPanel streaming />);
    expect(screen.getByText('Waiting for the teacher to flag key terms...')).toBeTruthy();
    view.rerender(<StudyTermsPanel />);
    expect(screen.getByText('Key terms appear here after the lesson marks them. No random photos.')).toBeTruthy();
  });

  it('shows a card for each term found, in term order, and counts them when closed', async () => {
    await panelSwitch(true);
    answers.set('Cell', card('Cell', { license: 'CC BY-SA 4.0', creator: 'A. Author', url: 'https://upload.example/cell.jpg' }));
    answers.set('Osmosis', card('Osmosis', { sourceUrl: 'javascript:alert(1)' }));
    render(<StudyTermsPanel studyTerms={terms('Cell', 'Nothing', 'Osmosis')} topic="Biology" />);
    await act(async () => {});
    expect([...document.querySelectorAll('.visual-card-title')].map((t) => t.textContent)).toEqual(['Cell', 'Osmosis']);
    const [cellLink, osmosisLink] = [...document.querySelectorAll('.visual-card-link')];
    expect([cellLink.tagName, cellLink.getAttribute('href'), cellLink.textContent]).toEqual([
      'A',
      'https://en.wikipedia.org/wiki/Cell',
      'Wikipedia · CC BY-SA 4.0',
    ]);
    expect([osmosisLink.tagName, osmosisLink.getAttribute('href')]).toEqual(['SPAN', null]);

    const picture = document.querySelector('.visual-card-image')!;
    fireEvent.error(picture);
    expect(document.querySelector('.visual-card-image')).toBeNull();
    expect(document.querySelector('.visual-card-credit')!.textContent).toBe('A. Author');

    fireEvent.click(screen.getByRole('button', { name: 'Study terms' }));
    expect(screen.getByRole('button', { expanded: false }).textContent).toBe('Study terms (2)');
  });
});

describe('SourcesRail', () => {
  const sources = [
    { id: 1, title: 'Cell biology', url: 'https://openstax.org/cells', extract: 'Cells are units.', publisher: 'OpenStax', kind: 'curated', license: 'CC BY 4.0' },
    { id: 2, title: 'A paper', url: 'https://doi.org/10.1/x', extract: 'Findings.', publisher: 'Nature', kind: 'paper', authors: 'Lee, Kim', year: 2021, note: 'Supports the claim about membranes.' },
    { id: 3, title: 'Odd link', url: 'javascript:alert(1)', extract: 'x', publisher: 'Web' },
  ];

  it('shows no rail without sources', () => {
    expect(render(<SourcesRail sources={[]} />).container.innerHTML).toBe('');
  });

  it('lists each source with its byline, kind and licence, linking only web addresses', () => {
    render(<SourcesRail sources={sources} />);
    const toggle = screen.getByRole('button', { name: 'Sources (3)' });
    fireEvent.click(toggle);
    expect(toggle.textContent).toBe('Sources');
    const items = [...document.querySelectorAll('.sources-item')];
    expect(items.map((i) => i.querySelector('.sources-item-title')!.textContent)).toEqual(['[1] Cell biology', '[2] A paper', '[3] Odd link']);
    expect(items.map((i) => i.querySelector('.sources-item-meta')!.textContent)).toEqual(['OpenStax', 'Lee, Kim, 2021 · Nature', 'Web']);
    expect(items.map((i) => [...i.querySelectorAll('.source-badge')].map((b) => b.textContent))).toEqual([
      ['Open textbook', 'CC BY 4.0'],
      ['Peer-reviewed'],
      [],
    ]);
    expect(items.map((i) => i.querySelector('.sources-item-link')?.getAttribute('href') ?? null)).toEqual([
      'https://openstax.org/cells',
      'https://doi.org/10.1/x',
      null,
    ]);
    expect(source_byline({ ...sources[0], year: 0 })).toBe('0');
  });
});
