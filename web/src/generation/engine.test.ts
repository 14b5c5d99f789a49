import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Course, CourseModule, GeneralChat, LearningWorkspace } from '../model/workspace';
import { normalise_workspace } from '../model/workspace';
import { WorkspaceSession } from '../model/workspace_store';
import { fallback_course_plan } from './prompts';
import { default_provider_settings, type ProviderSettings } from './provider_settings';
import { GENERATION_CANCELLED } from './generation_calls';
import { strip_tool_calls } from '../text/side_blocks';
import type { ToolRunner } from './tool_calls';
import { CONTINUE_FAILED, GenerationEngine, LESSON_FAILED, module_command, module_command_target, unwritten_modules, writing_progress, type PageJob } from './engine';

/** Takes the calls out of the text and runs none of them. */
const strip_only_tool_runner: ToolRunner = async (text) => ({ text: strip_tool_calls(text), attachments: [], revisions: [] });

// ---- a fake generation layer ----

type Kind = 'plan' | 'lesson' | 'continue' | 'quiz';

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

interface StreamCall {
  kind: Kind;
  prompt: string;
  model: string;
  job_id?: string;
  signal?: AbortSignal;
  /** Delivers a piece even after an abort, as a late event of a stale job would. */
  push(text: string): void;
  finish(): void;
  fail(reason: unknown): void;
}

interface RequestCall {
  kind: Kind;
  prompt: string;
  model: string;
  answer: Deferred<string>;
}

function kind_of(prompt: string): Kind {
  if (prompt.includes('starter spine')) return 'plan';
  if (prompt.includes('interrupted mid-thought')) return 'continue';
  if (prompt.includes('Write the checkpoint quiz')) return 'quiz';
  return 'lesson';
}

/** Every call is recorded; `respond` answers streams (by default at once, from `replies`). */
function fake_layer() {
  const streams: StreamCall[] = [];
  const requests: RequestCall[] = [];
  const cancelled: Array<string | undefined> = [];
  const replies: Partial<Record<Kind, string | Error | 'hold'>> = {};
  const layer = {
    stream_generation(prompt: string, model: string, on_text: (t: string) => void, signal?: AbortSignal, job_id?: string) {
      const done = deferred<void>();
      const call: StreamCall = {
        kind: kind_of(prompt),
        prompt,
        model,
        job_id,
        signal,
        push: (text) => on_text(text),
        finish: () => (signal?.aborted ? done.reject(new Error(GENERATION_CANCELLED)) : done.resolve()),
        fail: (reason) => done.reject(reason),
      };
      streams.push(call);
      const reply = replies[call.kind];
      if (reply instanceof Error) call.fail(reply);
      else if (reply !== 'hold') {
        if (reply) call.push(reply);
        call.finish();
      }
      return done.promise;
    },
    request_module_content(prompt: string, model: string) {
      const answer = deferred<string>();
      requests.push({ kind: kind_of(prompt), prompt, model, answer });
      return answer.promise;
    },
    async cancel_native_generation(job_id?: string) {
      cancelled.push(job_id);
    },
  };
  return { layer, streams, requests, cancelled, replies };
}

// ---- lesson texts ----

const PLAN = JSON.stringify({
  topic: 'Tides',
  total_modules: 3,
  modules: [
    { module_id: 1, title: 'What moves the sea', learning_objective: 'Explain the pull.', requires_web_research: false, visual_type: 'MERMAID_DIAGRAM', visual_spec: 'x' },
    { module_id: 2, title: 'Spring and neap tides', learning_objective: 'Tell them apart.', requires_web_research: false, visual_type: 'MERMAID_DIAGRAM', visual_spec: 'y' },
    { module_id: 3, title: 'Reading a tide table', learning_objective: 'Read one.', requires_web_research: false, visual_type: 'MERMAID_DIAGRAM', visual_spec: 'z' },
  ],
});

