import { describe, expect, it } from 'vitest';
import type { Course, CourseModule, GeneralChat, PlanStatus } from '../model/workspace';
import {
  composer_texts,
  generation_state,
  lesson_unfinished,
  next_module_button,
  stats_notes,
  status_lines,
  type OpenTab,
  type ShownItem,
  type StatusInput,
  type ViewJob,
} from './conversation_state';
import { parse_grade_block } from './grade_card';
import { fallback_quiz } from '../model/study_records';

const LONG = `${'A finished lesson sentence. '.repeat(20)}The end.`;

const mod = (number: number, content = LONG): CourseModule => ({
  number,
  title: `Title ${number}`,
  messages: [{ id: `m${number}`, role: 'assistant', content }],
});

const course = (id: string, statuses: PlanStatus[], written: CourseModule[], fields: Partial<Course> = {}): Course => ({
  id,
  topic: id === 'c1' ? 'Tides' : 'Bread',
  modules: written,
  plan: {
    topic: 'x',
    totalModules: statuses.length,
    modules: statuses.map((status, i) => ({
      moduleId: i + 1,
      title: `Plan ${i + 1}`,
      learningObjective: '',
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

const chat: GeneralChat = { id: 'chat1', title: 'Photosynthesis', updatedAt: 0, messages: [] };
const tides = course('c1', ['passed', 'active', 'locked'], [mod(1), mod(2)]);
const bread = course('c2', ['passed', 'active', 'locked'], [mod(1)]);

const module_shown = (c: Course = tides, n = 2): ShownItem => ({ view: 'curriculum', course: c, moduleNumber: n, chat: null, activeTabId: 'tab-a' });
const chat_shown: ShownItem = { view: 'general', course: null, moduleNumber: null, chat, activeTabId: 'tab-b' };

const lesson_job = (courseId: string, n: number, tabId = `background:${courseId}:${n}`): ViewJob => ({ kind: 'lesson', tabId, courseId, moduleNumber: n });

describe('generation states', () => {
  it.each<[string, ViewJob, ShownItem, boolean]>([
    ['a chat job in its chat', { kind: 'general', tabId: 'x', chatId: 'chat1' }, chat_shown, true],
    ['a chat job elsewhere', { kind: 'general', tabId: 'tab-b', chatId: 'other' }, chat_shown, false],
    ['a lesson job for the shown module', lesson_job('c1', 2), module_shown(), true],
    ['a lesson job for another module', lesson_job('c1', 3), module_shown(), false],
    ['a job with neither, on the active tab', { kind: 'plan', tabId: 'tab-a' }, module_shown(), true],
  ])('%s: generating here %s', (_name, job, shown, here) => {
    expect(generation_state([job], shown, 'llama3.2', [], false).generatingHere).toBe(here);
  });

  it.each<[string, string, string[], boolean, boolean, boolean]>([
    // name, model, models, local job running, local busy elsewhere, composer busy
    ['local model, local job elsewhere, no cloud model', 'llama3.2', ['llama3.2'], true, true, true],
    ['local model, local job elsewhere, a cloud model listed', 'llama3.2', ['llama3.2', 'openai/gpt-4o'], true, true, false],
    ['cloud model while a local job runs', 'openai/gpt-4o', ['llama3.2', 'openai/gpt-4o'], true, false, false],
    ['local model, only a cloud job runs', 'llama3.2', ['llama3.2'], false, false, false],
  ])('%s', (_name, model, models, local, elsewhere, busy) => {
    const state = generation_state([lesson_job('c2', 2)], chat_shown, model, models, local);
    expect([state.localBusyElsewhere, state.composerBusy]).toEqual([elsewhere, busy]);
  });

  it('a local job writing here keeps the composer busy even with a cloud model', () => {
    const state = generation_state([lesson_job('c1', 2, 'tab-a')], module_shown(), 'llama3.2', ['openai/gpt-4o'], true);
    expect(state).toMatchObject({ generatingHere: true, localBusyElsewhere: false, composerBusy: true });
  });
});

describe('status lines', () => {
  const input = (shown: ShownItem, jobs: ViewJob[], extra: Partial<StatusInput> = {}): StatusInput => ({
    shown,
    jobs,
    state: generation_state(jobs, shown, 'llama3.2', ['llama3.2', 'openai/gpt-4o'], jobs.length > 0),
    background: [],
    courses: [tides, bread],
    chats: [chat],
    tabs: [],
    cloudOffer: null,
    ...extra,
  });

  it('a background module of another course while the local model is free of this view', () => {
    const shown = module_shown();
    const lines = status_lines({ ...input(shown, []), background: [{ courseId: 'c2', topic: 'Bread', moduleNumber: 2 }] });
    expect(lines).toEqual([{ kind: 'background', courseId: 'c2', label: 'Module 2 of 3 of "Bread"' }]);
  });

  it('the shown module being written is not announced as background writing', () => {
    const lines = status_lines(input(module_shown(tides, 3), [lesson_job('c1', 3)]));
    expect(lines).toEqual([]);
  });

  it('orders unfinished, background, paused and local busy; the local-busy line names the shown module', () => {
    const paused = course('c1', ['passed', 'active', 'locked'], [mod(1), mod(2, 'Failed to generate this lesson.')], { writingPaused: true });
    const shown = module_shown(paused, 2);
    const lines = status_lines({
      ...input(shown, [lesson_job('c2', 2)], { cloudOffer: 'ask' }),
      courses: [paused, bread],
      state: generation_state([lesson_job('c2', 2)], shown, 'openai/gpt-4o', [], false),
    });
    expect(lines.map((l) => l.kind)).toEqual(['unfinished', 'background', 'paused']);
    expect(lines[2]).toMatchObject({ text: 'Background writing is stopped for this topic. 2 modules are unwritten; each is written when you open it.' });

    const busy = status_lines({ ...input(shown, [lesson_job('c2', 2)], { cloudOffer: 'ask' }), courses: [paused, bread] });
    expect(busy.map((l) => l.kind)).toEqual(['unfinished', 'paused', 'local-busy']);
    expect(busy[2]).toEqual({
      kind: 'local-busy',
      name: 'Bread: Plan 2',
      tabId: null,
      tail: 'in the background so you can keep studying Module 2.',
      offerCloud: true,
    });
  });

  it('in a chat the local-busy line names no module; a busy tab gives its title and kind', () => {
    const [line] = status_lines(input(chat_shown, [lesson_job('c2', 2)]));
    expect(line).toMatchObject({ tail: 'in the background so you can keep studying.' });
    const tabs: OpenTab[] = [{ id: 'tab-x', kind: 'new-topic', title: 'New topic' }];
    const [other] = status_lines({ ...input(chat_shown, [{ kind: 'plan', tabId: 'tab-x', courseId: 'c9', moduleNumber: 1 }]), tabs });
    expect(other).toMatchObject({ name: 'New topic', tabId: 'tab-x', tail: 'tab. You can keep reading here; only one local job can run at a time.' });
    const [gone] = status_lines(input(module_shown(), [{ kind: 'general', tabId: 'tab-z', chatId: 'deleted' }]));
    expect(gone).toMatchObject({ name: 'another chat', tail: 'chat. You can keep reading here; only one local job can run at a time.' });
  });

  it('one unwritten module reads in the singular; a course without unwritten modules shows no paused line', () => {
    const one = course('c1', ['passed', 'active'], [mod(1)], { writingPaused: true });
    expect(status_lines(input(module_shown(one, 1), []))).toMatchObject([
      { kind: 'paused', text: 'Background writing is stopped for this topic. One module is unwritten; each is written when you open it.' },
    ]);
    const done = course('c1', ['passed', 'active'], [mod(1), mod(2)], { writingPaused: true });
    expect(status_lines(input(module_shown(done, 1), []))).toEqual([]);
  });

  it('a lesson of 300 characters is unfinished', () => {
    expect(lesson_unfinished(mod(1, 'x. '.repeat(100)))).toBe(true);
    expect(lesson_unfinished(mod(1))).toBe(false);
  });
});

describe('composer and next module', () => {
  it('reads "Generating..." while a new course is planned here', () => {
    const planning = { ...tides, plan: null, modules: [] };
    const shown = module_shown(planning, 1);
    const state = generation_state([{ kind: 'plan', tabId: 'tab-a', courseId: 'c1', moduleNumber: 1 }], shown, 'openai/gpt-4o', [], false);
    expect(composer_texts(shown, state, 'openai/gpt-4o', '', 'Ada')).toMatchObject({
      name: 'Ask a question about this module',
      submitLabel: 'Generating...',
      submitDisabled: false,
    });
  });

  it.each<[string, ShownItem, string, Partial<ReturnType<typeof composer_texts>>]>([
    ['new topic', { ...chat_shown, view: 'new-topic', chat: null }, 'm', { submitLabel: 'Start topic', placeholder: 'e.g. The French Revolution, Photosynthesis, Jazz piano, Python' }],
    ['chat', chat_shown, 'm', { submitLabel: 'Ask', name: 'Ask anything', placeholder: 'Ask anything...' }],
    ['module with a blank tutor name', module_shown(), 'm', { submitLabel: 'Ask teacher', placeholder: 'Ask a question about this module...' }],
    ['missing', { ...chat_shown, view: 'missing', chat: null }, 'm', { submitDisabled: true, fieldDisabled: true, placeholder: 'This item is no longer available' }],
    ['no model', chat_shown, '', { submitDisabled: true }],
  ])('%s', (_name, shown, model, expected) => {
    expect(composer_texts(shown, generation_state([], shown, model, [], false), model, 'hi', '  ')).toMatchObject(expected);
  });

  const three = (m3: PlanStatus, m4: PlanStatus, written: number[]) =>
    course('c1', ['passed', 'passed', m3, m4], written.map((n) => mod(n)));

  it.each<[string, Course, string, boolean]>([
    ['module 4 locked but written', three('active', 'locked', [1, 2, 3, 4]), 'Preview Module 4', false],
    ['module 4 not written', three('active', 'locked', [1, 2, 3]), 'Start Module 4', true],
    ['module 3 passed, module 4 written', three('passed', 'active', [1, 2, 3, 4]), 'Go to Module 4', false],
  ])('%s', (_name, c, label, disabled) => {
    expect(next_module_button(c, 3, false, 'llama3.2')).toMatchObject({ label, disabled });
    expect(next_module_button(c, 3, true, 'llama3.2').disabled).toBe(true);
  });
});

describe('statistics and grades', () => {
  it('shows the load note only above a second', () => {
    const base = { tokensPerSecond: 41.26, tokens: 1234, promptTokens: 0, promptMs: 0 };
    expect(stats_notes({ ...base, loadMs: 900 }, 'en-US').map((n) => n.text)).toEqual(['41.3 tok/s', '1,234 out']);
    const notes = stats_notes({ ...base, promptTokens: 2048, promptMs: 1250, loadMs: 1500 }, 'en-US');
    expect(notes.map((n) => n.text)).toEqual(['41.3 tok/s', '1,234 out', '1.3s prefill (2,048 in)', '+1.5s model load']);
    expect(notes[2].title).toContain('2048 tokens of instructions');
    expect(stats_notes(null)).toEqual([]);
  });

  const block = (body: string, tag = 'grade') => `Here is my view.\n\n\`\`\`${tag}\n${body}\n\`\`\`\n`;

  it.each<[string, string, unknown]>([
    ['a whole grade', block('{"verdict":" Solid ","reasoning":"Clear.","strengths":["a"," ",3],"issues":"x","suggestedFixes":"  "}'),
      { verdict: 'Solid', reasoning: 'Clear.', strengths: ['a'], issues: [] }],
    ['an empty reasoning', block('{"verdict":"Solid","reasoning":"  "}'), null],
    ['text that is not JSON', block('{verdict: Solid}'), null],
    ['another tag', block('{"verdict":"a","reasoning":"b"}', 'json'), null],
    ['the tag in capitals after a code block', '```js\nx\n```\n' + block('{"verdict":"a","reasoning":"b","suggestedFixes":"c"}', 'GRADE'),
      { verdict: 'a', reasoning: 'b', strengths: [], issues: [], suggestedFixes: 'c' }],
    ['an unclosed block', 'x\n```grade\n{"verdict":"a","reasoning":"b"}', null],
  ])('%s', (_name, text, grade) => {
    expect(parse_grade_block(text)).toEqual(grade);
  });
});
