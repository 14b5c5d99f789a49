import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  APP_COMMAND_EVENT,
  LearningFrame,
  library_link_handlers,
  MODELS_FAILED,
  NO_MODELS,
  setup_shows,
  type FrameDeps,
  type SetupShowFacts,
  type ReadingPrefsAccess,
} from './learning_frame';
import { measure_step, zoom_step } from '../learning/reading_prefs';
import type { Tab } from './tabs';
import { normalise_workspace, type LearningWorkspace } from '../model/workspace';

const t = (id: string, fields: Partial<Tab> = {}): Tab => ({ id, kind: 'new-topic', pinned: false, ...fields });

function setup(window_id: string, tabs: Tab[], active = tabs[0]?.id ?? '') {
  let ws: LearningWorkspace = normalise_workspace(undefined);
  const steps: string[] = [];
  const reading = { focusMode: false, zoom: 1, measure: 90, face: 'sans' };
  const deps: FrameDeps = {
    window_id,
    workspace: {
      get: () => ws,
      update: (change) => (ws = change(ws)),
    },
    engine: { cancel_tab_job: vi.fn((id: string, discard?: boolean) => void steps.push(`cancel ${id} ${discard}`)) },
    list_models: vi.fn(async () => ['ollama/llama3', 'openai/gpt']),
    default_model: () => '',
    registry: {
      upsert: vi.fn((record) => void steps.push(`upsert ${record.id === window_id ? 'own' : 'new'}`)),
      remove: vi.fn((id) => void steps.push(`remove ${id}`)),
    },
    windows: {
      bounds: vi.fn(async () => ({ x: 200, y: 100, width: 1200, height: 800 })),
      open_tab_window: vi.fn(async (_record, _dx, _dy, for_tab) => void steps.push(`open ${for_tab}`)),
      close_current_window: vi.fn(async () => void steps.push('close window')),
      open_workspace_window: vi.fn(async () => {}),
      open_study_window: vi.fn(async () => {}),
    },
    mark_closing: vi.fn(() => void steps.push('mark closing')),
    visual: { auto_hide_sidebar: () => true, set_auto_hide_sidebar: vi.fn() },
    reading: {
      current: () => reading,
      set: vi.fn((key, value) => void Object.assign(reading, { [key]: value })),
    } as ReadingPrefsAccess,
  };
  const frame = new LearningFrame(deps, { tabs, activeTabId: active });
  return { frame, deps, steps, reading, ws: () => ws };
}

const ids = (frame: LearningFrame): string => frame.get().tabs.map((x) => x.id).join('');

afterEach(() => vi.restoreAllMocks());

describe('closing the last tab', () => {
  it('in the main window gives one new-topic tab, shown', () => {
    const { frame, deps, ws } = setup('main', [t('a', { kind: 'chat', chatId: 'c' })]);
    frame.close_tab('a');
    const [only] = frame.get().tabs;
    expect(frame.get().tabs).toHaveLength(1);
    expect(only).toMatchObject({ kind: 'new-topic', pinned: false });
    expect(frame.get().activeTabId).toBe(only.id);
    expect(ws().viewMode).toBe('new-topic');
    expect(deps.windows.close_current_window).not.toHaveBeenCalled();
  });

  it('in a pop-out window marks it closing, drops its record and closes it', () => {
    const { frame, steps } = setup('win-1', [t('a')]);
    frame.close_tab('a');
    expect(steps).toEqual(['cancel a true', 'mark closing', 'remove win-1', 'close window']);
    expect(frame.get().closed.map((x) => x.id)).toEqual(['a']);
  });
});

describe('a closed tab’s generation', () => {
  it.each<[string, (f: LearningFrame) => void, boolean]>([
    ['the learner’s close discards the unfinished output', (f) => f.close_tab('a'), true],
    ['another window taking the tab keeps it', (f) => f.tab_taken('a'), false],
  ])('%s', (_name, act, discard) => {
    const { frame, deps } = setup('main', [t('a'), t('b')]);
    act(frame);
    expect(deps.engine.cancel_tab_job).toHaveBeenCalledWith('a', discard);
    expect(ids(frame)).toBe('b');
  });
});