const q = (n: number) => ({ question: `Which body pulls hardest, case ${n}?`, options: ['The moon', 'Mars', 'Venus'], correct_index: 0 });
const STUDY = (questions: number) =>
  '\n\n```study\n' +
  JSON.stringify({
    terms: [{ term: 'Tidal bulge', needsPhoto: false }, { term: 'Neap tide', needsPhoto: false }],
    sources: [{ title: 'NOAA Tides', url: 'https://oceanservice.noaa.gov/tides', note: 'the pull' }],
    quiz: Array.from({ length: questions }, (_, i) => q(i + 1)),
  }) +
  '\n```';
const MEMORY = '\n\n```memory\n{"memories": ["Understands gravity well", "ok"], "skills": ["Diagrams first"]}\n```';
const BODY =
  'Tides are the regular rise and fall of the sea, driven mostly by the moon. ' +
  'The moon pulls hardest on the water nearest to it, so that water heaps up into a bulge. '.repeat(4) +
  '\n\n## Two bulges\n\nA second bulge forms on the far side because the Earth itself is pulled toward the moon, and the oce';
const CONTINUATION = 'ocean there is left behind.' + STUDY(5) + MEMORY;
const WHOLE = BODY.slice(0, -3) + CONTINUATION;

// ---- workspace, views and settings ----

function course(id: string, modules: CourseModule[], plan = fallback_course_plan('Tides'), extra: Partial<Course> = {}): Course {
  return {
    id,
    topic: 'Tides',
    modules,
    plan,
    expanded: true,
    presetStyle: 'hands_on',
    presetDepth: 'from_scratch',
    updatedAt: 0,
    ...extra,
  };
}

const lesson = (n: number, content: string, ...chat: Array<[string, string]>): CourseModule => ({
  number: n,
  title: `Module ${n}`,
  messages: [
    { id: `lesson-${n}`, role: 'assistant', content },
    ...chat.map(([role, text], i) => ({ id: `chat-${n}-${i}`, role: role as 'user' | 'assistant', content: text })),
  ],
});

function setup(
  initial: Partial<LearningWorkspace> = {},
  settings: Partial<ProviderSettings> = {},
  research: () => Promise<never[]> = async () => [],
) {
  const fake = fake_layer();
  fake.replies.plan = PLAN;
  fake.replies.lesson = BODY;
  fake.replies.continue = CONTINUATION;
  const session = new WorkspaceSession();
  session.record.publish({ ...normalise_workspace(undefined), ...initial });
  const views = {
    active: 'tab-1',
    model: 'openai/gpt-test',
    shown: [] as Array<[string, string, number]>,
    left_courses: [] as string[],
    left_modules: [] as Array<[string, number, number | null]>,
  };
  const saved: Array<[string, string, string, string]> = [];
  const current: ProviderSettings = { ...default_provider_settings(), ...settings };
  const engine = new GenerationEngine({
    calls: fake.layer,
    library: {
      research_sources: research,
      topic_research_pack: async () => [],
      recall_memories: async () => [],
      save_memory_item: async (kind, content, topic, source) => {
        saved.push([kind, content, topic, source]);
        return 'mem-1';
      },
    },
    workspace: {
      get: () => session.record.get(),
      update: (change) => session.update(change),
      subscribe: (listener) => session.record.subscribe(listener),
      mark_job_running: (kind, id) => session.mark_job_running(kind, id),
    },
    views: {
      active_tab_id: () => views.active,
      tab_model: () => views.model,
      active_course_id: () => null,
      show_module: (tab, c, n) => void views.shown.push([tab, c, n]),
      leave_course: (c) => void views.left_courses.push(c),
      leave_module: (c, n, to) => void views.left_modules.push([c, n, to]),
    },
    settings: () => current,
    on_settings_change: () => () => {},
    run_tool_calls: strip_only_tool_runner,
  });
  const ws = () => session.record.get();
  const find = (id: string) => ws().courses.find((c) => c.id === id);
  const text_of = (id: string, n: number) => find(id)?.modules.find((m) => m.number === n)?.messages[0]?.content;
  return { fake, session, views, engine, saved, settings: current, ws, find, text_of };
}

