import { describe, expect, it } from 'vitest';
import { fallback_quiz } from '../../model/study_records';
import { build_course_plan_prompt, fallback_course_plan, parse_course_plan } from './course_plan';
import { format_source_pack, type TutorPersona } from './shared';

const mod = (fields: Record<string, unknown>): Record<string, unknown> => ({
  title: 'A module',
  learning_objective: 'Do a thing.',
  visual_type: 'MERMAID_DIAGRAM',
  visual_spec: 'Two pictures.',
  ...fields,
});
const reply = (modules: unknown[], extra: Record<string, unknown> = {}): string =>
  JSON.stringify({ topic: 'Aqueducts', total_modules: modules.length, modules, ...extra });
const three = [mod({ title: 'One' }), mod({ title: 'Two' }), mod({ title: 'Three' })];

describe('parse_course_plan', () => {
  it('reads a reply in a json fence with prose around it', () => {
    const text = `Here is the plan you asked for:\n\n\`\`\`json\n${reply(three)}\n\`\`\`\nGood luck!`;
    const plan = parse_course_plan(text, 'given topic');
    expect(plan.topic).toBe('Aqueducts');
    expect(plan.totalModules).toBe(3);
    expect(plan.modules.map((m) => [m.moduleId, m.title, m.status])).toEqual([
      [1, 'One', 'active'],
      [2, 'Two', 'locked'],
      [3, 'Three', 'locked'],
    ]);
    expect(plan.modules[1].checkpointQuiz).toEqual(fallback_quiz('Two'));
  });

  it('takes the first json or untagged fence, skipping fences with other tags', () => {
    const text = `\`\`\`text\n{"modules": []}\n\`\`\`\n\`\`\`\n${reply(three)}\n\`\`\``;
    expect(parse_course_plan(text, 't').modules).toHaveLength(3);
  });

  it('reads a bare object with text on both sides, and camel-case fields', () => {
    const camel = [
      { title: 'A', learningObjective: 'Read a map.', requiresWebResearch: true, visualType: 'DYNAMIC_SVG', visualSpec: 'Parts.', moduleId: 4 },
      { title: 'B', moduleId: 9 },
      { title: 'C', moduleId: 12 },
    ];
    const plan = parse_course_plan(`Sure! ${JSON.stringify({ modules: camel })} Done.`, 'Maps');
    expect(plan.topic).toBe('Maps');
    expect(plan.modules.map((m) => m.moduleId)).toEqual([1, 2, 3]);
    expect(plan.modules[0]).toMatchObject({
      learningObjective: 'Read a map.',
      requiresWebResearch: true,
      visualType: 'DYNAMIC_SVG',
      visualSpec: 'Parts.',
    });
  });

  it.each<[string, unknown, string]>([
    ['lower case with a space', 'dynamic svg', 'DYNAMIC_SVG'],
    ['hyphens', 'code-sandbox', 'CODE_SANDBOX'],
    ['an unknown type', 'CHART', 'MERMAID_DIAGRAM'],
    ['not a text', 7, 'MERMAID_DIAGRAM'],
  ])('repairs a visual type in %s', (_name, type, expected) => {
    const plan = parse_course_plan(reply([mod({ visual_type: type }), mod({}), mod({})]), 't');
    expect(plan.modules[0].visualType).toBe(expected);
  });

  it.each<[string, unknown, string]>([
    ['three sentences', 'Trace the water. Then measure it! Finally report?', 'Trace the water.'],
    ['a 200-character sentence', 'x'.repeat(200), `${'x'.repeat(157)}...`],
    ['Markdown and code', '## Use `git log` to **find** _history_ > fast.', 'Use to find history fast.'],
    ['a dot inside a number', 'Explain why 2.5 m per km matters. More.', 'Explain why 2.5 m per km matters.'],
    ['nothing usable', '```\ncode only\n```', 'Understand One in Topic X.'],
    ['a missing objective', undefined, 'Understand One in Topic X.'],
  ])('cleans a learning objective with %s', (_name, objective, expected) => {
    const plan = parse_course_plan(reply([mod({ title: 'One', learning_objective: objective }), mod({}), mod({})]), 'Topic X');
    expect(plan.modules[0].learningObjective).toBe(expected);
  });

  it('drops a module with an empty title and names one without a title by its position', () => {
    const plan = parse_course_plan(
      reply([mod({ title: '  ' }), mod({ title: undefined }), 'not an object', mod({ title: 'Real' }), mod({ title: undefined })]),
      't',
    );
    expect(plan.modules.map((m) => m.title)).toEqual(['Module 2', 'Real', 'Module 4']);
  });

  it('takes the title as visual spec when none is given, and web research only for true', () => {
    const plan = parse_course_plan(reply([mod({ visual_spec: ' ', requires_web_research: 'true' }), mod({}), mod({})]), 't');
    expect(plan.modules[0].visualSpec).toBe('A module');
    expect(plan.modules[0].requiresWebResearch).toBe(false);
  });

  it.each<[string, string, RegExp]>([
    ['no JSON object', 'I cannot plan that.', /No JSON object in planner output/],
    ['broken JSON', '{"modules": [', /No JSON object|JSON/],
    ['no module list', '{"modules": "three"}', /module list/],
    ['two modules', reply(three.slice(0, 2)), /3 to 6/],
    ['seven modules', reply([...three, ...three, mod({})]), /3 to 6/],
  ])('refuses %s', (_name, text, message) => {
    expect(() => parse_course_plan(text, 't')).toThrow(message);
  });
});