describe('new windows', () => {
  it('detaching opens the new window at the pointer before the tab leaves, without discarding', async () => {
    const { frame, deps, steps } = setup('win-1', [t('a', { kind: 'chat', chatId: 'c' })]);
    await frame.detach_tab(frame.get().tabs[0], 500, 400);
    expect(steps).toEqual(['upsert new', 'open true', 'cancel a false', 'mark closing', 'remove win-1', 'close window']);
    const [record, dx, dy] = vi.mocked(deps.windows.open_tab_window).mock.calls[0];
    expect(record).toMatchObject({ tabs: [t('a', { kind: 'chat', chatId: 'c' })], activeTabId: 'a', x: 460, y: 384, width: 980, height: 720 });
    expect(record.id).toMatch(/^win-[0-9a-f-]{36}$/);
    expect([dx, dy]).toEqual([500, 400]);
  });

  it.each<[string, object, object]>([
    ['beside this window, the same size', { x: 200, y: 100, width: 1200, height: 800 }, { x: 240, y: 140, width: 1200, height: 800 }],
    ['at the defaults when the bounds are unknown', { x: Number.NaN, y: Number.NaN, width: 0, height: 0 }, { x: 120, y: 120, width: 980, height: 720 }],
  ])('"open in new window" opens %s', async (_name, bounds, placed) => {
    const { frame, deps } = setup('main', [t('a')]);
    vi.mocked(deps.windows.bounds).mockResolvedValue(bounds as never);
    await frame.open_in_new_window({ kind: 'module', courseId: 'k', moduleNumber: 2 });
    const [record, dx, dy, for_tab] = vi.mocked(deps.windows.open_tab_window).mock.calls[0];
    expect(record).toMatchObject(placed);
    expect(record.tabs).toEqual([{ id: record.activeTabId, pinned: false, kind: 'module', courseId: 'k', moduleNumber: 2 }]);
    expect([dx, dy, for_tab]).toEqual([120, 120, true]);
    expect(ids(frame)).toBe('a');
  });
});

describe('the strip’s new tab', () => {
  it('is a new-topic tab of its own, appended and shown, that follows the window’s model', async () => {
    const { frame, ws } = setup('main', [t('a', { kind: 'chat', chatId: 'c' })]);
    await frame.reload_models();
    frame.open_new_topic_tab();
    const [, added] = frame.get().tabs;
    expect(added).toEqual({ id: frame.get().activeTabId, kind: 'new-topic', pinned: false });
    expect(ws().viewMode).toBe('new-topic');
  });
});

describe('commands', () => {
  it.each<[string, string[], (s: ReturnType<typeof setup>) => unknown, unknown]>([
    ['a new tab', ['tab.new'], (s) => s.frame.get().tabs.length, 3],
    ['closing the active tab', ['tab.close'], (s) => ids(s.frame), 'a'],
    ['reopening it', ['tab.close', 'tab.reopen'], (s) => [ids(s.frame), s.frame.get().activeTabId], ['ab', 'b']],
    ['next, wrapping round', ['tab.next'], (s) => s.frame.get().activeTabId, 'a'],
    ['previous', ['tab.prev'], (s) => s.frame.get().activeTabId, 'a'],
    ['the palette', ['palette.open'], (s) => s.frame.get().palette, 'commands'],
    ['the search palette', ['search.global'], (s) => s.frame.get().palette, 'search'],
    ['settings open, then closed', ['view.settings', 'view.settings'], (s) => s.frame.get().settingsOpen, false],
    ['the surface editor closes settings', ['view.settings', 'view.surfaceEditor'], (s) => [s.frame.get().settingsOpen, s.frame.get().surfaceEditor], [false, true]],
    ['the review panel', ['course.review'], (s) => s.frame.get().studyPanel, 'review'],
    ['zoom in twice', ['view.zoomIn', 'view.zoomIn'], (s) => s.reading.zoom, 1.2],
    ['zoom reset', ['view.zoomOut', 'view.zoomReset'], (s) => s.reading.zoom, 1],
    ['narrower', ['reading.narrower'], (s) => s.reading.measure, 85],
    ['dyslexic twice', ['reading.dyslexic', 'reading.dyslexic'], (s) => s.reading.face, 'sans'],
    ['focus mode', ['view.focusMode'], (s) => s.reading.focusMode, true],
    ['the sidebar pin', ['view.sidebarPin'], (s) => vi.mocked(s.deps.visual.set_auto_hide_sidebar).mock.calls, [[false]]],
  ])('%s', (_name, commands, read, expected) => {
    const s = setup('main', [t('a'), t('b')], 'b');
    for (const id of commands) s.frame.run_app_command(id);
    expect(read(s)).toEqual(expected);
  });

  it('passes ids it does not know to the views', () => {
    const seen = vi.fn();
    window.addEventListener(APP_COMMAND_EVENT, (e) => seen((e as CustomEvent).detail), { once: true });
    setup('main', [t('a')]).frame.run_app_command('lesson.readAloud');
    expect(seen).toHaveBeenCalledWith('lesson.readAloud');
  });

  it('Escape closes every dialog of the frame', () => {
    const { frame } = setup('main', [t('a')]);
    for (const id of ['view.settings', 'palette.open', 'course.progress']) frame.run_app_command(id);
    frame.close_all();
    expect(frame.get()).toMatchObject({ settingsOpen: false, palette: null, studyPanel: null, surfaceEditor: false });
  });

  it.each<[number, 0.1 | -0.1, number]>([
    [1.6, 0.1, 1.6],
    [0.7, -0.1, 0.7],
    [1.1, 0.1, 1.2],
  ])('zoom %f by %f is %f', (zoom, step, next) => expect(zoom_step(zoom, step)).toBe(next));

  it.each<[number, 5 | -5, number]>([
    [55, -5, 55],
    [70, -5, 65],
    [120, 5, 120],
  ])('measure %i by %i is %i', (measure, step, next) => expect(measure_step(measure, step)).toBe(next));
});

