import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_host, remove_host, type FakeHost } from '../generation/fake_host';

type Module = typeof import('./study_store');
let m: Module;

const DAY = 86_400_000;
const NOW = 1_700_000_000_000;

async function fresh(): Promise<Module> {
  vi.resetModules();
  return import('./study_store');
}

beforeEach(() => {
  window.localStorage.clear();
});

afterEach(remove_host);

const note = (id: string, fields: Record<string, unknown> = {}) => ({
  id,
  courseId: 'c1',
  moduleNumber: 1,
  quote: 'the mitochondria',
  occurrence: 0,
  note: '',
  colour: 'yellow',
  createdAt: 5,
  ...fields,
});

describe('normalise_annotations', () => {
  it('drops entries without course, whole module number or quote and repairs the rest', async () => {
    m = await fresh();
    const long = 'x'.repeat(700);
    expect(
      m.normalise_annotations([
        { courseId: 'c1', moduleNumber: 2, quote: ' cells ', occurrence: -1, colour: 'purple' },
        { courseId: 'c1', moduleNumber: '2', quote: 'text module' },
        { moduleNumber: 2, quote: 'no course' },
        { courseId: 'c1', moduleNumber: 2, quote: '   ' },
        'not an object',
        { id: '', courseId: 'c1', moduleNumber: 2, quote: long, occurrence: 3, note: 'n', colour: 'pink', createdAt: 9 },
        { id: 'kept', courseId: 'c2', moduleNumber: 1, quote: 'q', note: 4, createdAt: '9' },
      ]),
    ).toEqual([
      { id: 'c1-2-0', courseId: 'c1', moduleNumber: 2, quote: ' cells ', occurrence: 0, note: '', colour: 'yellow', createdAt: 0 },
      { id: 'c1-2-1', courseId: 'c1', moduleNumber: 2, quote: long.slice(0, 600), occurrence: 3, note: 'n', colour: 'pink', createdAt: 9 },
      { id: 'kept', courseId: 'c2', moduleNumber: 1, quote: 'q', occurrence: 0, note: '', colour: 'yellow', createdAt: 0 },
    ]);
    expect(m.normalise_annotations({ 0: note('a') })).toEqual([]);
  });
});

describe('outside the desktop shell', () => {
  it.each<[string, string | null]>([
    ['nothing stored', null],
    ['text that is not JSON', '{"annotations": ['],
    ['JSON that is not a record', '[1,2]'],
  ])('%s loads an empty store', async (_name, text) => {
    if (text !== null) window.localStorage.setItem('quillmoor-study', text);
    m = await fresh();
    expect(await m.load_study_store()).toEqual({ annotations: [], review: [] });
  });

  it('reads and writes the mirror alone', async () => {
    window.localStorage.setItem(
      'quillmoor-study',
      JSON.stringify({ annotations: [note('a')], review: [{ courseId: 'c1', moduleNumber: '3', questionIndex: 0, streak: -1 }] }),
    );
    m = await fresh();
    const loaded = await m.load_study_store();
    expect(loaded.review[0]).toMatchObject({ moduleNumber: 3, streak: 0 });
    await m.record_review_answer({ courseId: 'c1', moduleNumber: 1, questionIndex: 2, correct: true, now: NOW });
    const mirror = JSON.parse(window.localStorage.getItem('quillmoor-study')!);
    expect(Object.keys(mirror)).toEqual(['annotations', 'review']);
    expect(mirror.review.map((r: { questionIndex: number }) => r.questionIndex)).toEqual([0, 2]);
  });
});

