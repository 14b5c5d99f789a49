import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { install_bridge, remove_bridge } from '../../app/testing/fake_bridge';
import { ManualAnswerView, MANUAL_ANSWER_CAUTION } from './ManualAnswerView';

afterEach(() => {
  cleanup();
  remove_bridge();
});

const answer = { found: true, boundingBox: { x: 0.1, y: 0.2, w: 0.05, h: 0.05 }, reasoning: 'The priming plug is here.', citedText: 'Remove the plug', confidence: 'high' as const };

describe('a manual answer', () => {
  it('shows the page, the source line, "Why", the quoted text and the caution', async () => {
    const bridge = install_bridge();
    bridge.replies.set('read_manual_page_image', () => 'data:image/png;base64,AA==');
    render(<ManualAnswerView answer={answer} manualId="manual-1" pageNumber={2} manualTitle="Pump" />);
    const picture = await screen.findByAltText('Pump, page 2');
    expect(picture.getAttribute('src')).toBe('data:image/png;base64,AA==');
    expect(bridge.calls).toContainEqual(['read_manual_page_image', { manualId: 'manual-1', pageNumber: 2 }]);
    expect(document.querySelector('.manual-answer-source')!.textContent).toBe('Pump — page 2');
    expect(screen.getByText('Why')).toBeTruthy();
    expect(screen.getByText('From the manual')).toBeTruthy();
    expect(document.querySelector('.manual-answer-cited')!.textContent).toBe('“Remove the plug”');
    expect(document.querySelector('.manual-answer-disclaimer')!.textContent).toContain(MANUAL_ANSWER_CAUTION);
    expect(document.querySelector('.manual-answer-not-found')).toBeNull();
  });

  it('says when the page cannot be reloaded, and when the model found nothing', async () => {
    install_bridge().replies.set('read_manual_page_image', () => {
      throw 'That manual page is not stored.';
    });
    render(<ManualAnswerView answer={{ ...answer, found: false, boundingBox: null, citedText: '' }} manualId="m" pageNumber={1} manualTitle="Pump" />);
    expect(await screen.findByText('Could not reload this manual page.')).toBeTruthy();
    expect(screen.getByText('Not found on this page.')).toBeTruthy();
    expect(screen.queryByText('From the manual')).toBeNull();
  });
});