/** Lets every pending step run (the engine waits on research and memories before it streams). */
const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  vi.useRealTimers();
});

// ---- the main road ----

describe('a new topic', () => {
  it('is planned, streamed into module 1, continued where it was cut off and post-processed', async () => {
    const t = setup();
    fake_hold(t, 'lesson');
    const run = t.engine.generate_module_lesson('Tides', 1, 'c1', { tabId: 'tab-1' });
    await flush();
    const stream = t.fake.streams.find((s) => s.kind === 'lesson')!;
    stream.push(BODY.slice(0, 40));
    expect(t.text_of('c1', 1)).toBe(BODY.slice(0, 40));
    expect(t.engine.running.get()).toMatchObject([{ kind: 'lesson', tabId: 'tab-1', courseId: 'c1', moduleNumber: 1, createdCourse: true }]);
    stream.push(BODY.slice(40));
    stream.finish();
    await run;

    const c = t.find('c1')!;
    expect(c.plan?.modules.map((m) => [m.title, m.status])).toEqual([
      ['What moves the sea', 'active'],
      ['Spring and neap tides', 'locked'],
      ['Reading a tide table', 'locked'],
    ]);
    expect(t.fake.streams.map((s) => s.kind)).toEqual(['plan', 'lesson', 'continue']);
    expect(t.fake.streams[0].job_id).toBe('tab-1#1');
    expect(t.fake.streams[1].job_id).toBe('tab-1#2');
    expect(t.text_of('c1', 1)).toBe(WHOLE);
    expect(c.modules[0].studyTerms).toEqual([
      { term: 'Tidal bulge', needsPhoto: false },
      { term: 'Neap tide', needsPhoto: false },
    ]);
    expect(c.modules[0].citations?.map((s) => [s.id, s.title])).toEqual([[1, 'NOAA Tides']]);
    expect(c.plan?.modules[0].checkpointQuiz.map((x) => x.question)).toEqual([1, 2, 3, 4, 5].map((n) => q(n).question));
    expect(t.saved).toEqual([
      ['memory', 'Understands gravity well', 'Tides', 'module-1'],
      ['skill', 'Diagrams first', 'Tides', 'module-1'],
    ]);
    expect(t.fake.requests).toEqual([]);
    expect(t.engine.running.get()).toEqual([]);
  });

  it('shows a failure in place of the lesson, even one whose text mentions an abort', async () => {
    const t = setup();
    t.fake.replies.lesson = new Error('Could not reach http://127.0.0.1:4000: connection aborted');
    await t.engine.generate_module_lesson('Tides', 1, 'c1', { tabId: 'tab-1' });
    expect(t.text_of('c1', 1)).toBe('Could not reach http://127.0.0.1:4000: connection aborted');
    t.fake.replies.lesson = new Error('');
    await t.engine.generate_module_lesson('Tides', 2, 'c1', { tabId: 'tab-1' });
    expect(t.text_of('c1', 2)).toBe(LESSON_FAILED);
  });
});

describe('a plan that fails', () => {
  it('gives the three-module fallback plan and the lesson is still written', async () => {
    const t = setup();
    t.fake.replies.plan = new Error('Could not reach http://127.0.0.1:4000: connection refused');
    await t.engine.generate_module_lesson('Tides', 1, 'c1', { tabId: 'tab-1', presets: { pace: 'reading' } });
    const c = t.find('c1')!;
    expect(c.plan?.modules.map((m) => m.title)).toEqual(fallback_course_plan('Tides').modules.map((m) => m.title));
    expect(c.presetPace).toBe('reading');
    // reading pace: every module open, and the written one passed at once
    expect(c.plan?.modules.map((m) => m.status)).toEqual(['passed', 'active', 'active']);
    expect(t.text_of('c1', 1)).toBe(WHOLE);
  });
});

