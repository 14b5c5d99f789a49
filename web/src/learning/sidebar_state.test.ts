import { describe, expect, it } from 'vitest';
import type { ChatMessage, Course, PlanStatus } from '../model/workspace';
import {
  capability_rows,
  effective_model,
  library_tab_for_key,
  model_note,
  model_switch,
  module_rows,
  sidebar_mode,
  type ModelCapability,
} from './sidebar_state';

const LESSON = `${'Yeast eats sugar and lets out gas, which lifts the dough. '.repeat(10)}That is why bread rises.`;
const lesson = (content: string): ChatMessage[] => [{ id: `m-${content.length}`, role: 'assistant', content }];

function bread(statuses: PlanStatus[], written: Record<number, string>, fields: Partial<Course> = {}): Course {
  return {
    id: 'c1',
    topic: 'Bread',
    modules: Object.entries(written).map(([n, text]) => ({ number: Number(n), title: `Written ${n}`, messages: lesson(text) })),
    plan: {
      topic: 'Bread',
      totalModules: statuses.length,
      modules: statuses.map((status, i) => ({
        moduleId: i + 1,
        title: `Plan ${i + 1}`,
        learningObjective: '',
        requiresWebResearch: false,
        visualType: 'MERMAID_DIAGRAM',
        visualSpec: '',
        checkpointQuiz: [],
        status,
      })),
    },
    expanded: true,
    presetStyle: 'hands_on',
    presetDepth: 'from_scratch',
    updatedAt: 0,
    ...fields,
  };
}

const marks = (course: Course, jobs: Parameters<typeof module_rows>[1] = []) =>
  module_rows(course, jobs, { courseId: null, moduleNumber: 1 }).map((r) => [r.queue ?? r.prefix, r.disabled]);

describe('module rows', () => {
  it('marks the module being written and queues the unwritten ones after it', () => {
    const course = bread(['passed', 'active', 'locked', 'locked'], { 1: LESSON });
    const job = { kind: 'lesson', courseId: 'c1', moduleNumber: 2 };
    expect(marks(course, [job])).toEqual([
      ['Done · ', false],
      ['Generating', true],
      ['Waiting', true],
      ['Waiting', true],
    ]);
  });

  it('queues nothing of a paused course unless its job runs before the module', () => {
    const course = bread(['passed', 'active', 'locked'], { 1: LESSON }, { writingPaused: true });
    expect(marks(course)).toEqual([
      ['Done · ', false],
      ['', false],
      ['Read ahead · ', false],
    ]);
    expect(marks(course, [{ kind: 'plan', courseId: 'c1', moduleNumber: 2 }]).map(([m]) => m)).toEqual(['Done · ', 'Generating', 'Waiting']);
    // A chat in the course or another course's lesson does not count.
    expect(marks(course, [{ kind: 'module-chat', courseId: 'c1', moduleNumber: 1 }, { kind: 'lesson', courseId: 'c2', moduleNumber: 1 }]).map(([m]) => m))
      .toEqual(['Done · ', '', 'Read ahead · ']);
  });

  it('reads locked modules as previews or read-aheads and flags unfinished lessons', () => {
    const cut = `${'The crust forms when the surface dries and browns in the heat of the oven, '.repeat(8)}and then the`;
    const course = bread(['passed', 'active', 'locked', 'locked'], { 1: LESSON, 2: cut, 3: LESSON }, { writingPaused: true });
    const rows = module_rows(course, [], { courseId: 'c1', moduleNumber: 3 });
    expect(rows.map((r) => r.prefix)).toEqual(['Done · ', 'Unfinished · ', 'Preview · ', 'Read ahead · ']);
    expect(rows.map((r) => r.tooltip)).toEqual([undefined, 'This lesson stopped early — click to finish it', undefined, undefined]);
    expect(rows.map((r) => r.active)).toEqual([false, false, true, false]);
    expect(rows[2].title).toBe('Written 3');
    expect(rows[3].title).toBe('Plan 4');
  });

  it('counts the written modules of a course without a plan as done', () => {
    const course = { ...bread([], { 1: LESSON, 2: LESSON }), plan: null };
    expect(marks(course)).toEqual([
      ['Done · ', false],
      ['Done · ', false],
    ]);
  });
});

