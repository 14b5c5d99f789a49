import { describe, expect, it } from 'vitest';
import {
  add_to_album,
  create_album,
  delete_album,
  delete_permanently,
  move_to_album,
  remove_from_album,
  restore_from_recycle_bin,
  send_to_recycle_bin,
  toggle_favorite,
  type MoveRequest,
} from './library_ops';
import { default_workspace, type Course, type GeneralChat, type LearningWorkspace, type LibraryRef } from './workspace';

const course = (id: string, numbers: number[], fields: Partial<Course> = {}): Course => ({
  id,
  topic: id.toUpperCase(),
  modules: numbers.map((n) => ({ number: n, title: `Part ${n}`, messages: [] })),
  plan: null,
  expanded: false,
  presetStyle: 'hands_on',
  presetDepth: 'from_scratch',
  updatedAt: 0,
  ...fields,
});
const chat = (id: string): GeneralChat => ({ id, title: `Chat ${id}`, updatedAt: 0, messages: [] });

const ws = (fields: Partial<LearningWorkspace>): LearningWorkspace => ({ ...default_workspace(), ...fields });
const C = (courseId: string): LibraryRef => ({ kind: 'course', courseId });
const M = (courseId: string, moduleNumber: number): LibraryRef => ({ kind: 'module', courseId, moduleNumber });
const G = (chatId: string): LibraryRef => ({ kind: 'chat', chatId });

let ids = 0;
const stamp = () => ({ now: 1000, id: `t${++ids}` });
const bin = (w: LearningWorkspace, ...refs: LibraryRef[]) => refs.reduce((acc, r) => send_to_recycle_bin(acc, r, stamp()), w);
const restore_first = (w: LearningWorkspace) => restore_from_recycle_bin(w, w.trash[0].id, 2000);
const active = (w: LearningWorkspace) => [w.activeCourseId, w.currentModule, w.viewMode];

describe('sending to the recycle bin', () => {
  const three = ws({ courses: [course('a', [1, 2]), course('b', [3]), course('c', [])], activeCourseId: 'b', currentModule: 3 });
  it.each<[string, LearningWorkspace, LibraryRef, (string | number | null)[]]>([
    ['the active course: the one now at its place takes over', three, C('b'), ['c', 1, 'curriculum']],
    ['the active last course: the last one takes over', { ...three, activeCourseId: 'c' }, C('c'), ['b', 3, 'curriculum']],
    ['another course: nothing else moves', three, C('a'), ['b', 3, 'curriculum']],
    // No course left: no active course and the new-topic view.
    ['the only course', ws({ courses: [course('a', [1])], activeCourseId: 'a' }), C('a'), [null, 1, 'new-topic']],
    [
      'the current module: the one at its place becomes current',
      ws({ courses: [course('a', [1, 2, 3])], activeCourseId: 'a', currentModule: 2 }),
      M('a', 2),
      ['a', 3, 'curriculum'],
    ],
    [
      'the current last module: the last one becomes current',
      ws({ courses: [course('a', [1, 2, 3])], activeCourseId: 'a', currentModule: 3 }),
      M('a', 3),
      ['a', 2, 'curriculum'],
    ],
    ['the only module', ws({ courses: [course('a', [4])], activeCourseId: 'a', currentModule: 4 }), M('a', 4), ['a', 4, 'new-topic']],
  ])('%s', (_name, before, ref, expected) => {
    const after = bin(before, ref);
    expect(active(after)).toEqual(expected);
    expect(after.trash).toHaveLength(1);
  });

  it('records where each kind came from, newest first', () => {
    const before = ws({ courses: [course('a', [1, 2])], generalChats: [chat('x'), chat('y')], activeGeneralChatId: 'y' });
    const after = bin(before, M('a', 2), G('y'), C('a'));
    expect(after.trash.map((e) => [e.kind, e.label, e.restoreIndex, e.parentCourseId, e.parentTopic])).toEqual([
      ['course', 'A', 0, undefined, undefined],
      ['chat', 'Chat y', 1, undefined, undefined],
      ['module', 'Module 2: Part 2', 1, 'a', 'A'],
    ]);
    expect(after.activeGeneralChatId).toBe('x');
    expect(after.courses).toEqual([]);
  });

  it.each<[string, LibraryRef]>([
    ['a course that is gone', C('zz')],
    ['a module that is gone', M('a', 9)],
    ['a chat that is gone', G('zz')],
  ])('does nothing for %s', (_name, ref) => {
    const before = ws({ courses: [course('a', [1])] });
    expect(send_to_recycle_bin(before, ref, stamp())).toBe(before);
  });
});