describe('the Continue action', () => {
  const cut = 'Because the moon pulls the water toward it and';
  const chat = (): Partial<LearningWorkspace> => ({
    generalChats: [
      {
        id: 'g1',
        title: 'Chat',
        updatedAt: 0,
        messages: [
          { id: 'u1', role: 'user', content: 'Why are there tides?' },
          { id: 'a1', role: 'assistant', content: cut },
        ],
      },
    ],
  });
  const answer = (t: ReturnType<typeof setup>) => t.ws().generalChats[0].messages[1].content;

  it('glues the continuation onto the newest answer', async () => {
    const t = setup(chat());
    t.fake.replies.continue = 'and the sun helps a little.';
    expect(t.engine.can_continue({ tabId: 'tab-1', chatId: 'g1' })).toBe(true);
    await t.engine.continue_thought({ tabId: 'tab-1', chatId: 'g1' });
    expect(answer(t)).toBe(`${cut} the sun helps a little.`);
    expect(t.fake.streams[0].prompt).toContain('You were answering in a general learning chat.');
  });

  it('adds a note when it fails, and is not offered for a local model while a local job runs', async () => {
    const t = setup(chat());
    t.fake.replies.continue = new Error('Could not reach http://127.0.0.1:4000: connection refused');
    await t.engine.continue_thought({ tabId: 'tab-1', chatId: 'g1' });
    expect(answer(t)).toBe(`${cut}\n\n${CONTINUE_FAILED}`);

    const busy = setup({ ...chat(), courses: [course('c1', [])] });
    busy.views.model = 'llama3.2';
    busy.fake.replies.lesson = 'hold';
    void busy.engine.generate_module_lesson('Tides', 2, 'c1', { tabId: 'tab-2' });
    await flush();
    expect(busy.engine.can_continue({ tabId: 'tab-1', chatId: 'g1' })).toBe(false);
    await busy.engine.continue_thought({ tabId: 'tab-1', chatId: 'g1' });
    expect(answer(busy)).toBe(cut);
  });
});

function fake_hold(t: ReturnType<typeof setup>, kind: Kind) {
  t.fake.replies[kind] = 'hold';
}

// ---- the job table ----

describe('the job table', () => {
  it('refuses a second local-model job but lets cloud jobs run beside it', async () => {
    const t = setup({ courses: [course('c1', [])] });
    fake_hold(t, 'lesson');
    const local = t.engine.generate_module_lesson('Tides', 2, 'c1', { tabId: 'tab-1', modelOverride: 'llama3.2' });
    await flush();
    expect(t.engine.running.get()).toHaveLength(1);
    expect(t.engine.model_is_free('ollama/qwen2.5')).toBe(false);
    // Ollama models whose names hold "/" run on the same local server
    expect(t.engine.model_is_free('hf.co/user/repo:Q4_K_M')).toBe(false);
    expect(t.engine.model_is_free('user/model')).toBe(false);
    await t.engine.generate_module_lesson('Tides', 3, 'c1', { tabId: 'tab-2', modelOverride: 'qwen2.5' });
    expect(t.fake.streams).toHaveLength(1);
    expect(t.find('c1')!.modules.map((m) => m.number)).toEqual([2]);

    const cloud = t.engine.generate_module_lesson('Tides', 3, 'c1', { tabId: 'tab-2', modelOverride: 'anthropic/claude' });
    await flush();
    expect(t.engine.running.get().map((j) => j.tabId)).toEqual(['tab-1', 'tab-2']);
    t.fake.streams.forEach((s) => {
      s.push(WHOLE);
      s.finish();
    });
    await Promise.all([local, cloud]);
    expect(t.engine.running.get()).toEqual([]);
  });

  it('starting a job on a busy tab stops and discards the earlier one, whose late pieces write nothing', async () => {
    const t = setup({ courses: [course('c1', [lesson(1, WHOLE)])] });
    fake_hold(t, 'lesson');
    const first = t.engine.generate_module_lesson('Tides', 2, 'c1', { tabId: 'tab-1' });
    await flush();
    const stale = t.fake.streams[0];
    stale.push('Module two begins');
    const second = t.engine.generate_module_lesson('Tides', 3, 'c1', { tabId: 'tab-1' });
    await flush();
    expect(t.fake.cancelled).toEqual([stale.job_id]);
    expect(t.find('c1')!.modules.map((m) => m.number)).toEqual([1, 3]);
    stale.push(' and goes on');
    stale.finish();
    await first;
    expect(t.find('c1')!.modules.map((m) => m.number)).toEqual([1, 3]);
    expect(t.fake.streams.filter((s) => s.kind === 'continue')).toEqual([]);
    t.fake.streams[1].push(WHOLE);
    t.fake.streams[1].finish();
    await second;
    expect(t.text_of('c1', 3)).toBe(WHOLE);
  });

  it('cancelling a lesson pauses its course and keeps background writing off it', async () => {
    const t = setup({ courses: [course('c1', [lesson(1, WHOLE)])] });
    fake_hold(t, 'lesson');
    const run = t.engine.generate_module_lesson('Tides', 2, 'c1', { tabId: 'tab-1' });
    await flush();
    const dispatched = vi.fn();
    window.addEventListener('tessellon-ai-output', dispatched);
    t.engine.cancel_tab_job('tab-1');
    window.removeEventListener('tessellon-ai-output', dispatched);
    t.fake.streams[0].finish();
    await run;
    expect(t.find('c1')!.writingPaused).toBe(true);
    expect(t.find('c1')!.modules.map((m) => m.number)).toEqual([1]);
    expect(dispatched).toHaveBeenCalledTimes(1);
    expect(t.views.left_modules).toEqual([['c1', 2, 1]]);

    t.engine.resume_course_writing('c1');
    expect(t.find('c1')!.writingPaused).toBeUndefined();
  });
});

