import { describe, expect, it } from 'vitest';
import { course_progress_summary, module_key, parent_folder, relative_time } from './frame_summaries';
import { DAY_MS, type Course, type PlanStatus } from '../model/workspace';

const NOW = 1_800_000_000_000;
const MIN = 60_000;

describe('relative time', () => {
  it.each<[string, number, string]>([
    ['20 seconds', 20_000, 'just now'],
    ['90 seconds', 90_000, '2 min ago'],
    ['59 minutes', 59 * MIN, '59 min ago'],
    ['70 minutes', 70 * MIN, 'an hour ago'],
    ['5 hours', 300 * MIN, '5 hours ago'],
    ['23.6 hours', 1416 * MIN, 'yesterday'],
    ['36 hours', 36 * 60 * MIN, '2 days ago'],
    ['29 days', 29 * DAY_MS, '29 days ago'],
    ['31 days', 31 * DAY_MS, 'a month ago'],
    ['45 days', 45 * DAY_MS, '2 months ago'],
  ])('%s ago reads %s', (_name, diff, text) => {
    expect(relative_time(NOW - diff, NOW)).toBe(text);
  });
});

describe('parent folder', () => {
  it.each<[string, string]>([
    ['C:\\a\\b.txt', 'C:\\a'],
    ['C:', 'C:'],
    ['notes/week 3/essay.tesdoc', 'notes/week 3'],
    ['C:\\a\\\\b\\', 'C:\\a'],
    ['/home/ada/notes/essay.tesdoc', '/home/ada/notes'],
    ['\\\\server\\share\\doc.txt', '\\\\server\\share'],
  ])('of %s is %s', (path, parent) => {
    expect(parent_folder(path)).toBe(parent);
  });
});

describe('course progress summary', () => {
  const LONG = 'The moon pulls the sea into two bulges. '.repeat(20) + 'That is the whole story.';
  const course = (id: string, updatedAt: number, modules: Array<[string, PlanStatus]>): Course => ({
    id,
    topic: id,
    expanded: false,
    presetStyle: '',
    presetDepth: '',
    updatedAt,
    plan: {
      topic: id,
      totalModules: modules.length,
      modules: modules.map(([, status], i) => ({
        moduleId: i + 1,
        title: `M${i + 1}`,
        learningObjective: '',
        requiresWebResearch: false,
        visualType: 'MERMAID_DIAGRAM',
        visualSpec: '',
        checkpointQuiz: [],
        status,
      })),
    },
    modules: modules
      .map(([text], i) => ({ number: i + 1, title: `M${i + 1}`, messages: text ? [{ id: `m${i}`, role: 'assistant' as const, content: text }] : [] }))
      .filter((m) => m.messages.length > 0),
  });

  it('reads each module, puts stalled courses first, then abandoned, unfinished and finished, newest first', () => {
    const courses = [
      course('finished', NOW - DAY_MS, [[LONG, 'passed'], [LONG, 'passed']]),
      course('unfinished-old', NOW - 3 * DAY_MS, [[LONG, 'passed'], ['', 'active']]),
      course('abandoned', NOW - 20 * DAY_MS, [[LONG, 'active']]),
      // Written once, then cut to under 400 characters: stalled, even though its entry says passed.
      course('stalled', NOW - 30 * DAY_MS, [['The moon pulls.', 'passed'], ['', 'locked']]),
      course('unfinished-new', NOW - MIN, [[LONG, 'active'], ['', 'locked']]),
    ];
    const summary = course_progress_summary(courses, new Set([module_key('unfinished-new', 2)]), NOW);
    expect(summary.courses.map((p) => p.course.id)).toEqual(['stalled', 'abandoned', 'unfinished-new', 'unfinished-old', 'finished']);
    const by_id = Object.fromEntries(summary.courses.map((p) => [p.course.id, p]));
    expect(by_id.stalled.modules.map((m) => m.state)).toEqual(['stalled', 'empty']);
    expect(by_id['unfinished-new'].modules.map((m) => m.state)).toEqual(['written', 'generating']);
    expect(by_id['unfinished-old'].completion).toBe(0.5);
    expect(by_id.stalled).toMatchObject({ needsAttention: true, abandoned: true });
    expect(summary.totals).toEqual({ modules: 9, passed: 3, generating: 1, stalled: 1, abandoned: 2, finished: 1 });
  });

  it('counts the written modules of a course without a plan and never calls an untouched course abandoned', () => {
    const loose: Course = { ...course('loose', 0, []), plan: null, modules: [{ number: 1, title: 'A', messages: [{ id: 'x', role: 'assistant', content: LONG }] }] };
    const [row] = course_progress_summary([loose], new Set(), NOW).courses;
    expect(row).toMatchObject({ total: 1, completion: 0, lastTouched: 0, abandoned: false });
    expect(row.modules).toEqual([{ number: 1, state: 'written' }]);
  });
});