describe('inside the desktop shell', () => {
  let host: FakeHost;

  it('reads the two settings keys, not the mirror', async () => {
    window.localStorage.setItem('quillmoor-study', JSON.stringify({ annotations: [note('mirror')], review: [] }));
    host = install_host({ annotations: [note('file')], reviewRecords: [{ courseId: 'c1', moduleNumber: 1, questionIndex: 0 }] });
    m = await fresh();
    const [a, b] = await Promise.all([m.load_study_store(), m.load_study_store()]);
    expect(a).toBe(b);
    expect(a.annotations.map((x) => x.id)).toEqual(['file']);
    expect(a.review).toHaveLength(1);
    expect(host.sent('plugin:store|get').map((x) => x?.key)).toEqual(['annotations', 'reviewRecords']);
  });

  it('an answered record moves to the end of the stored list', async () => {
    const stored = [0, 1, 2].map((q) => ({ courseId: 'c1', moduleNumber: 1, questionIndex: q, streak: 1, misses: 0, lastSeen: 1, dueAt: 2 }));
    host = install_host({ reviewRecords: stored });
    m = await fresh();
    await m.record_review_answer({ courseId: 'c1', moduleNumber: 1, questionIndex: 0, correct: false, now: NOW });
    const saved = host.file.reviewRecords as Array<Record<string, number>>;
    expect(saved.map((r) => r.questionIndex)).toEqual([1, 2, 0]);
    expect(saved[2]).toMatchObject({ streak: 0, misses: 1, lastSeen: NOW, dueAt: NOW + DAY });
    expect(JSON.parse(window.localStorage.getItem('quillmoor-study')!).review).toEqual(saved);
  });

  it('five answers recorded at once before the load ends all persist, in order', async () => {
    host = install_host({ annotations: [note('a')] });
    m = await fresh();
    await Promise.all(
      [0, 1, 2, 3, 4].map((q) => m.record_review_answer({ courseId: 'c1', moduleNumber: 2, questionIndex: q, correct: q !== 3, now: NOW })),
    );
    const saved = host.file.reviewRecords as Array<Record<string, number>>;
    expect(saved.map((r) => [r.questionIndex, r.streak])).toEqual([[0, 1], [1, 1], [2, 1], [3, 0], [4, 1]]);
    expect((host.file.annotations as unknown[]).length).toBe(1);
    expect(m.study_store_snapshot().review).toHaveLength(5);
  });

  it('annotation operations started together all persist', async () => {
    host = install_host({ annotations: [note('a'), note('b')] });
    m = await fresh();
    await Promise.all([
      m.add_annotation(note('c', { colour: 'blue' }) as never),
      m.update_annotation('a', { note: 'remember this', colour: 'green' }),
      m.remove_annotation('b'),
      m.update_annotation('missing', { note: 'x' }),
      m.add_annotation(note('d') as never),
    ]);
    const saved = host.file.annotations as Array<Record<string, string>>;
    expect(saved.map((a) => [a.id, a.note, a.colour])).toEqual([
      ['a', 'remember this', 'green'],
      ['c', '', 'blue'],
      ['d', '', 'yellow'],
    ]);
  });

  it('after a failed read, saves change this window but never write the stored lists', async () => {
    const stored = { annotations: [note('kept')], reviewRecords: [{ courseId: 'c9', moduleNumber: 1, questionIndex: 0 }] };
    host = install_host(stored);
    host.fail.add('plugin:store|get');
    m = await fresh();
    expect(await m.load_study_store()).toEqual({ annotations: [], review: [] });
    await m.record_review_answer({ courseId: 'c1', moduleNumber: 1, questionIndex: 0, correct: true, now: NOW });
    await m.add_annotation(note('new') as never);
    expect(m.study_store_snapshot().review).toHaveLength(1);
    expect(host.sent('plugin:store|set')).toEqual([]);
    expect(host.sent('plugin:store|save')).toEqual([]);
    expect(host.file).toEqual(stored);
  });

  it('listeners hear a save at once, before anything is written', async () => {
    host = install_host({});
    m = await fresh();
    await m.load_study_store();
    const heard: Array<[number, number]> = [];
    const off = m.subscribe_study_store((value) => heard.push([value.review.length, host.sent('plugin:store|set').length]));
    const saving = m.save_study_store({ annotations: [], review: [{ courseId: 'c1', moduleNumber: 1, questionIndex: 0, streak: 0, misses: 0, lastSeen: 0, dueAt: 0 }] });
    expect(heard).toEqual([[1, 0]]);
    await saving;
    off();
    await m.save_study_store({ annotations: [], review: [] });
    expect(heard).toHaveLength(1);
  });
});