// ---- discarding a job's output ----

describe('discard_job_output', () => {
  const chat: GeneralChat = {
    id: 'g1',
    title: 'Chat',
    updatedAt: 5,
    messages: [
      { id: 'u1', role: 'user', content: 'Why?' },
      { id: 'a1', role: 'assistant', content: 'Because the moon and' },
    ],
  };
  const written = () => [
    course('c1', [lesson(1, WHOLE, ['user', 'And neap tides?'], ['assistant', 'They come when'])]),
    course('c2', [lesson(1, WHOLE), lesson(2, 'partial')]),
    course('c3', [lesson(2, 'partial')]),
  ];

  it.each<[string, PageJob, (t: ReturnType<typeof setup>) => void]>([
    [
      'a continuation goes back to its snapshot in a general chat',
      { kind: 'continue', tabId: 't', chatId: 'g1', assistantId: 'a1', createdCourse: false, continueSnapshot: 'Because' },
      (t) => expect(t.ws().generalChats[0].messages[1].content).toBe('Because'),
    ],
    [
      'a continuation goes back to its snapshot in a module',
      { kind: 'continue', tabId: 't', courseId: 'c1', moduleNumber: 1, assistantId: 'chat-1-1', createdCourse: false, continueSnapshot: 'They' },
      (t) => expect(t.find('c1')!.modules[0].messages[2].content).toBe('They'),
    ],
    [
      'a general answer is removed and the chat touched',
      { kind: 'general', tabId: 't', chatId: 'g1', assistantId: 'a1', createdCourse: false },
      (t) => {
        expect(t.ws().generalChats[0].messages.map((m) => m.id)).toEqual(['u1']);
        expect(t.ws().generalChats[0].updatedAt).toBeGreaterThan(5);
      },
    ],
    [
      'a module answer is removed',
      { kind: 'module-chat', tabId: 't', courseId: 'c1', moduleNumber: 1, assistantId: 'chat-1-1', createdCourse: false },
      (t) => expect(t.find('c1')!.modules[0].messages.map((m) => m.id)).toEqual(['lesson-1', 'chat-1-0']),
    ],
    [
      'a plan that created its course deletes it',
      { kind: 'plan', tabId: 't', courseId: 'c1', moduleNumber: 1, createdCourse: true },
      (t) => {
        expect(t.find('c1')).toBeUndefined();
        expect(t.views.left_courses).toEqual(['c1']);
      },
    ],
    [
      'a plan for a course that was there leaves it',
      { kind: 'plan', tabId: 't', courseId: 'c1', moduleNumber: 1, createdCourse: false },
      (t) => expect(t.find('c1')?.modules).toHaveLength(1),
    ],
    [
      'a lesson that created its course deletes it',
      { kind: 'lesson', tabId: 't', courseId: 'c3', moduleNumber: 1, createdCourse: true },
      (t) => expect(t.find('c3')).toBeUndefined(),
    ],
    [
      'another lesson removes its module and moves the tab to the highest one left',
      { kind: 'lesson', tabId: 't', courseId: 'c2', moduleNumber: 2, createdCourse: false },
      (t) => {
        expect(t.find('c2')!.modules.map((m) => m.number)).toEqual([1]);
        expect(t.views.left_modules).toEqual([['c2', 2, 1]]);
      },
    ],
    [
      'a lesson whose course has no other written module deletes the course',
      { kind: 'lesson', tabId: 't', courseId: 'c3', moduleNumber: 2, createdCourse: false },
      (t) => {
        expect(t.find('c3')).toBeUndefined();
        expect(t.views.left_courses).toEqual(['c3']);
      },
    ],
    [
      'a rewrite of a module that was there puts it back',
      { kind: 'lesson', tabId: 't', courseId: 'c2', moduleNumber: 2, createdCourse: false, moduleSnapshot: lesson(2, 'the old text') },
      (t) => expect(t.find('c2')!.modules[1]).toEqual(lesson(2, 'the old text')),
    ],
  ])('%s', (_what, job, check) => {
    const t = setup({ courses: written(), generalChats: [structuredClone(chat)] });
    t.engine.discard_job_output(job);
    check(t);
  });
});

