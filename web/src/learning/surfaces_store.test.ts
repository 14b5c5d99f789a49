import { afterEach, describe, expect, it, vi } from 'vitest';
import { install_host, remove_host } from '../generation/fake_host';

/** A fresh store module, as a window of the given mode loads it. */
async function fresh(mode = ''): Promise<typeof import('./surfaces')> {
  window.history.replaceState(null, '', mode ? `/?mode=${mode}` : '/');
  vi.resetModules();
  return import('./surfaces');
}

const WALL = 'data:image/jpeg;base64,AAAA';

afterEach(() => {
  remove_host();
  window.localStorage.clear();
  window.history.replaceState(null, '', '/');
});

describe('the surfaces in the settings file', () => {
  it('after a failed read, a slider movement stays in memory and the mirror and the stored wallpaper is never written over', async () => {
    const stored = { surfaces: { wallpaper: WALL, regions: { lesson: { treatment: 'translucent', opacity: 0.4 } } } };
    const host = install_host(stored);
    host.fail.add('plugin:store|get');
    const m = await fresh();
    await m.load_surfaces();
    await m.change_surfaces((c) => ({ ...c, regions: { ...c.regions, lesson: { treatment: 'translucent', opacity: 0.6 } } }));
    expect(m.current_surfaces().regions.lesson.opacity).toBe(0.6);
    expect(host.sent('plugin:store|set')).toEqual([]);
    expect(host.file).toEqual(stored);
  });

  it('the study window reads "surfaces" until it saves its own under "surfaces::study"', async () => {
    const host = install_host({ surfaces: { wallpaper: WALL } });
    const m = await fresh('study');
    expect((await m.load_surfaces()).wallpaper).toBe(WALL);
    await m.change_surfaces((c) => ({ ...c, wallpaperDim: 0.5 }));
    expect(host.file).toMatchObject({ surfaces: { wallpaper: WALL }, 'surfaces::study': { wallpaper: WALL, wallpaperDim: 0.5 } });
  });
});
