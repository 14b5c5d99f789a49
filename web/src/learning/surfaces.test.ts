import { afterEach, describe, expect, it, vi } from 'vitest';
import { contrast_ratio, parse_css_colour } from '../pictures/svg_figure';
import {
  apply_surface_preset,
  current_surfaces,
  normalise_surfaces,
  save_surfaces,
  surface_css_properties,
  uniform_regions,
  with_wallpaper,
  SURFACES_MIRROR,
  type SurfaceConfig,
} from './surfaces';
import { blend_colours, check_region_contrast } from './wallpaper';
import { missing_regions_note, unreadable_note } from './SurfaceEditor';

const WALL = 'data:image/jpeg;base64,AAAA';

describe('normalise_surfaces', () => {
  it.each<[string, unknown, Partial<SurfaceConfig>]>([
    ['nothing stored', undefined, { wallpaper: null, wallpaperDim: 0.25, regions: uniform_regions('solid') }],
    [
      'a lone lesson entry with an unknown treatment and opacity 3',
      { regions: { lesson: { treatment: 'glass', opacity: 3 } } },
      { wallpaper: null, wallpaperDim: 0.25, regions: { ...uniform_regions('solid'), lesson: { treatment: 'solid', opacity: 1 } } },
    ],
    ['a wallpaper that is not an image data URL', { wallpaper: 'https://example.com/a.jpg' }, { wallpaper: null }],
    ['an image data URL', { wallpaper: WALL, wallpaperDim: -2 }, { wallpaper: WALL, wallpaperDim: 0 }],
    ['a dim that is not a number', { wallpaperDim: '0.5' }, { wallpaperDim: 0.25 }],
    ['entries for other regions', { regions: { dock: { treatment: 'solid', opacity: 1 }, terms: { treatment: 'transparent', opacity: -1 } } }, { regions: { ...uniform_regions('solid'), terms: { treatment: 'transparent', opacity: 0 } } }],
  ])('reads %s', (_name, raw, expected) => {
    expect(normalise_surfaces(raw)).toMatchObject(expected);
    expect(Object.keys(normalise_surfaces(raw).regions)).toEqual(['sidebar', 'tabstrip', 'lesson', 'terms', 'sources', 'composer']);
  });

  it('gives the seven custom properties', () => {
    const config = { ...normalise_surfaces({ wallpaperDim: 0.4 }), regions: { ...uniform_regions('solid'), lesson: { treatment: 'solid' as const, opacity: 0.5 } } };
    expect(surface_css_properties(config)).toEqual({
      '--wallpaper-dim': '0.4',
      '--surface-sidebar-opacity': '0.72',
      '--surface-tabstrip-opacity': '0.72',
      '--surface-lesson-opacity': '0.5',
      '--surface-terms-opacity': '0.72',
      '--surface-sources-opacity': '0.72',
      '--surface-composer-opacity': '0.72',
    });
  });
});

describe('choosing a wallpaper', () => {
  it.each<[string, SurfaceConfig, string]>([
    ['a first wallpaper over solid regions applies Frosted', normalise_surfaces(undefined), 'translucent'],
    ['a lesson already translucent keeps the regions', { ...normalise_surfaces(undefined), regions: { ...uniform_regions('solid'), lesson: { treatment: 'translucent', opacity: 0.5 } } }, 'solid'],
  ])('%s', (_name, config, sidebar) => {
    const next = with_wallpaper(config, WALL);
    expect(next.wallpaper).toBe(WALL);
    expect(next.regions.sidebar.treatment).toBe(sidebar);
  });

  it('removing it keeps the regions and the dim; a preset keeps the wallpaper', () => {
    const frosted = { ...with_wallpaper(normalise_surfaces({ wallpaperDim: 0.6 }), WALL) };
    expect(with_wallpaper(frosted, null)).toEqual({ ...frosted, wallpaper: null });
    expect(apply_surface_preset(frosted, 'reading')).toMatchObject({ wallpaper: WALL, wallpaperDim: 0.6, regions: { lesson: { treatment: 'solid', opacity: 1 }, sidebar: { treatment: 'translucent' } } });
  });
});