// ---- rebuilding a module ----

describe('"Finish it" on a module that stopped early', () => {
  const start = () =>
    setup({ courses: [course('c1', [lesson(1, WHOLE), lesson(2, 'Neap tides happen when the', ['user', 'Is that monthly?'], ['assistant', 'Twice a month.'])])] });

  it('replaces only the lesson and keeps the follow-up chat', async () => {
    const t = start();
    await t.engine.generate_module_lesson('Tides', 2, 'c1', { tabId: 'tab-1', rebuild: true });
    const mod = t.find('c1')!.modules[1];
    expect(mod.messages.map((m) => m.content)).toEqual([WHOLE, 'Is that monthly?', 'Twice a month.']);
  });

  it('puts the module back as it was when cancelled', async () => {
    const t = start();
    const before = structuredClone(t.find('c1')!);
    fake_hold(t, 'lesson');
    const run = t.engine.generate_module_lesson('Tides', 2, 'c1', { tabId: 'tab-1', rebuild: true });
    await flush();
    t.fake.streams[0].push('A new start');
    expect(t.text_of('c1', 2)).toBe('A new start');
    t.engine.cancel_tab_job('tab-1');
    t.fake.streams[0].finish();
    await run;
    expect(t.find('c1')!.modules).toEqual(before.modules);
    expect(t.views.left_courses).toEqual([]);
  });
});

// ---- the composer ----

