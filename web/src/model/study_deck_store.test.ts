import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_host, remove_host } from '../generation/fake_host';

type Module = typeof import('./study_deck_store');

async function fresh(): Promise<Module> {
  vi.resetModules();
  return import('./study_deck_store');
}

const stored = (id: string, fields: Record<string, unknown> = {}) => ({
  id,
  front: `front ${id}`,
  back: `back ${id}`,
  origin: { documentId: '', documentTitle: 'Study cards' },
  streak: 0,
  lastSeen: 0,
  dueAt: 0,
  misses: 0,
  source: 'manual',
  ...fields,
});

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  remove_host();
  vi.restoreAllMocks();
});

describe('loading', () => {
  it('inside the shell reads the mirror first and leaves the settings file unread', async () => {
    const host = install_host({ studyDeck: [stored('file')] });
    window.localStorage.setItem('quillmoor-study-deck', JSON.stringify([stored('mirror')]));
    const m = await fresh();
    expect((await m.load_deck()).map((c) => c.id)).toEqual(['mirror']);
    expect(host.sent('plugin:store|get')).toEqual([]);
  });

  it('inside the shell with an empty mirror reads the settings file', async () => {
    install_host({ studyDeck: [stored('file', { album: 'Sea' }), { front: '' }], studyAlbums: { albums: ['Sea'], deckAlbum: { Sea: 'Sea' } } });
    const m = await fresh();
    const deck = await m.load_deck();
    expect(deck.map((c) => [c.id, c.deck])).toEqual([['file', 'Sea']]);
    expect(await m.load_albums()).toEqual({ albums: ['Sea'], deckAlbum: { Sea: 'Sea' } });
  });

  it('shares one pending load and tells every listener', async () => {
    install_host({ studyDeck: [stored('a')] });
    const m = await fresh();
    const heard: string[][] = [];
    m.subscribe_deck((cards) => heard.push(cards.map((c) => c.id)));
    const [one, two] = await Promise.all([m.load_deck(), m.load_deck()]);
    expect(one).toBe(two);
    expect(heard).toEqual([['a']]);
  });

  it.each([
    ['nothing stored', null, []],
    ['text that is not JSON', '[{', []],
    ['not an array', '{"id":"a"}', []],
  ])('outside the shell, %s loads an empty deck', async (_, text, expected) => {
    if (text !== null) window.localStorage.setItem('quillmoor-study-deck', text);
    const m = await fresh();
    expect(await m.load_deck()).toEqual(expected);
  });
});

describe('saving', () => {
  it('tells listeners before writing, then writes the mirror and the settings file', async () => {
    const host = install_host({});
    const m = await fresh();
    await m.load_deck();
    const seen: unknown[] = [];
    m.subscribe_deck(() => seen.push(window.localStorage.getItem('quillmoor-study-deck')));
    const card = stored('n');
    await m.save_deck([card as never]);
    expect(seen).toEqual([null]);
    expect(JSON.parse(window.localStorage.getItem('quillmoor-study-deck')!)).toEqual([card]);
    expect(host.file.studyDeck).toEqual([card]);
    expect(m.deck_snapshot()).toEqual([card]);
  });

  it('add_cards_to_deck saves only when a card was new', async () => {
    const host = install_host({ studyDeck: [stored('a', { front: 'Tide', back: 'Sea level' })] });
    const m = await fresh();
    expect(await m.add_cards_to_deck([stored('b', { front: ' tide', back: 'sea  LEVEL' }) as never])).toBe(0);
    expect(host.sent('plugin:store|set')).toEqual([]);
    expect(await m.add_cards_to_deck([stored('c', { front: 'Neap', back: 'Small' }) as never])).toBe(1);
    expect((host.file.studyDeck as Array<{ id: string }>).map((c) => c.id)).toEqual(['a', 'c']);
  });

  it('after a failed read of the settings file, saves stay in memory and the mirror', async () => {
    const host = install_host({ studyDeck: [stored('old')], studyAlbums: { albums: ['Sea'], deckAlbum: {} } });
    host.fail.add('plugin:store|get');
    const m = await fresh();
    expect(await m.load_deck()).toEqual([]);
    expect(await m.load_albums()).toEqual({ albums: [], deckAlbum: {} });
    await m.save_deck([stored('new') as never]);
    await m.save_albums({ albums: ['Sky'], deckAlbum: {} });
    expect(host.sent('plugin:store|set')).toEqual([]);
    expect(host.file.studyDeck).toEqual([stored('old')]);
    expect(m.deck_snapshot().map((c) => c.id)).toEqual(['new']);
    expect(JSON.parse(window.localStorage.getItem('quillmoor-study-deck')!)[0].id).toBe('new');
  });

  it('inside the shell a mirror that cannot be written is removed, so the next start reads the file', async () => {
    const host = install_host({});
    window.localStorage.setItem('quillmoor-study-deck', JSON.stringify([stored('old')]));
    let m = await fresh();
    await m.load_deck();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    await m.save_deck([stored('old') as never, stored('newer') as never]);
    expect(window.localStorage.getItem('quillmoor-study-deck')).toBeNull();
    expect((host.file.studyDeck as Array<{ id: string }>).map((c) => c.id)).toEqual(['old', 'newer']);
    vi.restoreAllMocks();
    m = await fresh();
    expect((await m.load_deck()).map((c) => c.id)).toEqual(['old', 'newer']);
  });

  it('outside the shell the mirror is the only copy and stays when a write fails', async () => {
    window.localStorage.setItem('quillmoor-study-albums', JSON.stringify({ albums: ['Sea'], deckAlbum: {} }));
    const m = await fresh();
    await m.load_albums();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    await m.save_albums({ albums: ['Sea', 'Sky'], deckAlbum: {} });
    expect(m.albums_snapshot().albums).toEqual(['Sea', 'Sky']);
    expect(JSON.parse(window.localStorage.getItem('quillmoor-study-albums')!).albums).toEqual(['Sea']);
  });
});
