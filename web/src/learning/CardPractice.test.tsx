import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { make_card, type StudyCard } from '../model/study_cards';
import { CardPractice, CHOICE_ADVANCE_MS } from './CardPractice';

const NOW = 1_700_000_000_000;
const DAY = 86_400_000;
const origin = { documentId: '', documentTitle: 'Tides' };

function deck(n: number, due: number[] = [], misses: Record<number, number> = {}): StudyCard[] {
  return Array.from({ length: n }, (_, i) => ({
    ...make_card(`front ${i}`, `back ${i}`, origin, 'manual'),
    id: `c${i}`,
    dueAt: due.includes(i) ? NOW - 1000 * (i + 1) : NOW + DAY,
    misses: misses[i] ?? 0,
  }));
}

/** Mounts the view over a list that follows its own onChange, as the dialog's deck does. */
function mount(initial: StudyCard[]) {
  const changes: StudyCard[][] = [];
  let cards = initial;
  const view = render(<CardPractice cards={cards} onChange={on_change} />);
  function on_change(next: StudyCard[]) {
    changes.push(next);
    cards = next;
    view.rerender(<CardPractice cards={cards} onChange={on_change} />);
  }
  return { changes, current: () => cards };
}

const front = () => document.querySelector('.card-practice-card .card-practice-front')?.textContent;
const position = () => document.querySelector('.card-practice-position')?.textContent;
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));
const mode = (name: string) => click(name);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the queue', () => {
  it('starts with the due cards, most missed first', () => {
    mount(deck(10, [2, 5, 8], { 8: 2 }));
    expect(position()).toBe('1 / 3');
    expect(front()).toBe('front 8');
    click('Show answer');
    click('Got it');
    expect(front()).toBe('front 5');
  });

  it('with none due it holds every card', () => {
    mount(deck(10));
    expect(position()).toBe('1 / 10');
    expect(screen.getByText('0 due · 10 in the deck · 0 settled')).toBeTruthy();
  });

  it('with no cards it only says how to make some', () => {
    render(<CardPractice cards={[]} onChange={() => {}} />);
    expect(document.querySelector('.card-practice')?.textContent).toBe(
      'No cards yet. Highlight a word or a sentence and choose Send to Study Card, or use Create Study Cards to build a set from a topic.',
    );
    expect(screen.queryByRole('group', { name: 'Study mode' })).toBeNull();
  });
});