describe('restoring from the recycle bin', () => {
  it('puts a course back at its old place, or at the end of a shorter list', () => {
    const before = ws({ courses: [course('a', []), course('b', []), course('c', [2])] });
    const binned = bin(before, C('b'));
    expect(restore_first(binned).courses.map((c) => c.id)).toEqual(['a', 'b', 'c']);
    const shorter = bin(before, C('c'), C('a'), C('b'));
    // Restoring "c" first (index 2) into an empty list puts it at 0.
    const back = restore_from_recycle_bin(shorter, shorter.trash[2].id);
    expect(back.courses.map((c) => c.id)).toEqual(['c']);
    expect(active(back)).toEqual(['c', 2, 'curriculum']);
  });

  it('normalises the presets of a restored course', () => {
    const binned = bin(ws({ courses: [course('a', [1], { presetStyle: 'no-such-style', presetDepth: 'deep-ish' })] }), C('a'));
    const back = restore_first(binned).courses[0];
    expect([back.presetStyle, back.presetDepth]).toEqual(['hands_on', 'from_scratch']);
  });

  it('gives a module of a deleted course a new course named after the old topic, then the course back under a fresh id', () => {
    const binned = bin(ws({ courses: [course('x', []), course('a', [1, 2], { topic: 'Tides' })] }), M('a', 2), C('a'));
    const module_back = restore_from_recycle_bin(binned, binned.trash[1].id);
    const made = module_back.courses.find((c) => c.id === 'a')!;
    expect([made.topic, made.modules.map((m) => m.number), made.plan, made.expanded]).toEqual(['Tides', [2], null, true]);
    expect(active(module_back)).toEqual(['a', 2, 'curriculum']);

    const both_back = restore_first(module_back);
    const course_ids = both_back.courses.map((c) => c.id);
    expect(new Set(course_ids).size).toBe(course_ids.length);
    expect(both_back.courses.filter((c) => c.topic === 'Tides').map((c) => c.modules.map((m) => m.number)).sort()).toEqual([[1], [2]]);
    expect(both_back.trash).toEqual([]);
  });

  it('calls a recreated course "Restored topic" when the old topic is unknown', () => {
    const binned = bin(ws({ courses: [course('a', [1], { topic: '' })] }), M('a', 1));
    const orphaned = { ...binned, courses: [] };
    expect(restore_first(orphaned).courses[0].topic).toBe('Restored topic');
  });

  it('sends a rewritten module of the same number to the bin before putting the old one back', () => {
    const binned = bin(ws({ courses: [course('a', [1, 2])] }), M('a', 2));
    const rewritten = { ...binned, courses: [course('a', [1, 2], { modules: [{ number: 1, title: 'Part 1', messages: [] }, { number: 2, title: 'New', messages: [] }] })] };
    const back = restore_from_recycle_bin(rewritten, rewritten.trash[0].id);
    expect(back.courses[0].modules.map((m) => `${m.number} ${m.title}`)).toEqual(['1 Part 1', '2 Part 2']);
    expect(back.trash.map((e) => e.label)).toEqual(['Module 2: New']);
    expect(back.courses[0].expanded).toBe(true);
  });

  it('puts a chat back at its place and makes it active', () => {
    const binned = bin(ws({ generalChats: [chat('x'), chat('y'), chat('z')] }), G('y'));
    const back = restore_first(binned);
    expect([back.generalChats.map((c) => c.id), back.activeGeneralChatId, back.viewMode]).toEqual([['x', 'y', 'z'], 'y', 'general']);
  });

  it('deletes an entry permanently without restoring it, and ignores an unknown entry', () => {
    const binned = bin(ws({ generalChats: [chat('x')] }), G('x'));
    const gone = delete_permanently(binned, binned.trash[0].id);
    expect([gone.trash, gone.generalChats]).toEqual([[], []]);
    expect(delete_permanently(gone, 'nope')).toBe(gone);
    expect(restore_from_recycle_bin(gone, 'nope')).toBe(gone);
  });
});