describe('the model list', () => {
  it('picks the window’s model and drops tab models that are no longer listed', async () => {
    const { frame } = setup('main', [t('a', { modelId: 'openai/gpt' }), t('b', { modelId: 'gone/model' })]);
    expect(frame.get().modelsListed).toBe(false); // not asked yet: no "No models found" before the answer
    await frame.reload_models();
    expect(frame.get()).toMatchObject({ selectedModel: 'ollama/llama3', modelMessage: '', modelsListed: true });
    expect(frame.get().tabs.map((x) => x.modelId)).toEqual(['openai/gpt', undefined]);
    expect(frame.tab_model('a')).toBe('openai/gpt');
    expect(frame.tab_model('b')).toBe('ollama/llama3');
  });

  it.each<[string, () => Promise<string[]>, string]>([
    ['an empty list', async () => [], NO_MODELS],
    ['a failure with a text', async () => Promise.reject('Ollama is not running.'), 'Ollama is not running.'],
    ['a failure without one', async () => Promise.reject(new Error('')), MODELS_FAILED],
  ])('%s leaves no selection and says why; tabs keep their models', async (_name, list, message) => {
    const { frame, deps } = setup('main', [t('a', { modelId: 'openai/gpt' })]);
    deps.list_models = list;
    await frame.reload_models();
    expect(frame.get()).toMatchObject({ models: [], selectedModel: '', modelMessage: message, modelsListed: true });
    expect(frame.get().tabs[0].modelId).toBe('openai/gpt');
  });
});

describe('what the engine asks of the tabs', () => {
  it('shows a module in the tab that asked, or in the active tab for a job outside the tabs', () => {
    const { frame, ws } = setup('main', [t('a'), t('b', { modelId: 'm' })], 'b');
    const views = frame.engine_views();
    views.show_module('a', 'k', 1);
    views.show_module('workspace', 'k', 2);
    expect(frame.get().tabs).toEqual([
      { id: 'a', pinned: false, kind: 'module', courseId: 'k', moduleNumber: 1 },
      { id: 'b', pinned: false, modelId: 'm', kind: 'module', courseId: 'k', moduleNumber: 2 },
    ]);
    expect([ws().activeCourseId, ws().currentModule]).toEqual(['k', 2]);
    expect(views.active_course_id()).toBe('k');

    views.leave_module('k', 2, 1);
    expect(frame.get().tabs[1]).toMatchObject({ kind: 'module', moduleNumber: 1 });
    views.leave_course('k');
    expect(frame.get().tabs.map((x) => x.kind)).toEqual(['new-topic', 'new-topic']);
    expect(ws().viewMode).toBe('new-topic');
  });
});

