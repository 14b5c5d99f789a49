import { describe, expect, it } from 'vitest';
import type { Course, CourseModule, PlanStatus } from '../model/workspace';
import type { Tab } from './tabs';
import type { ShownItem, ViewJob } from '../learning/conversation_state';
import { fallback_quiz } from '../model/study_records';
import { course_progress, export_line, header_title, jobs_to_stop, module_line, stage_for_tab, update_notice, type StageChoice } from './main_window';
import { find_content_key } from './WindowCommands';
import { INITIAL_UPDATE_STATE, type UpdateState } from '../generation/updates';

const mod = (number: number): CourseModule => ({ number, title: `Title ${number}`, messages: [{ id: `m${number}`, role: 'assistant', content: 'Text' }] });

const course = (statuses: PlanStatus[], written: number[], fields: Partial<Course> = {}): Course => ({
  id: 'c1',
  topic: 'Tides',
  modules: written.map(mod),
  plan: {
    topic: 'Tides',
    totalModules: statuses.length,
    modules: statuses.map((status, i) => ({
      moduleId: i + 1,
      title: `Plan ${i + 1}`,
      learningObjective: i === 0 ? 'Explain the pull of the moon.' : '',
      requiresWebResearch: false,
      visualType: 'MERMAID_DIAGRAM',
      visualSpec: '',
      checkpointQuiz: fallback_quiz('x'),
      status,
    })),
  },
  expanded: true,
  presetStyle: 'hands_on',
  presetDepth: 'from_scratch',
  updatedAt: 0,
  ...fields,
});

const ws = {
  courses: [course(['passed', 'active', 'locked'], [1])],
  generalChats: [{ id: 'chat1', title: 'Photosynthesis', updatedAt: 0, messages: [] }],
  playlists: [{ id: 'al1', name: 'Revision', items: [], createdAt: 0, updatedAt: 0 }],
} as unknown as Parameters<typeof stage_for_tab>[1];

const tab = (fields: Partial<Tab>): Tab => ({ id: 't1', kind: 'new-topic', pinned: false, ...fields });
const shown_of = (t: Tab | undefined): ShownItem => {
  const stage = stage_for_tab(t, ws, 't1');
  if (stage.kind !== 'conversation') throw new Error('album');
  return stage.shown;
};

describe('the active tab selects the view', () => {
  it.each<[string, Tab | undefined, string, string]>([
    ['no tab', undefined, 'new-topic', 'Learn a new topic'],
    ['a new-topic tab', tab({}), 'new-topic', 'Learn a new topic'],
    ['a module of a course', tab({ kind: 'module', courseId: 'c1', moduleNumber: 1 }), 'curriculum', 'Learning: Tides'],
    // A course that exists keeps its own view while its module is not written yet.
    ['an unwritten module', tab({ kind: 'module', courseId: 'c1', moduleNumber: 2 }), 'curriculum', 'Learning: Tides'],
    ['a module of a deleted course', tab({ kind: 'module', courseId: 'gone', moduleNumber: 1 }), 'missing', 'This item is no longer available'],
    ['a chat', tab({ kind: 'chat', chatId: 'chat1' }), 'general', 'Photosynthesis'],
    ['a deleted chat', tab({ kind: 'chat', chatId: 'gone' }), 'missing', 'This item is no longer available'],
    ['a deleted album', tab({ kind: 'album', playlistId: 'gone' }), 'missing', 'This item is no longer available'],
  ])('%s', (_name, t, view, title) => {
    const shown = shown_of(t);
    expect(shown.view).toBe(view);
    expect(header_title(shown).join('')).toBe(title);
  });

  it('an album tab of an existing album shows the album page', () => {
    expect(stage_for_tab(tab({ kind: 'album', playlistId: 'al1' }), ws, 't1')).toEqual({ kind: 'album', albumId: 'al1' });
  });
});

describe('the header', () => {
  it('titles teacher courses with their grade level and learner courses plainly', () => {
    const base: ShownItem = { view: 'curriculum', course: null, moduleNumber: 1, chat: null, activeTabId: 't' };
    const teacher = course(['active'], [1], { presetAudience: 'teacher', gradeLevel: '6–8' });
    expect(header_title({ ...base, course: teacher })).toEqual(['Teaching', ': ', 'Tides', ' · ', '6–8']);
    expect(header_title({ ...base, course: course(['active'], [1]) })).toEqual(['Learning', ': ', 'Tides']);
    expect(header_title(base)).toEqual(['What do you want to learn today?']);
  });

  it('notes a locked preview, else the objective, else the chat hint; no line for an unwritten module', () => {
    const c = course(['active', 'locked', 'active'], [1, 2, 3]);
    expect(module_line(c, 1)).toEqual({ tag: 'Module 1 of 3', title: 'Title 1', note: ' · Explain the pull of the moon.' });
    expect(module_line(c, 2)?.note).toBe(' · Preview — pass the previous checkpoint to unlock this module.');
    expect(module_line(c, 3)?.note).toBe(' · Ask questions here without leaving this topic.');
    expect(module_line(c, 4)).toBeNull();
    expect(module_line({ ...c, plan: null }, 1)?.tag).toBe('Module 1 of 3');
  });

  it('shows the course progress of 5 planned modules with 2 passed at module 3', () => {
    const c = course(['passed', 'passed', 'active', 'locked', 'locked'], [1, 2, 3]);
    const p = course_progress(c, 3)!;
    expect(p.label).toEqual(['Module ', '3', ' of ', '5', ' · ', '2', ' ', 'passed']);
    expect(p.percent).toBe(40);
    expect(p.steps.map((s) => [s.status, s.current])).toEqual([
      ['passed', false], ['passed', false], ['active', true], ['locked', false], ['locked', false],
    ]);
    expect(p.steps[2]!.tooltip).toBe('Module 3: Plan 3 (active)');
    expect(course_progress({ ...c, presetPace: 'reading' }, null)!.label.join('')).toBe('Module 2 of 5 · 2 written');
    expect(course_progress({ ...c, plan: null }, 1)).toBeNull();
  });

  it('counts the written modules in the export line', () => {
    expect(export_line(course(['active'], [1]))).toBe('Tides — all 1 module in one file');
    expect(export_line(course(['active'], [1, 2]))).toBe('Tides — all 2 modules in one file');
  });
});

