import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  choose_subject_guide,
  course_presets,
  learning_presets_block,
  normalise_learning_presets,
  subject_guide_lines,
  type LearningPresets,
} from './presets';
import { detect_subject_domain, domain_practice_line, is_local_ai_topic, is_technical_topic } from '../../library/subject_domains';

const DEFAULTS: LearningPresets = { style: 'hands_on', depth: 'from_scratch', pace: 'checkpoints', audience: 'learner' };

describe('normalise_learning_presets', () => {
  it.each<[string, unknown, LearningPresets]>([
    ['nothing stored', undefined, DEFAULTS],
    ['an unknown style and audience', { style: 'casual', audience: 'class' }, DEFAULTS],
    [
      "a course's camel-case fields",
      { presetStyle: 'conceptual', presetDepth: 'skim', presetPace: 'reading', presetAudience: 'teacher', gradeLevel: ' 6–8 ' },
      { style: 'conceptual', depth: 'skim', pace: 'reading', audience: 'teacher', gradeLevel: '6–8' },
    ],
    [
      "a course's snake-case fields",
      { preset_style: 'mentor_coach', preset_depth: 'in_depth', preset_pace: 'reading', preset_audience: 'learner', grade_level: 'College' },
      { style: 'mentor_coach', depth: 'in_depth', pace: 'reading', audience: 'learner', gradeLevel: 'College' },
    ],
    ['a grade level of spaces only', { gradeLevel: '   \t ' }, DEFAULTS],
    ['a grade level that is not text', { gradeLevel: 9 }, DEFAULTS],
    ['inner white space in a grade level', { gradeLevel: 'Year\n  9   pupils' }, { ...DEFAULTS, gradeLevel: 'Year 9 pupils' }],
  ])('%s', (_name, raw, expected) => {
    expect(normalise_learning_presets(raw)).toEqual(expected);
  });

  it('cuts a 60-character grade level to 40', () => {
    expect(normalise_learning_presets({ gradeLevel: 'g'.repeat(60) }).gradeLevel).toBe('g'.repeat(40));
  });

  it('reads a stored course the same way', () => {
    expect(course_presets({ id: 'c', topic: 't', presetStyle: 'visual_first' }).style).toBe('visual_first');
  });
});

describe('learning_presets_block', () => {
  const style_line = (presets: Partial<LearningPresets>, technical: boolean): string =>
    learning_presets_block(presets, technical).split('\n')[1];

  it.each<[string, Partial<LearningPresets>, boolean, string]>([
    [
      'a learner course keeps the Do-this-now clause',
      {},
      true,
      '- Style: hands-on. Mandate working commands, one real exercise, and a ## Do this now section the student can perform immediately.',
    ],
    ['a teacher course on a computing topic loses it', { audience: 'teacher' }, true, '- Style: hands-on. Mandate working commands, one real exercise.'],
    [
      'a reading course on another topic loses it',
      { pace: 'reading' },
      false,
      "- Style: hands-on. One real exercise the student performs with the subject's own materials.",
    ],
    [
      'a learner course on another topic gets the no-software form',
      {},
      false,
      "- Style: hands-on. One real exercise the student performs with the subject's own materials, and a ## Do this now section they can do immediately — no software, no commands.",
    ],
    [
      'a style without the clause is unchanged for a teacher',
      { style: 'conceptual', audience: 'teacher' },
      true,
      '- Style: conceptual. Teach the mental model and the "why" first. Analogies are fine in one sentence. Still use the real jargon after you define it.',
    ],
  ])('%s', (_name, presets, technical, line) => {
    expect(style_line(presets, technical)).toBe(line);
  });

  it('adds the reading line and the teacher line with the grade level', () => {
    const block = learning_presets_block({ pace: 'reading', audience: 'teacher', gradeLevel: '9th grade', depth: 'skim' });
    const lines = block.split('\n');
    expect(lines[0]).toBe('Learning presets:');
    expect(lines[2]).toMatch(/^- Depth: skim \/ speed\./);
    expect(lines[3]).toMatch(/^- Pace: reading only\. This course has no checkpoints and no homework\./);
    expect(lines[4]).toMatch(/^- Audience: a teacher preparing to teach this to a class \(9th grade\)\. Write to the teacher as a colleague;/);
    expect(block).not.toContain('Infer the grade level');
  });

  it('asks a teacher course without a grade level to infer one', () => {
    expect(learning_presets_block({ audience: 'teacher' })).toMatch(
      /a class\. Write to the teacher.*\(the required shape below says exactly what it contains\)\. Infer the grade level from the topic; if it names none, assume high school and say so in the lesson plan\.$/,
    );
  });
});

