// The generated-picture cache: the last few hundred pictures made from a description, kept
// in the web view's own database and keyed by the description. The lesson view, the picture
// dispatcher, the chat's picture tool and the exports all read and write it here. It is
// best-effort throughout: without a working database it is a memory-only cache for the life
// of the page, and no error ever reaches a caller.

export interface CachedPicture {
  key: string;
  dataUrl: string;
  provider: string;
  at: number;
}

const DATABASE = 'tessellon-pictures';
const STORE = 'pictures';
const AT_INDEX = 'at';
export const PICTURE_CACHE_LIMIT = 300;

/** Two prompts that differ only in spacing or letter case share one entry. */
export function picture_cache_key(prompt: string): string {
  return `gen:${prompt.replace(/\s+/g, ' ').trim().toLowerCase()}`;
}

const memory = new Map<string, CachedPicture>();
let opening: Promise<IDBDatabase | null> | null = null;

function open_database(): Promise<IDBDatabase | null> {
  return new Promise((resolve) => {
    try {
      if (typeof indexedDB === 'undefined' || !indexedDB) {
        resolve(null);
        return;
      }
      const request = indexedDB.open(DATABASE, 1);
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains(STORE)) {
          db.createObjectStore(STORE, { keyPath: 'key' }).createIndex(AT_INDEX, 'at');
        }
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => resolve(null);
      request.onblocked = () => resolve(null);
    } catch {
      resolve(null);
    }
  });
}

/** The database, opened once per page; the first answer, either way, serves every caller. */
export function open_picture_cache(): Promise<IDBDatabase | null> {
  opening ??= open_database();
  return opening;
}

function is_entry(value: unknown): value is CachedPicture {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.key === 'string' && typeof v.dataUrl === 'string' && typeof v.provider === 'string' && typeof v.at === 'number';
}

export async function get_cached_picture(key: string): Promise<CachedPicture | null> {
  const known = memory.get(key);
  if (known) return known;
  const db = await open_picture_cache();
  if (!db) return null;
  try {
    const found = await new Promise<unknown>((resolve) => {
      const request = db.transaction(STORE, 'readonly').objectStore(STORE).get(key);
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => resolve(null);
    });
    if (!is_entry(found)) return null;
    memory.set(key, found);
    return found;
  } catch {
    return null;
  }
}

/** Stores a picture; past the limit the oldest entries go, never the one just written. */
export async function put_cached_picture(key: string, dataUrl: string, provider: string): Promise<void> {
  const entry: CachedPicture = { key, dataUrl, provider, at: Date.now() };
  memory.set(key, entry);
  const db = await open_picture_cache();
  if (!db) return;
  try {
    await new Promise<void>((resolve) => {
      const tx = db.transaction(STORE, 'readwrite');
      tx.oncomplete = () => resolve();
      tx.onerror = () => resolve();
      tx.onabort = () => resolve();
      const store = tx.objectStore(STORE);
      store.put(entry);
      const counting = store.count();
      counting.onsuccess = () => {
        let excess = counting.result - PICTURE_CACHE_LIMIT;
        if (excess <= 0) return;
        const walk = store.index(AT_INDEX).openCursor();
        walk.onsuccess = () => {
          const cursor = walk.result;
          if (!cursor || excess <= 0) return;
          if (cursor.primaryKey !== key) {
            cursor.delete();
            excess -= 1;
          }
          cursor.continue();
        };
      };
    });
  } catch {
    // the picture stays in memory for this page; the database simply misses it
  }
}
