import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const generate = vi.hoisted(() => vi.fn());
vi.mock('../generation/ai_deck', () => ({ generate_ai_deck: generate }));

import { AI_DECK_TIMEOUT_MS, StudyCardsDialog, STUDY_CARD_TEXTS } from './StudyCardsDialog';

const origin = { documentId: '', documentTitle: 'Study cards' };

function ask_for_deck(model: string, topic = 'Tides') {
  render(<StudyCardsDialog open onClose={() => {}} model={model} origin={origin} />);
  fireEvent.click(screen.getByRole('tab', { name: '＋ New cards' }));
  fireEvent.change(screen.getByRole('textbox', { name: 'Topic for an AI deck' }), { target: { value: topic } });
  fireEvent.click(screen.getByRole('button', { name: 'Create deck' }));
}

const status = () => screen.queryByRole('status')?.textContent;

beforeEach(() => {
  window.localStorage.clear();
  generate.mockReset();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('an AI deck that does not arrive', () => {
  it('says so at 200 s and frees the button', async () => {
    vi.useFakeTimers();
    generate.mockReturnValue(new Promise(() => {}));
    ask_for_deck('llama3');
    expect(screen.getByRole('button', { name: 'Drafting…' })).toHaveProperty('disabled', true);
    await act(async () => vi.advanceTimersByTime(AI_DECK_TIMEOUT_MS - 1));
    expect(status()).toBe('Drafting a deck with llama3… a local model can take a minute.');
    await act(async () => vi.advanceTimersByTime(1));
    expect(status()).toBe(STUDY_CARD_TEXTS.timeout);
    expect(screen.getByRole('button', { name: 'Create deck' })).toHaveProperty('disabled', false);
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ['an error with a message', () => Promise.reject(new Error('Select a model first.')), 'Select a model first.'],
    ['a failure without one', () => Promise.reject(new Error('')), STUDY_CARD_TEXTS.failed],
    ['a reply with no usable cards', () => Promise.resolve([]), STUDY_CARD_TEXTS.no_usable],
  ])('%s', async (_, reply, said) => {
    generate.mockImplementation(reply);
    ask_for_deck('llama3');
    await act(async () => {});
    expect(status()).toBe(said);
  });

  it('without a model or a topic nothing is asked', () => {
    ask_for_deck('');
    expect(screen.getByRole('button', { name: 'Create deck' })).toHaveProperty('disabled', true);
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Topic for an AI deck' }), { key: 'Enter' });
    cleanup();
    ask_for_deck('llama3', '   ');
    expect(status()).toBe(STUDY_CARD_TEXTS.no_topic);
    expect(generate).not.toHaveBeenCalled();
  });
});
