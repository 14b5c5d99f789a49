import { afterAll, beforeAll, describe, expect, it } from 'vitest';

// A fixed zone: the calendar days and 23:59 below are local times there. Put back afterwards,
// since a test worker runs other files after this one.
const ZONE = process.env.TZ;
process.env.TZ = 'America/New_York';
afterAll(() => {
  if (ZONE === undefined) delete process.env.TZ;
  else process.env.TZ = ZONE;
});

import {
  accepted_deadlines,
  add_deadline,
  deadline_band,
  deadlines_summary,
  due_at_from_date,
  due_text,
  repoint_deadlines,
  sort_deadlines,
  type Deadline,
} from './deadlines';

const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const item = (id: string, dueAt: number, done = false, documentId: string | null = null): Deadline => ({
  id,
  title: id,
  dueAt,
  documentId,
  course: '',
  done,
  createdAt: 0,
});

// Wednesday 10 December 2025, noon.
let NOON: number;
beforeAll(() => {
  NOON = local(2025, 12, 10, 12);
});

describe('deadlines', () => {
  it('takes the date at 23:59 local time and refuses what is no real date', () => {
    expect(due_at_from_date(' 2025-12-10 ')).toBe(local(2025, 12, 10, 23, 59));
    expect(new Date(due_at_from_date('2025-12-10')!).getTimezoneOffset()).toBe(300);
    for (const bad of ['2025-02-30', '2025-13-01', '25-12-10', '2025-1-10', '2025-12-10x', '']) expect(due_at_from_date(bad)).toBeNull();
  });

  it.each([
    ['due today, at noon', () => local(2025, 12, 10, 23, 59), () => NOON, 'today', 'Today at 11:59 PM'],
    ['due today, a minute after 23:59', () => local(2025, 12, 10, 23, 59), () => local(2025, 12, 11, 0, 0), 'overdue', 'Was due yesterday'],
    ['a minute past, same day', () => local(2025, 12, 10, 11, 59), () => NOON, 'overdue', 'Was due at 11:59 AM'],
    ['tomorrow', () => local(2025, 12, 11, 23, 59), () => NOON, 'tomorrow', 'Tomorrow at 11:59 PM'],
    ['the day after tomorrow', () => local(2025, 12, 12, 23, 59), () => NOON, 'week', 'Friday at 11:59 PM'],
    ['six days on', () => local(2025, 12, 16, 23, 59), () => NOON, 'week', 'Tuesday at 11:59 PM'],
    ['seven days on', () => local(2025, 12, 17, 23, 59), () => NOON, 'week', 'Wed, December 17'],
    ['eight days on', () => local(2025, 12, 18, 23, 59), () => NOON, 'later', 'Thu, December 18'],
    ['five days overdue', () => local(2025, 12, 5, 23, 59), () => NOON, 'overdue', '5 days overdue'],
    ['fourteen days overdue', () => local(2025, 11, 26, 23, 59), () => NOON, 'overdue', 'Overdue since Nov 26'],
  ])('%s', (_name, due, now, band, text) => {
    expect(deadline_band(item('a', due()), now())).toBe(band);
    expect(due_text(due(), now(), 'en-US')).toBe(text);
  });

  it('sorts by band, then by due time, with done last', () => {
    const list = [
      item('later', local(2026, 1, 30, 23, 59)),
      item('done', local(2025, 12, 1), true),
      item('today', local(2025, 12, 10, 23, 59)),
      item('overdue', local(2025, 12, 9, 23, 59)),
      item('week2', local(2025, 12, 15, 23, 59)),
      item('week1', local(2025, 12, 13, 23, 59)),
    ];
    expect(sort_deadlines(list, NOON).map((d) => d.id)).toEqual(['overdue', 'today', 'week1', 'week2', 'later', 'done']);
  });

  it.each([
    ['no deadlines', () => [], ''],
    ['all done', () => [item('a', local(2025, 12, 1), true)], 'Nothing due'],
    [
      'one overdue and two due today',
      () => [item('a', local(2025, 12, 9, 23, 59)), item('b', local(2025, 12, 10, 23, 59)), item('c', local(2025, 12, 10, 23, 59))],
      '1 overdue',
    ],
    ['two today', () => [item('b', local(2025, 12, 10, 23, 59)), item('c', local(2025, 12, 10, 23, 59))], '2 due today'],
    ['the next one', () => [item('b', local(2025, 12, 15, 23, 59)), item('c', local(2025, 12, 11, 23, 59))], 'Next: Tomorrow at 11:59 PM'],
  ])('summary: %s', (_name, list, expected) => {
    expect(deadlines_summary(list(), NOON, 'en-US')).toBe(expected);
  });

  it('keeps only stored elements with a text id and title and a numeric due time', () => {
    const good = item('a', 5);
    expect(accepted_deadlines([good, { id: 'b', title: 'x' }, { id: 1, title: 'x', dueAt: 1 }, null, 'text'])).toEqual([good]);
    expect(accepted_deadlines({ id: 'a' })).toEqual([]);
  });

  it('follows a renamed document', () => {
    const list = [item('a', 1, false, 'Essay.tesdoc'), item('b', 2, false, 'Other.tesdoc')];
    expect(repoint_deadlines(list, 'Essay.tesdoc', 'Notes 2.tesdoc')?.map((d) => d.documentId)).toEqual(['Notes 2.tesdoc', 'Other.tesdoc']);
    expect(repoint_deadlines(list, 'Gone.tesdoc', 'X.tesdoc')).toBeNull();
  });
});

describe('adding a deadline', () => {
  const form = { title: ' Essay draft ', date: '2025-12-12', course: ' History ', documentId: 'Essay.tesdoc' };
  it.each([
    ['a blank title', { title: '  ' }, 'Give it a name.'],
    ['no date', { date: '' }, 'Pick a date.'],
    ['a date that does not exist', { date: '2025-02-29' }, 'Pick a date.'],
    ['a date in another form', { date: '12/12/2025' }, 'Pick a date.'],
  ])('refuses %s', (_name, change, message) => {
    expect(add_deadline([], { ...form, ...change }, NOON, 'a-1')).toEqual({ ok: false, message });
  });

  it('appends the deadline due at 23:59 that day, trimmed and open', () => {
    const earlier = item('earlier', 1);
    expect(add_deadline([earlier], form, NOON, 'a-new')).toEqual({
      ok: true,
      deadlines: [
        earlier,
        { id: 'a-new', title: 'Essay draft', dueAt: local(2025, 12, 12, 23, 59), documentId: 'Essay.tesdoc', course: 'History', done: false, createdAt: NOON },
      ],
    });
    const unlinked = add_deadline([], { ...form, documentId: '' }, NOON, 'a-2');
    expect(unlinked.ok && unlinked.deadlines[0].documentId).toBeNull();
  });
});
