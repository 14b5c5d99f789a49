import { describe, expect, it } from 'vitest';
import type { Course, GeneralChat } from '../model/workspace';
import {
  delete_subject,
  library_item_context,
  library_item_key,
  library_item_title,
  library_item_type,
  menu_target_of,
  open_target_of,
  resolve_album_item,
  type StoredRef,
} from './library_items';

const course = (id: string, topic: string, numbers: number[]): Course => ({
  id,
  topic,
  modules: numbers.map((n) => ({ number: n, title: `Part ${n}`, messages: [] })),
  plan: null,
  expanded: true,
  presetStyle: 'hands_on',
  presetDepth: 'from_scratch',
  updatedAt: 0,
});
const chat: GeneralChat = { id: 'g1', title: 'Tea', updatedAt: 0, messages: [] };
const library = { courses: [course('c1', 'Tides', [2, 3]), course('c2', 'Bread', [])], generalChats: [chat] };

describe('how a library item reads', () => {
  it.each<[string, StoredRef, string, string, string, string]>([
    ['a course', { kind: 'course', courseId: 'c1' }, 'Tides', 'Topic', 'Topic', 'course:c1'],
    ['a gone course', { kind: 'course', courseId: 'x' }, 'Missing topic', 'Topic', 'Topic', 'course:x'],
    ['a module', { kind: 'module', courseId: 'c1', moduleNumber: 3 }, 'Module 3: Part 3', 'Module', 'Tides', 'module:c1:3'],
    ['an unwritten module', { kind: 'module', courseId: 'c1', moduleNumber: 9 }, 'Missing module', 'Module', 'Tides', 'module:c1:9'],
    ['a module of a gone course', { kind: 'module', courseId: 'x', moduleNumber: 1 }, 'Missing module', 'Module', 'Module', 'module:x:1'],
    ['a chat', { kind: 'chat', chatId: 'g1' }, 'Tea', 'Chat', 'Conversation', 'chat:g1'],
    ['a gone chat', { kind: 'chat', chatId: 'g9' }, 'Missing chat', 'Chat', 'Conversation', 'chat:g9'],
  ])('%s', (_name, ref, title, type, context, key) => {
    expect(library_item_title(ref, library)).toBe(title);
    expect(library_item_type(ref)).toBe(type);
    expect(library_item_context(ref, library)).toBe(context);
    expect(library_item_key(ref)).toBe(key);
  });
});

describe('where a library item leads', () => {
  it.each<[string, StoredRef, unknown]>([
    ['a course opens its first stored module', { kind: 'course', courseId: 'c1' }, { kind: 'module', courseId: 'c1', moduleNumber: 2 }],
    ['a course without modules opens module 1', { kind: 'course', courseId: 'c2' }, { kind: 'module', courseId: 'c2', moduleNumber: 1 }],
    ['a module opens itself', { kind: 'module', courseId: 'c1', moduleNumber: 3 }, { kind: 'module', courseId: 'c1', moduleNumber: 3 }],
    ['a chat opens itself', { kind: 'chat', chatId: 'g1' }, { kind: 'chat', chatId: 'g1' }],
    ['a module without a number leads nowhere', { kind: 'module', courseId: 'c1', moduleNumber: '3' }, null],
    ['a chat without an id leads nowhere', { kind: 'chat' }, null],
    ['an unknown kind leads nowhere', { kind: 'album', courseId: 'c1' }, null],
  ])('%s', (_name, ref, target) => {
    expect(open_target_of(ref, library.courses)).toEqual(target);
  });

  it('gives the menu only references with the fields of their kind, and only those fields', () => {
    expect(menu_target_of({ kind: 'module', courseId: 'c1', moduleNumber: 2, chatId: 'g1' })).toEqual({ kind: 'module', courseId: 'c1', moduleNumber: 2 });
    expect(menu_target_of({ kind: 'course', courseId: '' })).toBeNull();
    expect(menu_target_of({ kind: 'module', courseId: 'c1' })).toBeNull();
  });
});

describe('what the delete confirmation names', () => {
  it.each<[string, StoredRef, string]>([
    ['a course by its topic', { kind: 'course', courseId: 'c1' }, 'Tides'],
    ['a gone course', { kind: 'course', courseId: 'x' }, 'this topic'],
    ['a module with its course', { kind: 'module', courseId: 'c1', moduleNumber: 2 }, 'Module 2: Part 2 in Tides'],
    ['a gone module', { kind: 'module', courseId: 'c1', moduleNumber: 9 }, 'this module'],
    ['a chat by its title', { kind: 'chat', chatId: 'g1' }, 'Tea'],
    ['a gone chat', { kind: 'chat', chatId: 'x' }, 'this chat'],
  ])('%s', (_name, ref, expected) => {
    expect(delete_subject(ref, library)).toBe(expected);
  });
});

describe('what the album item viewer shows', () => {
  it.each<[string, StoredRef, number | null, string, number | null]>([
    ['a chat shows its conversation', { kind: 'chat', chatId: 'g1' }, null, 'general', null],
    ['a gone chat is missing', { kind: 'chat', chatId: 'x' }, null, 'missing', null],
    ['a course opens on its first stored module', { kind: 'course', courseId: 'c1' }, null, 'curriculum', 2],
    ['a course the viewer moved on follows the viewer', { kind: 'course', courseId: 'c1' }, 3, 'curriculum', 3],
    ['a module shows its own number', { kind: 'module', courseId: 'c1', moduleNumber: 3 }, null, 'curriculum', 3],
    // A course still being planned has nothing stored yet: module 1 is the one about to be written.
    ['a course without modules opens on module 1', { kind: 'course', courseId: 'c2' }, null, 'curriculum', 1],
    ['a module that is gone is missing', { kind: 'module', courseId: 'c1', moduleNumber: 7 }, null, 'missing', null],
    ['a gone course is missing', { kind: 'course', courseId: 'x' }, null, 'missing', null],
  ])('%s', (_name, ref, viewer_module, view, n) => {
    const shown = resolve_album_item(ref, library.courses, library.generalChats, viewer_module);
    expect([shown.view, shown.moduleNumber]).toEqual([view, n]);
  });
});
