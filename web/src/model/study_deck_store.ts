// The learner's study cards and deck albums: one value of each per window, kept in the settings
// file under `studyDeck` and `studyAlbums` and mirrored as JSON text in local storage. These two
// stores read their mirror first and the settings file only when the mirror is empty.

import { Cell, settings_store, use_cell } from './settings_store';
import { save_health } from './save_health';
import { default_albums, merge_cards, parse_albums_text, parse_deck_text, type StudyAlbums, type StudyCard } from './study_cards';

export const DECK_KEY = 'studyDeck';
export const DECK_MIRROR_KEY = 'quillmoor-study-deck';
export const ALBUMS_KEY = 'studyAlbums';
export const ALBUMS_MIRROR_KEY = 'quillmoor-study-albums';

function read_text(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Resolves once the next frame is drawn, or after 100 ms when the window draws none. */
function after_paint(): Promise<void> {
  return new Promise((resolve) => {
    const limit = window.setTimeout(resolve, 100);
    if (typeof window.requestAnimationFrame !== 'function') return;
    window.requestAnimationFrame(() =>
      window.setTimeout(() => {
        window.clearTimeout(limit);
        resolve();
      }, 0),
    );
  });
}

/**
 * A store that loads from its local-storage mirror and falls back to the settings file. A window
 * whose read of the file failed keeps its value in memory and in the mirror and never writes the
 * file, so it cannot replace the stored value with an empty one. A mirror that cannot be written
 * is removed inside the desktop shell, so the next start reads the file instead of an old copy.
 */
export class MirrorFirstStore<T> {
  readonly cell: Cell<T>;
  private loaded = false;
  private loading: Promise<T> | null = null;
  private file_failed = false;
  private version = 0;
  private writing: Promise<void> = Promise.resolve();
  private queued: T;
  private flushing: Promise<void> | null = null;

  constructor(
    private readonly key: string,
    private readonly mirror: string,
    private readonly parse: (text: string) => T,
    private readonly empty: () => T,
  ) {
    this.cell = new Cell(empty());
    this.queued = this.cell.get();
  }

  load(): Promise<T> {
    if (this.loaded) return Promise.resolve(this.cell.get());
    this.loading ??= this.read().finally(() => {
      this.loading = null;
    });
    return this.loading;
  }

  /**
   * Makes the value current and tells every listener at once; the writes follow after the next
   * frame (or 100 ms, for a window that draws none), so a view changed by the save is painted
   * before a large deck is written, and saves made meanwhile are written once, the last one.
   */
  async save(value: T): Promise<void> {
    const pending = this.loading;
    this.loaded = true;
    this.version += 1;
    this.cell.publish(value);
    this.queued = value;
    this.flushing ??= after_paint().then(() => {
      this.flushing = null;
      return this.flush(pending);
    });
    await this.flushing;
  }

  private async flush(pending: Promise<T> | null): Promise<void> {
    const value = this.queued;
    const store = settings_store();
    try {
      window.localStorage.setItem(this.mirror, JSON.stringify(value));
    } catch {
      if (store) {
        try {
          window.localStorage.removeItem(this.mirror);
        } catch {
          // nothing more can be done about the mirror
        }
      }
    }
    if (!store) return;
    if (pending) await pending;
    if (this.file_failed) return;
    this.writing = this.writing.then(async () => {
      try {
        await store.set(this.key, value);
        await store.save();
        save_health.succeeded(this.key);
      } catch (error) {
        // The value stays as saved in this window and in the mirror; told and tried again.
        save_health.failed(this.key, error, () => void this.save(this.cell.get()));
      }
    });
    await this.writing;
  }

  private async read(): Promise<T> {
    const version = this.version;
    let value = this.empty();
    const text = read_text(this.mirror);
    const store = settings_store();
    if (text) {
      value = this.parse(text);
    } else if (store) {
      try {
        const raw = await store.get(this.key);
        if (raw !== undefined) value = this.parse(JSON.stringify(raw));
      } catch {
        this.file_failed = true;
      }
    }
    // A save made while this read ran is newer than what was read.
    if (version === this.version) this.cell.publish(value);
    this.loaded = true;
    return this.cell.get();
  }
}

const deck = new MirrorFirstStore<StudyCard[]>(DECK_KEY, DECK_MIRROR_KEY, parse_deck_text, () => []);
const albums = new MirrorFirstStore<StudyAlbums>(ALBUMS_KEY, ALBUMS_MIRROR_KEY, parse_albums_text, default_albums);

export const load_deck = (): Promise<StudyCard[]> => deck.load();
export const save_deck = (cards: StudyCard[]): Promise<void> => deck.save(cards);
export const deck_snapshot = (): StudyCard[] => deck.cell.get();
export const subscribe_deck = (listener: (cards: StudyCard[]) => void): (() => void) => deck.cell.subscribe(listener);

export const load_albums = (): Promise<StudyAlbums> => albums.load();
export const save_albums = (value: StudyAlbums): Promise<void> => albums.save(value);
export const albums_snapshot = (): StudyAlbums => albums.cell.get();
export const subscribe_albums = (listener: (value: StudyAlbums) => void): (() => void) => albums.cell.subscribe(listener);

/** Merges cards into the learner's deck; saves only when any was new. */
export async function add_cards_to_deck(cards: readonly StudyCard[]): Promise<number> {
  const current = await load_deck();
  const { cards: next, added } = merge_cards(current, cards);
  if (added > 0) await save_deck(next);
  return added;
}

/** Cards made from a course deleted for good stay in the deck, their link to it cleared. */
export async function unlink_cards_of(document_id: string): Promise<void> {
  if (document_id === '') return;
  const current = await load_deck();
  if (!current.some((c) => c.origin.documentId === document_id)) return;
  await save_deck(current.map((c) => (c.origin.documentId === document_id ? { ...c, origin: { documentId: '', documentTitle: '' } } : c)));
}

export const use_deck = (): StudyCard[] => use_cell(deck.cell, load_deck);
export const use_albums = (): StudyAlbums => use_cell(albums.cell, load_albums);