describe('the mirror', () => {
  afterEach(() => vi.restoreAllMocks());
  it('is written again without the wallpaper when the whole record does not fit, and the window keeps it', async () => {
    const real = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      if (value.includes(WALL)) throw new DOMException('full', 'QuotaExceededError');
      real.call(this, key, value);
    });
    const config = with_wallpaper(normalise_surfaces(undefined), WALL);
    await save_surfaces(config);
    expect(JSON.parse(window.localStorage.getItem(SURFACES_MIRROR)!)).toEqual({ ...config, wallpaper: null });
    expect(current_surfaces()).toEqual(config);
  });
});

describe('saving while a slider moves', () => {
  afterEach(() => vi.restoreAllMocks());
  it('shows every value at once and stores the first and the last', async () => {
    const written: number[] = [];
    const real = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === SURFACES_MIRROR) written.push(JSON.parse(value).regions.lesson.opacity);
      real.call(this, key, value);
    });
    const at = (opacity: number) => ({ ...normalise_surfaces(undefined), regions: { ...uniform_regions('translucent'), lesson: { treatment: 'translucent' as const, opacity } } });
    const shown: number[] = [];
    const saves = [0.1, 0.2, 0.3].map((o) => {
      const saved = save_surfaces(at(o));
      shown.push(current_surfaces().regions.lesson.opacity);
      return saved;
    });
    await Promise.all(saves);
    expect(shown).toEqual([0.1, 0.2, 0.3]);
    expect(written).toEqual([0.1, 0.3]);
  });
});

describe('contrast over the wallpaper', () => {
  const DARK_TEXT = '#e2e8f0';
  const DARK_PANEL = '#0b1220';
  const NEAR_WHITE = { r: 245, g: 245, b: 240 };

  it('fails a transparent lesson over a near-white wallpaper and fixes it at the first passing step of 0.05', () => {
    const reading = check_region_contrast(DARK_TEXT, DARK_PANEL, NEAR_WHITE, 'transparent', 0.72)!;
    expect(reading.passes).toBe(false);
    const ratio = (o: number) => contrast_ratio(parse_css_colour(DARK_TEXT)!, blend_colours(parse_css_colour(DARK_PANEL)!, NEAR_WHITE, o));
    const fix = reading.fixOpacity!;
    expect(Math.round(fix * 20)).toBe(fix * 20);
    expect(ratio(fix)).toBeGreaterThanOrEqual(4.5);
    expect(ratio(fix - 0.05)).toBeLessThan(4.5);
  });

  it.each<[string, Parameters<typeof check_region_contrast>, { passes: boolean; ratio?: number; fixOpacity?: number | null } | null]>([
    ['a solid region reads at opacity 1', [DARK_TEXT, DARK_PANEL, { r: 255, g: 255, b: 255 }, 'solid', 0.1], { passes: true, fixOpacity: 0.65 }],
    ['a transparent region reads the wallpaper alone', [DARK_TEXT, DARK_PANEL, { r: 0, g: 0, b: 0 }, 'transparent', 1], { passes: true, fixOpacity: 0 }],
    ['colours too close are never fixed', ['#777777', '#787878', { r: 120, g: 120, b: 120 }, 'solid', 1], { passes: false, fixOpacity: null }],
    ['an unreadable colour gives no reading', ['var(--x)', DARK_PANEL, { r: 0, g: 0, b: 0 }, 'solid', 1], null],
  ])('%s', (_name, args, expected) => {
    const reading = check_region_contrast(...args);
    if (expected === null) expect(reading).toBeNull();
    else expect(reading).toMatchObject(expected);
  });
});

describe('the editor notes', () => {
  const at = (...ids: string[]) => ids.map((id) => ({ id, label: id, rect: { left: 0, top: 0, width: 10, height: 10 } })) as never;
  it.each([
    ['one region missing', at('sidebar', 'tabstrip', 'lesson', 'terms', 'composer'), 'Not on screen right now: Sources rail. Open a lesson to place it.'],
    ['two missing', at('sidebar', 'tabstrip', 'lesson', 'composer'), 'Not on screen right now: Study-terms rail, Sources rail. Open a lesson to place them.'],
    ['none missing', at('sidebar', 'tabstrip', 'lesson', 'terms', 'sources', 'composer'), ''],
  ])('%s', (_name, placed, note) => {
    expect(missing_regions_note(placed)).toBe(note);
  });
  it.each([
    [0, ''],
    [1, 'One region is currently unreadable. They are outlined in red.'],
    [3, '3 regions are currently unreadable. They are outlined in red.'],
  ])('%i unreadable', (n, note) => expect(unreadable_note(n)).toBe(note));
});