describe('folding and the library tabs', () => {
  it.each([
    [false, false, 'pinned'],
    [false, true, 'pinned'],
    [true, true, 'overlay'],
    [true, false, null],
  ] as const)('auto hide %s with something open %s is %s', (auto, open, mode) => {
    expect(sidebar_mode(auto, open)).toBe(mode);
  });

  it('moves between the library tabs with wrapping arrows, Home and End', () => {
    expect(library_tab_for_key('ArrowRight', 'playlists')).toBe('curriculum');
    expect(library_tab_for_key('ArrowUp', 'curriculum')).toBe('playlists');
    expect(library_tab_for_key('ArrowDown', 'general')).toBe('favorites');
    expect(library_tab_for_key('End', 'curriculum')).toBe('playlists');
    expect(library_tab_for_key('Home', 'favorites')).toBe('curriculum');
    expect(library_tab_for_key('Enter', 'favorites')).toBeNull();
  });
});

describe('the model panel', () => {
  it("takes the tab's own model only while the list holds it", () => {
    expect(effective_model(['llama3', 'openai/gpt-4o'], 'llama3', 'openai/gpt-4o')).toBe('openai/gpt-4o');
    expect(effective_model(['llama3'], 'llama3', 'openai/gpt-4o')).toBe('llama3');
    expect(effective_model([], '', 'llama3')).toBe('');
  });

  it.each<[string, string[], 'auto' | 'local' | 'cloud', string, string]>([
    ['both kinds listed', ['llama3', 'openai/gpt-4o'], 'auto', 'Use your local model in this tab', 'Use your cloud API key in this tab'],
    ['nothing listed', [], 'auto', 'No local model found — start Ollama to use one', 'No cloud key saved — add one in Settings → Primary Model'],
    ['cloud only', ['openai/gpt-4o'], 'cloud', 'Local models are hidden — set Settings → Primary Model to "Local + Cloud"', 'Use your cloud API key in this tab'],
    ['local only', ['ollama/llama3'], 'local', 'Use your local model in this tab', 'Cloud models are hidden — set Settings → Primary Model to "Local + Cloud"'],
  ])('the Local / Cloud switch with %s', (_name, models, mode, local_title, cloud_title) => {
    const sides = model_switch(models, models[0] ?? '', mode);
    expect([sides.local.title, sides.cloud.title]).toEqual([local_title, cloud_title]);
    expect(sides.local.model).toBe(models.find((m) => !m.includes('/') || m.startsWith('ollama/')) ?? null);
  });

  it('marks the side of the effective model and picks the first model of each kind', () => {
    const sides = model_switch(['anthropic/claude', 'llama3', 'openai/gpt-4o', 'qwen2'], 'openai/gpt-4o', 'auto');
    expect([sides.local.active, sides.cloud.active]).toEqual([false, true]);
    expect([sides.local.model, sides.cloud.model]).toEqual(['llama3', 'anthropic/claude']);
  });

  it.each<['auto' | 'local' | 'cloud', string, boolean, string, boolean]>([
    ['cloud', 'openai/gpt-4o', false, 'Local models are hidden.', true],
    ['local', 'llama3', true, 'Cloud models are hidden.', true],
    ['auto', 'llama3', false, 'Local runs one job at a time — other tabs wait.', false],
    ['auto', 'openai/gpt-4o', true, 'Cloud can generate in several tabs at once. This tab only — other tabs keep their own.', false],
  ])('the note in mode %s for %s', (mode, model, own, text, show_both) => {
    expect(model_note(mode, model, own)).toEqual({ text, show_both });
  });

  it('lists every capability but writing, in the panel order, with the reason in the tooltip of what is missing', () => {
    const cap = (id: string, supported: boolean, reason = '', alternative = ''): ModelCapability => ({
      id,
      supported,
      reason,
      alternative,
      description: `About ${id}.`,
    });
    const rows = capability_rows([
      cap('webResearch', true),
      cap('text', true),
      cap('video', false, 'Needs your own key.', 'Add one.'),
      cap('vision', false, '', 'Switch this tab.'),
    ]);
    expect(rows.map((r) => [r.label, r.supported, r.tooltip])).toEqual([
      ['Reading images', false, 'About vision.\nUnavailable: Switch this tab.'],
      ['Video', false, 'About video.\nUnavailable: Needs your own key. Add one.'],
      ['Web research', true, 'About webResearch.'],
    ]);
  });
});