describe('window events and library links', () => {
  it('a project opened elsewhere opens settings on its workspace tab and tells the views', () => {
    const changed = vi.fn();
    window.addEventListener('tessellon-devmode-changed', changed, { once: true });
    const { frame } = setup('main', [t('a')]);
    frame.project_opened();
    expect(frame.get()).toMatchObject({ settingsOpen: true, settingsTab: 'workspace' });
    expect(changed).toHaveBeenCalled();
    frame.open_surface_editor();
    expect(frame.get()).toMatchObject({ settingsOpen: false, surfaceEditor: true });
  });

  it('a primary click navigates the current tab, a middle click opens a new tab and suppresses the default', () => {
    const { frame } = setup('main', [t('a')]);
    const links = library_link_handlers(frame, { kind: 'chat', chatId: 'c1' });
    const press = { button: 1, preventDefault: vi.fn() };
    links.onMouseDown(press);
    links.onAuxClick(press);
    expect(press.preventDefault).toHaveBeenCalledTimes(2);
    expect(frame.get().tabs.map((x) => [x.id === 'a', x.kind])).toEqual([[true, 'new-topic'], [false, 'chat']]);
    frame.select_tab('a');
    links.onClick({ button: 0, preventDefault: vi.fn() });
    expect(frame.get().tabs.map((x) => [x.id === 'a', x.kind])).toEqual([[true, 'chat'], [false, 'chat']]);
    const own = vi.fn();
    library_link_handlers(frame, { kind: 'chat', chatId: 'c2' }, own).onClick({ button: 0, preventDefault: vi.fn() });
    expect(own).toHaveBeenCalled();
  });
});

describe('following the default model', () => {
  it('drops only the active tab\'s own model', () => {
    const { frame } = setup('main', [t('a', { modelId: 'openai/gpt-4o' }), t('b', { modelId: 'openai/gpt-4o' })], 'a');
    frame.follow_default();
    expect(frame.get().tabs.map((x) => x.modelId ?? null)).toEqual([null, 'openai/gpt-4o']);
  });
});

describe('when the first-run set-up shows', () => {
  const base: SetupShowFacts = {
    tourRunning: false,
    setupReplay: false,
    studentName: 'Ada',
    nameAtLoad: 'Ada',
    onboardingLoaded: true,
    onboardingCompleted: true,
  };
  it.each<[string, Partial<SetupShowFacts>, boolean]>([
    ['a learner with a name who completed it', {}, false],
    ['asked for again', { setupReplay: true }, true],
    ['never while the tour runs, even when asked for', { setupReplay: true, tourRunning: true }, false],
    ['a blank name', { studentName: '  ', nameAtLoad: '' }, true],
    ['a name typed since the load, not completed', { nameAtLoad: '', onboardingCompleted: false }, true],
    ['a name known at load, not completed (an older install)', { onboardingCompleted: false }, false],
    ['not completed but the state not loaded yet', { nameAtLoad: '', onboardingCompleted: false, onboardingLoaded: false }, false],
    // Before the workspace has loaded the name is not known yet: no flash of the set-up.
    ['before the workspace has loaded', { studentName: '', nameAtLoad: null }, false],
  ])('%s: %s', (_name, change, shows) => {
    expect(setup_shows({ ...base, ...change })).toBe(shows);
  });
});

describe('the set-up and the tour', () => {
  it('"Replay App Tour" closes settings, opens a new topic and runs the tour; "Re-run Setup Wizard" stops it', () => {
    const { frame, ws } = setup('main', [t('a', { kind: 'chat', chatId: 'c' })]);
    frame.open_settings('general');
    frame.rerun_setup();
    frame.start_tour();
    expect(frame.get()).toMatchObject({ settingsOpen: false, setupReplay: false, tourRunning: true });
    expect(frame.active_tab()?.kind).toBe('new-topic');
    expect(ws().viewMode).toBe('new-topic');
    frame.open_settings('general');
    frame.rerun_setup();
    expect(frame.get()).toMatchObject({ settingsOpen: false, setupReplay: true, tourRunning: false });
  });
});