describe('composer commands', () => {
  it.each([
    ['module 3', 3],
    ['Go to Module 2', 2],
    ['continue with module4', 4],
    ['  open module 0 ', 0],
    ['next', 'next'],
    ['Next   module', 'next'],
    ['keep going', 'next'],
    ['continue', 'next'],
    ['what is module 3 about?', null],
    ['next time', null],
  ])('%s → %s', (text, expected) => {
    expect(module_command(text)).toBe(expected);
  });

  it('writes nothing for "next" on a module not passed, or for a locked module', async () => {
    const t = setup({ courses: [course('c1', [lesson(1, WHOLE)])] });
    const at = { tabId: 'tab-1', courseId: 'c1', moduleNumber: 1 };
    await t.engine.composer_module_request('next', at);
    await t.engine.composer_module_request('module 3', at);
    expect(t.fake.streams).toEqual([]);
    expect(t.find('c1')!.modules).toHaveLength(1);
    expect(t.engine.composer_module_request('why is that?', at)).toBeNull();
  });

  it.each<[string, number, number | null]>([
    ['next', 1, 2],
    ['next', 2, null], // module 2 is not passed
    ['module 2', 1, 2],
    ['go to module 3', 1, null], // module 3 is still locked
    ['Why twice a day?', 1, null],
  ])('the album viewer moves to the module "%s" at module %s asks for: %s', (text, current, expected) => {
    const plan = fallback_course_plan('Tides');
    plan.modules[0].status = 'passed';
    plan.modules[1].status = 'active';
    expect(module_command_target(text, course('c1', [lesson(1, WHOLE)], plan), current)).toBe(expected);
  });

  it('"next" on a passed module writes the one after it', async () => {
    const passed = fallback_course_plan('Tides');
    passed.modules[0].status = 'passed';
    passed.modules[1].status = 'active';
    const t = setup({ courses: [course('c1', [lesson(1, WHOLE)], passed)] });
    await t.engine.composer_module_request('next', { tabId: 'tab-1', courseId: 'c1', moduleNumber: 1 });
    expect(t.text_of('c1', 2)).toBe(WHOLE);
  });
});

// ---- background writing ----