describe('answers', () => {
  it('each answer calls onChange once with only that card changed', () => {
    const start = deck(4, [0, 1, 2, 3]);
    const { changes } = mount(start);
    const shown = front();
    click('Show answer');
    click('Not yet');
    expect(changes).toHaveLength(1);
    const [next] = changes;
    expect(next.map((c) => c.id)).toEqual(start.map((c) => c.id));
    next.forEach((c, i) => {
      if (c.front === shown) expect(c).toMatchObject({ streak: 0, misses: 1, lastSeen: NOW, dueAt: NOW + DAY });
      else expect(c).toBe(start[i]);
    });
  });

  it('a right pick advances after 900 ms, with the options disabled and no score yet', () => {
    const { changes } = mount(deck(5, [0]));
    mode('Multiple choice');
    const options = within(document.querySelector('.card-practice-options') as HTMLElement).getAllByRole('button');
    expect(options).toHaveLength(4);
    fireEvent.click(screen.getByRole('button', { name: 'back 0' }));
    expect(options.every((o) => (o as HTMLButtonElement).disabled)).toBe(true);
    expect(screen.getByRole('button', { name: 'back 0' }).className).toContain('is-correct');
    expect(changes).toHaveLength(0);
    act(() => vi.advanceTimersByTime(CHOICE_ADVANCE_MS - 1));
    expect(changes).toHaveLength(0);
    act(() => vi.advanceTimersByTime(1));
    expect(changes).toHaveLength(1);
    expect(changes[0][0]).toMatchObject({ streak: 1, lastSeen: NOW + CHOICE_ADVANCE_MS, dueAt: NOW + CHOICE_ADVANCE_MS + 3 * DAY });
    expect(screen.getByText('right this round')).toBeTruthy();
  });

  it('a wrong pick reveals the right option and "Next →" records a miss', () => {
    const { changes } = mount(deck(3, [0]));
    mode('Multiple choice');
    fireEvent.click(screen.getByRole('button', { name: 'back 1' }));
    expect(screen.getByRole('button', { name: 'back 1' }).className).toContain('is-wrong');
    expect(screen.getByRole('button', { name: 'back 0' }).className).toContain('is-reveal');
    act(() => vi.advanceTimersByTime(5000));
    expect(changes).toHaveLength(0);
    click('Next →');
    expect(changes[0][0]).toMatchObject({ misses: 1, streak: 0 });
  });

  it('a card with no other usable backs shows one option and the note', () => {
    const cards = deck(2, [0]).map((c) => ({ ...c, back: 'same' }));
    mount(cards);
    mode('Multiple choice');
    expect(within(document.querySelector('.card-practice-options') as HTMLElement).getAllByRole('button')).toHaveLength(1);
    expect(screen.getByText('Add more cards for multiple choice to have wrong answers to offer.')).toBeTruthy();
  });

  it('typing: "Matches" is shown, and "Not yet" still records a miss', () => {
    const cards = deck(2, [0]).map((c) => (c.id === 'c0' ? { ...c, back: 'The powerhouse' } : c));
    const { changes } = mount(cards);
    mode('Type the answer');
    const field = screen.getByRole('textbox', { name: 'Your answer' });
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'the POWERHOUSE!' } });
    click('Check');
    expect(screen.getByText('Matches — the answer:')).toBeTruthy();
    expect(screen.getByText('You typed: the POWERHOUSE!')).toBeTruthy();
    click('Not yet');
    expect(changes[0][0]).toMatchObject({ misses: 1, streak: 0 });
  });

  it('typing nothing shows "(nothing)" and "Not an exact match"', () => {
    mount(deck(2, [0]));
    mode('Type the answer');
    click('Check');
    expect(screen.getByText('Not an exact match — the answer:')).toBeTruthy();
    expect(screen.getByText('You typed: (nothing)')).toBeTruthy();
  });
});

describe('rounds', () => {
  it('after five with two misses, "Study the 2 missed" starts a round of those two from zero', () => {
    mount(deck(5, [0, 1, 2, 3, 4]));
    const missed: string[] = [];
    for (let i = 0; i < 5; i += 1) {
      const shown = front()!;
      click('Show answer');
      if (i === 1 || i === 3) {
        missed.push(shown);
        click('Not yet');
      } else click('Got it');
    }
    expect(document.querySelector('.card-practice-score')?.textContent).toBe('3/ 5 right this round');
    expect(screen.getByText('Study these again')).toBeTruthy();
    click('Study the 2 missed');
    expect(position()).toBe('1 / 2');
    expect(front()).toBe(missed[0]);
    click('Show answer');
    click('Got it');
    click('Show answer');
    click('Got it');
    expect(document.querySelector('.card-practice-score')?.textContent).toBe('2/ 2 right this round');
    expect(screen.getByText('Every card correct. Nicely done.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Study all 5 again' })).toBeTruthy();
  });

  it('switching mode mid-round keeps the position and the card', () => {
    mount(deck(4, [0, 1, 2, 3]));
    click('Show answer');
    click('Got it');
    const shown = front();
    click('Show answer');
    mode('Multiple choice');
    expect(position()).toBe('2 / 4');
    expect(front()).toBe(shown);
    expect(screen.getByRole('button', { name: 'Multiple choice' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('the source opens through onOpenOrigin when the card has a document', () => {
    const opened: string[] = [];
    const cards = deck(1, [0]).map((c) => ({ ...c, origin: { documentId: 'doc-1', documentTitle: '' } }));
    render(<CardPractice cards={cards} onChange={() => {}} onOpenOrigin={(id) => opened.push(id)} />);
    click('from its source');
    expect(opened).toEqual(['doc-1']);
  });
});