describe('favourites and albums', () => {
  const base = ws({
    courses: [course('a', [1])],
    favorites: [G('x')],
    playlists: [
      { id: 'p1', name: 'One', coverDataUrl: '', items: [C('a'), G('x')] },
      { id: 'p2', name: 'Two', coverDataUrl: '', items: [C('a')] },
    ],
    activePlaylistId: 'p1',
  });

  it('toggling a favourite twice leaves the list as it was', () => {
    const once = toggle_favorite(base, { kind: 'module', courseId: 'a', moduleNumber: 1, chatId: 'stray' } as LibraryRef);
    expect(once.favorites).toEqual([G('x'), M('a', 1)]);
    expect(toggle_favorite(once, M('a', 1)).favorites).toEqual(base.favorites);
  });

  it.each<[string, (w: LearningWorkspace) => LearningWorkspace, Record<string, LibraryRef[]>]>([
    ['adding an item the album holds changes nothing', (w) => add_to_album(w, 'p1', C('a')), { p1: [C('a'), G('x')], p2: [C('a')] }],
    ['adding appends', (w) => add_to_album(w, 'p2', G('x')), { p1: [C('a'), G('x')], p2: [C('a'), G('x')] }],
    // "Delete" in an album: gone from that album only.
    ['removing from one album keeps it in the others', (w) => remove_from_album(w, 'p1', C('a')), { p1: [G('x')], p2: [C('a')] }],
  ])('%s', (_name, change, expected) => {
    const after = change(base);
    expect(Object.fromEntries(after.playlists.map((a) => [a.id, a.items]))).toEqual(expected);
    expect(after.courses).toBe(base.courses);
  });

  const move = (fields: Partial<MoveRequest>): MoveRequest => ({
    target: G('x'),
    fromAlbumId: null,
    fromFavorites: false,
    chosenAlbumId: 'p2',
    removeFromCurrent: false,
    ...fields,
  });
  it.each<[string, MoveRequest, LibraryRef[], LibraryRef[]]>([
    ['from favourites, box unticked: added and kept as a favourite', move({ fromFavorites: true }), [C('a'), G('x')], [G('x')]],
    ['from favourites, box ticked: added and unfavourited', move({ fromFavorites: true, removeFromCurrent: true }), [C('a'), G('x')], []],
    ['from an album, box ticked: leaves the source', move({ fromAlbumId: 'p1', removeFromCurrent: true }), [C('a'), G('x')], [G('x')]],
    ['without a chosen album: nothing', move({ chosenAlbumId: null, removeFromCurrent: true, fromFavorites: true }), [C('a')], [G('x')]],
  ])('a move %s', (_name, request, p2_items, favorites) => {
    const after = move_to_album(base, request);
    expect(after.playlists[1].items).toEqual(p2_items);
    expect(after.favorites).toEqual(favorites);
    if (request.fromAlbumId) expect(after.playlists[0].items).toEqual([C('a')]);
  });

  it('creates an album only with a name that is not blank, holding the waiting item', () => {
    expect(create_album(base, { name: '   ', coverDataUrl: '' }, C('a'))).toBeNull();
    const made = create_album(base, { name: '  Fall unit ', coverDataUrl: 'data:image/jpeg;base64,AA' }, M('a', 1), 'p3')!;
    expect(made.album).toEqual({ id: 'p3', name: 'Fall unit', coverDataUrl: 'data:image/jpeg;base64,AA', items: [M('a', 1)] });
    expect([made.workspace.libraryTab, made.workspace.activePlaylistId, made.workspace.playlists.length]).toEqual(['playlists', 'p3', 3]);
    expect(create_album(base, { name: 'Empty', coverDataUrl: '' }, null)!.album.items).toEqual([]);
  });

  it('deleting an album leaves its items in place and clears the active album only when it was that one', () => {
    const after = delete_album(base, 'p1');
    expect([after.playlists.map((a) => a.id), after.activePlaylistId, after.courses, after.favorites]).toEqual([['p2'], null, base.courses, base.favorites]);
    expect(delete_album(base, 'p2').activePlaylistId).toBe('p1');
  });
});
