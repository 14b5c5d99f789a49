import { describe, expect, it } from 'vitest';
import type { Course, GeneralChat } from '../model/workspace';
import { count_occurrences, make_excerpt, score_hit, search_library } from './search';

const lesson = (content: string) => [{ id: 'u', role: 'user' as const, content: 'ignored question about bread' }, { id: 'a', role: 'assistant' as const, content }];
const course = (id: string, topic: string, modules: Array<[string, string]>): Course =>
  ({
    id,
    topic,
    modules: modules.map(([title, text], i) => ({ number: i + 1, title, messages: lesson(text) })),
    plan: null,
    expanded: false,
    presetStyle: '',
    presetDepth: '',
    updatedAt: 0,
  }) as Course;
const chat = (id: string, title: string, text: string): GeneralChat => ({ id, title, updatedAt: 0, messages: [{ id: 'm', role: 'user', content: text }] });

describe('search scoring and excerpts', () => {
  it('shows the text as the learner reads it: no Markdown marks, no study block', () => {
    const text = 'The **moon** pulls the near ocean.\n\n```study\n{"terms":[{"term":"Moon tide","definition":"x"}],"quiz":[]}\n```';
    const hits = search_library('moon', [course('c', 'Tides', [['Pull', text]])], []);
    expect(hits.map((h) => h.excerpt)).toEqual(['The moon pulls the near ocean.']);
    expect(hits[0].excerpt.slice(...hits[0].range)).toBe('moon');
  });

  it.each<[string, string, number]>([
    ['aaaa', 'aa', 2],
    ['a tide, a Tide, a tide', 'tide', 2],
    ['', 'x', 0],
    ['abc', '', 0],
  ])('count_occurrences(%j, %j) is %i', (text, needle, count) => expect(count_occurrences(text, needle)).toBe(count));

  it('counting stops at its limit', () => expect(count_occurrences('tide '.repeat(35), 'tide', 20)).toBe(20));

  it.each<[boolean, number, number]>([
    [true, 0, 1000],
    [true, 2, 1002],
    [false, 35, 20],
  ])('score_hit(%s, %i) is %i', (title, count, score) => expect(score_hit(title, count)).toBe(score));

  it('a match at character 10 of a long text starts the excerpt at the beginning and cuts the end', () => {
    const text = `0123456789match${'x'.repeat(300)}`;
    const { excerpt, range } = make_excerpt(text, 10, 5);
    expect(excerpt.startsWith('0123456789match')).toBe(true);
    expect(excerpt.endsWith('…')).toBe(true);
    expect(excerpt.slice(...range)).toBe('match');
  });

  it('a match deep in the text is cut on both sides, and white space runs collapse', () => {
    const text = `${'y'.repeat(100)}  \n\n match${'x'.repeat(300)}`;
    const { excerpt, range } = make_excerpt(text, 101, 5);
    expect(excerpt.startsWith('…')).toBe(true);
    expect(excerpt.slice(...range)).toBe('match');
    expect(excerpt).toHaveLength(1 + 60 + 5 + 110 + 1);
  });
});

describe('search_library', () => {
  const courses = [
    course('c1', 'Tides', [
      ['Moon pull', 'The Moon pulls the sea. '.repeat(3)],
      ['Tide tables', `Read the ${'long '.repeat(60)}table.`],
      ['Spring tides', 'A tide is high. Another tide is low.'],
    ]),
  ];
  const chats = [chat('h1', '', `${'tide '.repeat(35)}`), chat('h2', 'Bread', 'İstanbul bread and a tide')];

  it('a one-letter query finds nothing', () => expect(search_library('t', courses, chats)).toEqual([]));

  it('ranks title matches first, caps counts and breaks ties by title', () => {
    const hits = search_library(' TIDE ', courses, chats);
    expect(hits.map((h) => [h.title, h.score])).toEqual([
      ['Module 3: Spring tides', 1002],
      ['Module 2: Tide tables', 1000],
      ['Chat', 20],
      ['Bread', 1],
    ]);
    const title_only = hits[1]!;
    expect(title_only.range).toEqual([0, 0]);
    expect(title_only.excerpt.length).toBeLessThanOrEqual(160);
    expect(title_only.excerpt.startsWith('Read the long')).toBe(true);
    expect(hits[0]).toMatchObject({ kind: 'module', courseId: 'c1', moduleNumber: 3, context: 'Tides' });
    expect(hits[2]).toMatchObject({ kind: 'chat', chatId: 'h1', context: 'Chat' });
  });

  it('only assistant messages of a module are searched', () => {
    expect(search_library('question about', courses, [])).toEqual([]);
  });

  it('the excerpt range stays on the match after a character that grows when lower-cased', () => {
    const [hit] = search_library('bread and', [], chats);
    expect(hit!.excerpt.slice(...hit!.range)).toBe('bread and');
  });

  it('hits of equal score sort by title in locale order', () => {
    const tied = ['zeta', 'Émile', 'apple', 'Beta', 'émile'].map((title, i) => chat(`t${i}`, title, 'one ebb here'));
    expect(search_library('ebb', [], tied).map((h) => h.title)).toEqual(
      ['zeta', 'Émile', 'apple', 'Beta', 'émile'].sort((a, b) => a.localeCompare(b)),
    );
  });

  it('keeps at most the limit', () => {
    expect(search_library('tide', courses, chats, 2)).toHaveLength(2);
  });
});