describe('fallback_course_plan', () => {
  it('has three modules named after the topic, the first open', () => {
    const plan = fallback_course_plan('Knots');
    expect(plan.totalModules).toBe(3);
    expect(plan.modules.map((m) => [m.moduleId, m.title, m.status])).toEqual([
      [1, 'What Knots is', 'active'],
      [2, 'Core pieces of Knots', 'locked'],
      [3, 'Using Knots in practice', 'locked'],
    ]);
    expect(plan.modules[1]).toMatchObject({
      learningObjective: 'Leave this module able to explain core pieces of knots.',
      requiresWebResearch: false,
      visualType: 'MERMAID_DIAGRAM',
      visualSpec: 'Simple flowchart of Core pieces of Knots',
      checkpointQuiz: fallback_quiz('Core pieces of Knots'),
    });
  });
});

describe('build_course_plan_prompt', () => {
  const persona: TutorPersona = { name: 'Ada', preferences: 'p'.repeat(3000), studentName: '' };
  const pack = format_source_pack(
    Array.from({ length: 12 }, (_, i) => ({ id: i + 1, title: `Source ${i + 1}`, url: `https://e.org/${i}`, extract: 'e'.repeat(1500), publisher: 'W' })),
    'plan',
  );

  it('opens as the tutor for a learner and as a curriculum writer for a teacher with a grade', () => {
    expect(build_course_plan_prompt('Knots', persona, '', {}, 'auto')).toMatch(
      /^You are Ada, the student's personal teacher\. Design a Tessellon starter spine for this exact topic: "Knots"\.\n/,
    );
    expect(build_course_plan_prompt('Knots', persona, '', { audience: 'teacher', gradeLevel: 'K–2' }, 'auto')).toMatch(
      /^You are an experienced curriculum writer\. Design .*"Knots"\. It is a UNIT PLAN .* coherent unit\. The class is K–2: pitch every objective and the reading level at them\.\n/,
    );
  });

  it('keeps the preferences to 1,500 characters and says so when there is no pack', () => {
    const prompt = build_course_plan_prompt('Knots', persona, '  ', {}, 'auto');
    expect(prompt).toContain(`Standing teacher preferences:\n"""\n${'p'.repeat(1500)}\n"""`);
    expect(prompt).not.toContain('p'.repeat(1501));
    expect(prompt).toContain('No encyclopedia pack was retrieved. Do not invent current facts.');
  });

  it('with presets and a long pack, keeps the presets and ends with the schema', () => {
    const prompt = build_course_plan_prompt('Linux', persona, pack, { style: 'hands_on', pace: 'reading' }, 'auto');
    expect(prompt).toContain('Learning presets:\n- Style: hands-on. Mandate working commands, one real exercise.\n');
    expect(prompt).toContain('[12] Source 12');
    expect(prompt).toMatch(/JSON schema:\n\{\n {2}"topic": "string",[\s\S]*"visual_spec": "string"\n {4}\}\n {2}\]\n\}$/);
  });

  it.each<[string, string, string, boolean]>([
    ['a computing course', 'Linux', 'auto', true],
    ['a chosen coding guide', 'Knots', 'computing', true],
    ['another subject', 'Knots', 'auto', false],
  ])('%s gets the computing rules: %s', (_name, topic, template, computing) => {
    const prompt = build_course_plan_prompt(topic, persona, '', {}, template);
    expect(prompt.includes('visual_type must be one of: MERMAID_DIAGRAM, DYNAMIC_SVG, SD_IMAGE_PROMPT, CODE_SANDBOX.')).toBe(computing);
    expect(prompt.includes('Do not plan a NVIDIA-only lab.')).toBe(computing);
    expect(prompt.includes('When a how-to splits by vendor, OS, or tool')).toBe(computing);
    expect(prompt.includes('this is not a computing subject.')).toBe(!computing);
  });

  it.each<[string, Record<string, unknown>, string, string]>([
    ['a teacher', { audience: 'teacher' }, 'written as "Students will be able to…"', 'Modules are all open; there are no checkpoints.'],
    ['a reader', { pace: 'reading' }, 'Each starter module is a chapter the student reads', 'Modules are all open; there are no checkpoints.'],
    ['a learner', {}, 'Each starter module teaches one thing the student can then *do with the subject*', 'Each module unlocks only after a 5-question checkpoint.'],
  ])('asks %s for the matching modules and gate', (_name, presets, module_rule, gate) => {
    const prompt = build_course_plan_prompt('Knots', persona, '', presets, 'auto');
    expect(prompt).toContain(module_rule);
    expect(prompt).toContain(gate);
  });
});
