import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import 'fake-indexeddb/auto';

// Each test loads the module afresh, as a page load does: an empty memory map and a database
// opened anew.
async function fresh_cache() {
  vi.resetModules();
  return import('./picture_cache');
}

async function stored_keys(): Promise<string[]> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const r = indexedDB.open('tessellon-pictures', 1);
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
  const keys = await new Promise<string[]>((resolve) => {
    const r = db.transaction('pictures').objectStore('pictures').getAllKeys();
    r.onsuccess = () => resolve(r.result as string[]);
  });
  db.close();
  return keys.sort();
}

describe('the generated-picture cache', () => {
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    vi.useFakeTimers({ toFake: ['Date'] });
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['spacing and case', 'A  red\tFox ', 'a red fox', true],
    ['line breaks', 'a\nred fox', 'a red fox', true],
    ['different words', 'a red fox', 'a red box', false],
  ])('gives one key to descriptions that differ in %s only', async (_name, a, b, same) => {
    const { picture_cache_key } = await fresh_cache();
    expect(picture_cache_key(a) === picture_cache_key(b)).toBe(same);
    expect(picture_cache_key(a)).toMatch(/^gen:/);
  });

  it('finds a stored picture again after a reload, with the newer picture when stored twice', async () => {
    let cache = await fresh_cache();
    vi.setSystemTime(1000);
    await cache.put_cached_picture('gen:fox', 'data:image/png;base64,AAA', 'comfy');
    vi.setSystemTime(2000);
    await cache.put_cached_picture('gen:fox', 'data:image/png;base64,BBB', 'openai');
    cache = await fresh_cache();
    expect(await cache.get_cached_picture('gen:fox')).toEqual({ key: 'gen:fox', dataUrl: 'data:image/png;base64,BBB', provider: 'openai', at: 2000 });
    expect(await cache.get_cached_picture('gen:none')).toBeNull();
    expect(await stored_keys()).toEqual(['gen:fox']);
  });

  it('removes exactly the oldest entry on the 301st, never the one just written', async () => {
    const cache = await fresh_cache();
    for (let i = 0; i < 300; i++) {
      vi.setSystemTime(10_000 + i);
      await cache.put_cached_picture(`gen:p${i}`, 'data:,', 'comfy');
    }
    // A clock set back: the new entry is the oldest by time, so the next oldest goes.
    vi.setSystemTime(5);
    await cache.put_cached_picture('gen:new', 'data:,', 'comfy');
    let keys = await stored_keys();
    expect(keys).toHaveLength(300);
    expect(keys).toContain('gen:new');
    expect(keys).not.toContain('gen:p0');
    vi.setSystemTime(20_000);
    await cache.put_cached_picture('gen:later', 'data:,', 'comfy');
    keys = await stored_keys();
    expect(keys).toHaveLength(300);
    expect(keys).not.toContain('gen:new');
    expect(keys).toContain('gen:p1');
  });

  it('keeps pictures in memory only until the reload when there is no database', async () => {
    // @ts-expect-error the web view without IndexedDB
    globalThis.indexedDB = undefined;
    let cache = await fresh_cache();
    await cache.put_cached_picture('gen:fox', 'data:,', 'comfy');
    expect((await cache.get_cached_picture('gen:fox'))?.dataUrl).toBe('data:,');
    cache = await fresh_cache();
    expect(await cache.get_cached_picture('gen:fox')).toBeNull();
  });
});