describe('background writing', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it('retries a failing module at most 3 times', async () => {
    const t = setup({ courses: [course('c1', [lesson(1, WHOLE)])] });
    t.fake.replies.lesson = new Error('boom');
    t.engine.start();
    await vi.advanceTimersByTimeAsync(5000);
    const tries = (n: number) => t.fake.streams.filter((s) => s.prompt.includes(`Write Module ${n} only`)).length;
    expect([tries(2), tries(3)]).toEqual([3, 3]);
    expect(t.text_of('c1', 2)).toBe('boom');
    expect(t.engine.background.get()).toEqual([]);
    t.engine.stop();
  });

  it('writes one module at a time with a local model, even in parallel mode', async () => {
    const t = setup(
      { courses: [course('c1', [lesson(1, WHOLE)])] },
      { moduleGenerationMode: 'parallel', moduleGenerationConcurrency: 3 },
    );
    t.views.model = 'llama3.2';
    fake_hold(t, 'lesson');
    t.engine.start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.fake.streams).toHaveLength(1);
    expect(t.fake.requests).toHaveLength(0);
    expect(t.engine.running.get().map((j) => j.tabId)).toEqual(['background:c1:2']);
    expect(t.engine.background.get()).toEqual([{ courseId: 'c1', topic: 'Tides', moduleNumber: 2 }]);
    t.engine.stop();
  });

  it('runs cloud writers in parallel up to the setting', async () => {
    const t = setup(
      { courses: [course('c1', [lesson(1, WHOLE)], { ...fallback_course_plan('Tides'), totalModules: 4, modules: [...fallback_course_plan('Tides').modules, { ...fallback_course_plan('Tides').modules[2], moduleId: 4 }] })] },
      { moduleGenerationMode: 'parallel', moduleGenerationConcurrency: 2 },
    );
    t.engine.start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.fake.requests.map((r) => r.kind)).toEqual(['lesson', 'lesson']);
    expect(t.engine.running.get()).toEqual([]);
    t.fake.requests[0].answer.resolve(WHOLE);
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.fake.requests).toHaveLength(3);
    expect(t.text_of('c1', 2)).toBe(WHOLE);
    expect(t.find('c1')!.modules[1].studyTerms).toHaveLength(2);
    t.engine.stop();
  });

  it('a parallel writer retries a module whose lesson failed, at most 3 times', async () => {
    const t = setup(
      { courses: [course('c1', [lesson(1, WHOLE)])] },
      { moduleGenerationMode: 'parallel', moduleGenerationConcurrency: 2 },
    );
    t.engine.start();
    // every answer fails; each failure leaves the error text in the module
    for (let answered = 0; answered < 10; answered++) {
      await vi.advanceTimersByTimeAsync(1000);
      const waiting = t.fake.requests.slice(answered);
      if (waiting.length === 0) break;
      waiting[0].answer.reject(new Error('Could not reach the proxy.'));
    }
    const tries = (n: number) => t.fake.requests.filter((r) => r.prompt.includes(`Write Module ${n} only`)).length;
    expect([tries(2), tries(3)]).toEqual([3, 3]);
    expect(t.text_of('c1', 2)).toBe('Could not reach the proxy.');
    expect(t.engine.background.get()).toEqual([]);
    t.engine.stop();
  });

  it('a parallel writer never brings back a course that was deleted meanwhile, nor writes into it', async () => {
    const research = deferred<never[]>();
    const t = setup(
      { courses: [course('c1', [lesson(1, WHOLE)]), course('c2', [lesson(1, WHOLE)])] },
      { moduleGenerationMode: 'parallel', moduleGenerationConcurrency: 2 },
      () => research.promise,
    );
    t.engine.start();
    await vi.advanceTimersByTimeAsync(1000);
    // c1's two writers are researching; c1 goes to the bin before they write anything
    expect(t.engine.background.get().map((e) => e.courseId)).toEqual(['c1', 'c1']);
    t.session.update((ws) => ({ ...ws, courses: ws.courses.filter((c) => c.id !== 'c1') }));
    research.resolve([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.ws().courses.map((c) => c.id)).toEqual(['c2']);
    // c2's writers got as far as asking; c2 is deleted before the answers come
    expect(t.fake.requests).toHaveLength(2);
    t.session.update((ws) => ({ ...ws, courses: [] }));
    t.fake.requests[0].answer.resolve(WHOLE);
    t.fake.requests[1].answer.reject('Could not reach the proxy.');
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.ws().courses).toEqual([]);
    t.engine.stop();
  });

  it('stops for a paused course and picks it up again after "Resume writing"', async () => {
    const t = setup({ courses: [course('c1', [lesson(1, WHOLE)], undefined, { writingPaused: true })] });
    t.engine.start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.fake.streams).toEqual([]);
    t.engine.resume_course_writing('c1');
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.find('c1')!.modules.map((m) => m.number)).toEqual([1, 2, 3]);
    expect(writing_progress(t.find('c1')!)).toEqual({ written: 3, total: 3 });
    t.engine.stop();
  });
});

describe('unwritten_modules', () => {
  it('lists planned modules that are missing, empty, failed, short or cut off', () => {
    const c = course('c1', [
      lesson(1, WHOLE),
      lesson(2, LESSON_FAILED),
      lesson(3, BODY),
    ]);
    c.plan = { ...c.plan!, modules: [...c.plan!.modules, { ...c.plan!.modules[2], moduleId: 4 }, { ...c.plan!.modules[2], moduleId: 5 }] };
    c.modules.push(lesson(5, '   '));
    expect(unwritten_modules(c)).toEqual([2, 3, 4, 5]);
    expect(writing_progress(c)).toEqual({ written: 1, total: 5 });
    expect(unwritten_modules(course('c2', [], null as never))).toEqual([]);
  });
});

describe('a window going away', () => {
  it('cancels the native streams of its own jobs only, and leaves the workspace as it stands', () => {
    const { engine, fake, ws } = setup();
    engine.start_page_job({ kind: 'general', tabId: 'tab-a', chatId: 'c1', createdCourse: false });
    engine.start_page_job({ kind: 'lesson', tabId: 'background:k:2', courseId: 'k', moduleNumber: 2, createdCourse: false });
    const before = ws();
    engine.cancel_own_streams();
    expect(fake.cancelled).toEqual(['tab-a#1', 'background:k:2#2']);
    expect(ws()).toBe(before);
  });
});
