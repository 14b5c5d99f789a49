import { afterEach, describe, expect, it } from 'vitest';
import { place_tour_card, TOUR_STEPS, tour_target, type Box } from './tour';

const view = { width: 1280, height: 800 };
const box = (left: number, top: number, width: number, height: number): Box => ({ left, top, width, height });

describe('placing the tour card', () => {
  it.each<[string, Box | null, { width: number; height: number }, { left: number; top: number }]>([
    ['16 px right of the target, at its top', box(100, 100, 200, 40), view, { left: 316, top: 100 }],
    // 900 + 200 + 16 + 320 passes 1280 - 16: at the target's left edge, moved left to fit, 16 px below.
    ['below the target when the right edge would be passed', box(900, 100, 200, 40), view, { left: 900, top: 156 }],
    ['moved left to fit below a target at the right edge', box(1100, 100, 150, 40), view, { left: 944, top: 156 }],
    ['never less than 16 px from the left when moved', box(5, 100, 1270, 40), view, { left: 16, top: 156 }],
    // 650 + 200 passes 800 - 16: 208 px above the target's top.
    ['208 px above a target near the bottom', box(100, 650, 200, 40), view, { left: 316, top: 442 }],
    ['never less than 16 px from the top when moved up', box(100, 150, 200, 700), { width: 1280, height: 300 }, { left: 316, top: 16 }],
    ['centred 90 px above the middle without a target', null, view, { left: 480, top: 310 }],
    ['clamped to 16 px in a narrow short window without a target', null, { width: 300, height: 150 }, { left: 16, top: 16 }],
    ['missing when under 2 px both ways', box(100, 100, 1.5, 1.5), view, { left: 480, top: 310 }],
  ])('%s', (_name, target, size, card) => {
    expect(place_tour_card(target, size).card).toEqual(card);
  });

  it.each<[string, Box, boolean]>([
    ['a line 1 px high but wide', box(0, 0, 300, 1), true],
    ['a column 1 px wide but tall', box(0, 0, 1, 300), true],
    ['a dot under 2 px both ways', box(0, 0, 1.9, 1.9), false],
  ])('%s has a spotlight: %s', (_name, target, lit) => {
    expect(place_tour_card(target, view).spotlight !== null).toBe(lit);
  });

  it('lights the target 8 px larger on each side', () => {
    expect(place_tour_card(box(100, 100, 200, 40), view).spotlight).toEqual(box(92, 92, 216, 56));
  });
});

describe('the tour target', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('is the first shown element with the marker: a hidden sources rail gives way to the terms panel', () => {
    document.body.innerHTML = '<aside id="rail" data-tour="sources"></aside><aside id="terms" data-tour="sources"></aside>';
    const sizes: Record<string, Box> = { rail: box(0, 0, 0, 0), terms: box(10, 10, 200, 300) };
    for (const el of document.querySelectorAll<HTMLElement>('[data-tour]')) {
      const b = sizes[el.id]!;
      el.getBoundingClientRect = () => ({ ...b, x: b.left, y: b.top, right: b.left + b.width, bottom: b.top + b.height, toJSON: () => b }) as DOMRect;
    }
    expect(tour_target(document, 'sources')?.id).toBe('terms');
    expect(tour_target(document, 'checkpoint')).toBeNull();
  });

  it('points its four steps at the presets, the start of a module, the checkpoint and the sources', () => {
    expect(TOUR_STEPS.map((s) => s.id)).toEqual(['presets', 'start-module', 'checkpoint', 'sources']);
  });
});