describe('"Discard" in "Stop generating?"', () => {
  const c = course(['passed', 'active', 'locked'], [1]);
  const shown: ShownItem = { view: 'curriculum', course: c, moduleNumber: 1, chat: null, activeTabId: 'tab-a' };
  const own: ViewJob = { kind: 'module-chat', tabId: 'tab-a', courseId: 'c1', moduleNumber: 1 };
  const writer_here: ViewJob = { kind: 'lesson', tabId: 'background:c1:1', courseId: 'c1', moduleNumber: 1 };
  const other_tab: ViewJob = { kind: 'general', tabId: 'tab-b', chatId: 'chat1' };
  const other_writer: ViewJob = { kind: 'lesson', tabId: 'background:c2:2', courseId: 'c2', moduleNumber: 2 };

  it.each<[string, Parameters<typeof jobs_to_stop>[0], ViewJob[], string[]]>([
    ['from the composer, the active tab\'s job only', { from: 'composer' }, [other_tab, own, other_writer], ['tab-a']],
    ['from the composer, the writer of what the tab shows', { from: 'composer' }, [other_tab, writer_here], ['background:c1:1']],
    ['from the composer with nothing of this tab running, nothing', { from: 'composer' }, [other_tab, other_writer], []],
    ['from the busy line, the job it named', { from: 'local-busy', jobTabId: 'background:c2:2' }, [own, other_writer], ['background:c2:2']],
    ['from the busy line, nothing once that job has ended', { from: 'local-busy', jobTabId: 'tab-b' }, [own], []],
  ])('%s', (_name, request, jobs, stopped) => {
    expect(jobs_to_stop(request, jobs, shown)).toEqual(stopped);
  });
});

describe('the update notice', () => {
  const offered = { version: '2.1.0' };
  const ready: UpdateState = { ...INITIAL_UPDATE_STATE, status: 'available', update: offered };
  it.each<[string, UpdateState, string | null, boolean]>([
    ['no update', INITIAL_UPDATE_STATE, null, false],
    ['available', ready, 'Tessellon 2.1.0 is ready. Your courses, decks, documents and settings stay exactly as they are.', false],
    ['put off for this version', { ...ready, snoozed: '2.1.0' }, null, false],
    ['put off for an older version', { ...ready, snoozed: '2.0.0' }, 'Tessellon 2.1.0 is ready. Your courses, decks, documents and settings stay exactly as they are.', false],
    // a later check that found nothing newer hides the banner although the update is kept
    ['up to date again', { ...ready, status: 'upToDate' }, null, false],
    ['downloading with progress', { ...ready, status: 'downloading', progress: 42, snoozed: '2.1.0' }, 'Downloading Tessellon 2.1.0 — 42%', true],
    ['downloading, progress unknown', { ...ready, status: 'downloading' }, 'Downloading Tessellon 2.1.0…', true],
    ['installing', { ...ready, status: 'installing' }, 'Installing… Tessellon will restart in a moment.', true],
  ])('%s', (_name, update, body, busy) => {
    const texts = update_notice(update);
    expect(texts?.body ?? null).toBe(body);
    if (texts) expect([texts.busy, texts.button, texts.showProgress]).toEqual([busy, busy ? 'Updating…' : 'Update & restart', busy && update.progress !== null]);
  });
});

describe('the find bar content key', () => {
  const chat = (answer: string) => ({ id: 'c1', title: 'Tides', updatedAt: 0, messages: [{ id: 'a', role: 'assistant' as const, content: answer }] });
  const viewer = (answer: string): ShownItem => ({ view: 'general', course: null, moduleNumber: null, chat: chat(answer), activeTabId: 't1' });
  const album: StageChoice = { kind: 'album', albumId: 'a1' };

  it.each<[string, ShownItem | null, ShownItem | null]>([
    ['an item opens in the album viewer', null, viewer('The moon.')],
    ['the item closes', viewer('The moon.'), null],
    ['the answer in the viewer grows', viewer('The moon.'), viewer('The moon pulls.')],
  ])('changes when %s', (_name, before, after) => {
    expect(find_content_key('t1', album, before)).not.toBe(find_content_key('t1', album, after));
  });

  it('stays the same while nothing changes', () => {
    expect(find_content_key('t1', album, viewer('The moon.'))).toBe(find_content_key('t1', album, viewer('The moon.')));
  });
});