describe('subject domains and guides', () => {
  it.each<[string, string]>([
    ['history of computing', 'history'],
    ['Linux', 'computing'],
    ['Intro to Python', 'computing'],
    ['Baking bread', 'trades'],
    ['Knots', 'general'],
    // The first matching pattern wins: computing comes before science.
    ['Python for cell biology', 'computing'],
    ['The Ottoman empire', 'history'],
    ['Calculus for physics', 'math'],
    // names that end in a sign rather than a letter
    ['C++', 'computing'],
    ['Templates in C++ for beginners', 'computing'],
    ['C# and .NET', 'computing'],
    ['Learning C#', 'computing'],
    ['C+ grades explained', 'general'],
  ])('%s is a %s topic', (topic, domain) => {
    expect(detect_subject_domain(topic)).toBe(domain);
  });

  it('matches the title and objective too', () => {
    expect(detect_subject_domain('Week 3', 'Shell basics', '')).toBe('computing');
  });

  it.each<[string, string]>([
    ['general', '\nSubject domain: this subject. Practice here means: one concrete thing the student can do in the next ten minutes with what was just taught. Avoid: terminal commands, code, or software setup unless the subject is computing.\n'],
    ['computing', '\nSubject domain: a computing subject. Practice here means: run a command or a few lines of code and check the output; if it forks by OS or GPU, give each fork its own labelled block. Avoid: untested commands or flags you are not sure still exist.\n'],
    ['math', '\nSubject domain: a math subject. Practice here means: work one problem by hand, step by step, then set one similar problem for the student with the answer hidden below a heading. Avoid: software setup, calculators as a substitute for the method, or skipping steps.\n'],
    ['astrology', '\nSubject domain: this subject. Practice here means: one concrete thing the student can do in the next ten minutes with what was just taught. Avoid: terminal commands, code, or software setup unless the subject is computing.\n'],
  ])('the practice line for %s', (domain, line) => {
    expect(domain_practice_line(domain)).toBe(line);
  });

  it.each<[string, boolean, boolean]>([
    ['Running Qwen at home', true, true],
    ['Sizing VRAM', true, true],
    ['Baking bread', false, false],
    ['Linux', false, true],
  ])('%s: local-AI %s, technical %s', (topic, local, technical) => {
    expect(is_local_ai_topic(topic)).toBe(local);
    expect(is_technical_topic(topic)).toBe(technical);
  });

  it.each<[string | undefined, string, string]>([
    ['auto', 'The French Revolution', 'history'],
    [undefined, 'Linux', 'computing'],
    ['math', 'The French Revolution', 'math'],
  ])('template %s for %s gives %s', (template, topic, guide) => {
    expect(choose_subject_guide(template, topic)).toBe(guide);
  });

  it('writes the course shape only for plans, with the label in lower case', () => {
    expect(subject_guide_lines('computing', 'plan').split('\n')).toEqual([
      expect.stringMatching(/^Course shape for coding: Concept, then a runnable example/),
      expect.stringMatching(/^Visuals for coding: Architecture and data-flow diagrams/),
    ]);
    expect(subject_guide_lines('arts', 'lesson')).toMatch(/^Visuals for arts & music: Photographs of the actual works/);
  });

  it('reads a template outside the table as the general guide', () => {
    expect(subject_guide_lines('cooking-school', 'plan')).toMatch(/^Course shape for general: Order the modules the way a good introductory book/);
  });
});

// ---- the store ----

type StoreModule = typeof import('./presets_store');

interface FakeStore {
  file: Record<string, unknown>;
  fail_get: boolean;
  writes: string[];
}

let fake: FakeStore;
let store: StoreModule;

function install_host(): void {
  fake = { file: {}, fail_get: false, writes: [] };
  const reply = (cmd: string, args: Record<string, unknown> = {}): unknown => {
    if (cmd === 'plugin:store|get') {
      if (fake.fail_get) throw 'store unreadable';
      const key = String(args.key);
      return [fake.file[key] ?? null, key in fake.file];
    }
    if (cmd === 'plugin:store|set') {
      fake.writes.push(String(args.key));
      fake.file[String(args.key)] = structuredClone(args.value);
    }
    return null;
  };
  const bridge = Object.freeze({
    windowLabel: 'main',
    invoke: (cmd: string, args?: Record<string, unknown>) => {
      try {
        return Promise.resolve(reply(cmd, args));
      } catch (reason) {
        return Promise.reject(reason);
      }
    },
    on: () => () => {},
  });
  Object.defineProperty(window, '__TESSELLON__', { value: bridge, configurable: true, enumerable: false, writable: false });
}

describe('learning-presets store', () => {
  beforeEach(async () => {
    install_host();
    window.localStorage.clear();
    vi.resetModules();
    store = await import('./presets_store');
  });
  afterEach(() => {
    delete (window as { __TESSELLON__?: unknown }).__TESSELLON__;
  });

  it('writes the defaults when the key is missing and normalises what is stored', async () => {
    expect(await store.load_learning_presets()).toEqual(DEFAULTS);
    expect(fake.file.learningPresets).toEqual(DEFAULTS);

    vi.resetModules();
    store = await import('./presets_store');
    fake.file.learningPresets = { style: 'casual', pace: 'reading' };
    expect(await store.load_learning_presets()).toEqual({ ...DEFAULTS, pace: 'reading' });
  });

  it('publishes a save to listeners, the mirror and the store', async () => {
    await store.load_learning_presets();
    const seen: LearningPresets[] = [];
    store.on_learning_presets_change((v) => seen.push(v));
    await store.save_learning_presets({ ...DEFAULTS, audience: 'teacher', gradeLevel: '  College ' });
    const saved = { ...DEFAULTS, audience: 'teacher', gradeLevel: 'College' };
    expect(seen).toEqual([saved]);
    expect(JSON.parse(window.localStorage.getItem('quillmoor-learning-presets') ?? 'null')).toEqual(saved);
    expect(fake.file.learningPresets).toEqual(saved);
  });

  it('never writes over the stored value after a failed load', async () => {
    fake.fail_get = true;
    fake.file.learningPresets = { style: 'conceptual', depth: 'skim', pace: 'reading', audience: 'teacher' };
    window.localStorage.setItem('quillmoor-learning-presets', JSON.stringify({ style: 'visual_first' }));
    expect((await store.load_learning_presets()).style).toBe('visual_first');
    await store.save_learning_presets({ ...DEFAULTS, depth: 'in_depth' });
    expect(store.current_learning_presets().depth).toBe('in_depth');
    expect(fake.writes).toEqual([]);
    expect(fake.file.learningPresets).toEqual({ style: 'conceptual', depth: 'skim', pace: 'reading', audience: 'teacher' });
  });
});
