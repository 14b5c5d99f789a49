import { describe, expect, it } from 'vitest';
import { DAY_MS, type Course, type PlanStatus } from '../model/workspace';
import { plan_module } from '../model/testing/courses';
import { course_health, course_health_note, module_key, study_overview } from './study_health';

const NOW = 1_800_000_000_000;
const MIN = 60_000;
const LONG = 'The moon pulls the sea into two bulges. '.repeat(20) + 'That is the whole story.';

/** A planned course: each module's lesson text ('' for none) and plan status. */
function course(id: string, updatedAt: number, modules: Array<[string, PlanStatus]>): Course {
  return {
    id,
    topic: id,
    expanded: false,
    presetStyle: '',
    presetDepth: '',
    updatedAt,
    plan: {
      topic: id,
      totalModules: modules.length,
      modules: modules.map(([, status], i) => plan_module(i + 1, status)),
    },
    modules: modules
      .map(([text], i) => ({ number: i + 1, title: `M${i + 1}`, messages: text ? [{ id: `m${i}`, role: 'assistant' as const, content: text }] : [] }))
      .filter((m) => m.messages.length > 0),
  };
}

describe('course health', () => {
  it('reads two passed, one written, one being written and one never started in status order', () => {
    const c = course('five', NOW - MIN, [[LONG, 'passed'], [LONG, 'passed'], [LONG, 'active'], ['', 'locked'], ['', 'locked']]);
    const h = course_health(c, new Set([module_key('five', 4)]), NOW);
    expect(h.modules.map((m) => m.status)).toEqual(['passed', 'passed', 'written', 'generating', 'empty']);
    expect(h.counts).toEqual({ passed: 2, written: 1, generating: 1, stalled: 0, empty: 1 });
    expect(course_health_note(h)).toBe('1 being written now, 2 of 5 passed.');
  });

  it.each<[string, Course, Partial<ReturnType<typeof course_health>>, string]>([
    // What a failed generation leaves behind: under 400 characters, even with its entry passed.
    ['a short lesson is stalled', course('s', NOW - MIN, [['The moon pulls.', 'passed'], [LONG, 'active']]), { needsAttention: true }, '1 of 2 stopped partway and can be rebuilt.'],
    ['15 days untouched is abandoned', course('a', NOW - 15 * DAY_MS, [[LONG, 'passed'], [LONG, 'passed'], [LONG, 'active'], ['', 'locked'], ['', 'locked']]), { abandoned: true }, '2 of 5 passed, and nothing since. Worth picking back up.'],
    ['13 days untouched is not', course('b', NOW - 13 * DAY_MS, [[LONG, 'passed'], [LONG, 'passed'], [LONG, 'active'], ['', 'locked'], ['', 'locked']]), { abandoned: false }, '2 of 5 passed.'],
    ['a fully passed course is never abandoned', course('f', NOW - 400 * DAY_MS, [[LONG, 'passed']]), { abandoned: false, completion: 1 }, 'All 1 modules passed.'],
    ['an old course without modules is abandoned', course('e', NOW - 30 * DAY_MS, []), { abandoned: true, total: 0, completion: 0 }, 'No modules planned yet.'],
    ['a course never touched is not abandoned', course('z', 0, [[LONG, 'active']]), { abandoned: false, lastTouched: 0 }, '0 of 1 passed.'],
  ])('%s', (_name, c, fields, note) => {
    const h = course_health(c, new Set(), NOW);
    expect(h).toMatchObject(fields);
    expect(course_health_note(h)).toBe(note);
  });

  it('gives a course without a plan one segment per module record, an empty lesson "empty" unless it is being written', () => {
    const loose: Course = {
      ...course('loose', 0, []),
      plan: null,
      modules: [
        { number: 1, title: 'A', messages: [{ id: 'x', role: 'assistant', content: LONG }] },
        { number: 2, title: 'B', messages: [{ id: 'y', role: 'assistant', content: '  ' }] },
        { number: 3, title: 'C', messages: [] },
      ],
    };
    expect(course_health(loose, new Set(), NOW).modules.map((m) => m.status)).toEqual(['written', 'empty', 'empty']);
    expect(course_health(loose, new Set([module_key('loose', 3)]), NOW).modules.map((m) => m.status)).toEqual(['written', 'empty', 'generating']);
  });
});

describe('study overview', () => {
  it('puts stalled courses first, then abandoned, unfinished and finished, the most recently touched first', () => {
    const courses = [
      course('finished', NOW - DAY_MS, [[LONG, 'passed'], [LONG, 'passed']]),
      course('unfinished-old', NOW - 3 * DAY_MS, [[LONG, 'passed'], ['', 'active']]),
      course('abandoned', NOW - 20 * DAY_MS, [[LONG, 'active']]),
      course('stalled', NOW - 30 * DAY_MS, [['The moon pulls.', 'passed'], ['', 'locked']]),
      course('unfinished-new', NOW - MIN, [[LONG, 'active'], ['', 'locked']]),
    ];
    const overview = study_overview(courses, new Set([module_key('unfinished-new', 2)]), NOW);
    expect(overview.courses.map((h) => h.courseId)).toEqual(['stalled', 'abandoned', 'unfinished-new', 'unfinished-old', 'finished']);
    expect(overview).toMatchObject({ modulesTotal: 9, modulesPassed: 3, generating: 1, stalled: 1, abandoned: 2, finished: 1 });
  });
});
