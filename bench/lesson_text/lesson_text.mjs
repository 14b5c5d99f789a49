// Lesson text benchmark: the page cleans a lesson on every render while it streams,
// so this times normalize_lesson_text on the whole of a 60 KB lesson and on its
// prefixes as a stream grows, beside one plain whole-text pass (the floor); then
// strip_tool_calls on every prefix of a lesson holding fences and calls, beside a plain
// pairing of its fences.
// Usage: node lesson_text.mjs [prefix step in characters, default 16]
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '../../web');
const step = Math.max(1, Number(process.argv[2] ?? 16));

// The page code is TypeScript; esbuild (already a page build tool) bundles it for node.
const esbuild = createRequire(join(web, 'package.json'))('esbuild');
const out = mkdtempSync(join(tmpdir(), 'lesson-text-bench-'));
let normalize_lesson_text;
let strip_tool_calls;
try {
  await esbuild.build({
    entryPoints: [join(web, 'src/text/lesson_text.ts'), join(web, 'src/text/side_blocks.ts')],
    bundle: true,
    format: 'esm',
    platform: 'node',
    target: 'es2022',
    outdir: out,
    outExtension: { '.js': '.mjs' },
    logLevel: 'error',
  });
  ({ normalize_lesson_text } = await import(pathToFileURL(join(out, 'lesson_text.mjs')).href));
  ({ strip_tool_calls } = await import(pathToFileURL(join(out, 'side_blocks.mjs')).href));
} finally {
  rmSync(out, { recursive: true, force: true });
}

// A 60 KB lesson: the fixture's teaching part repeated as numbered sections, then its
// side blocks (tool call, memory, study block) at the end, as a model writes them.
const fixture = readFileSync(join(web, 'src/text/fixtures/lesson.md'), 'utf8');
const cut = fixture.indexOf('```tool_call');
const [head, body] = fixture.slice(0, cut).split(/(?=# Module 2)/);
let lesson = head;
for (let n = 1; lesson.length < 60 * 1024; n++) lesson += body.replace('# Module 2: How Bread Rises', `## Part ${n}: How Bread Rises`);
lesson += fixture.slice(cut);

// The floor: one whole-text regular-expression pass, the cheapest step the pipeline has.
const floor = (text) => text.replace(/[ \t]+$/gm, '');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
function timeRuns(fn, text, runs) {
  const samples = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    fn(text);
    samples.push(performance.now() - t);
  }
  return samples;
}
function timePrefixes(fn, every = step) {
  const samples = [];
  for (let end = every; end < lesson.length + every; end += every) {
    const prefix = lesson.slice(0, Math.min(end, lesson.length));
    const t = performance.now();
    fn(prefix);
    samples.push(performance.now() - t);
  }
  const sorted = [...samples].sort((a, b) => a - b);
  const total = samples.reduce((a, b) => a + b, 0);
  return {
    total,
    mean: total / samples.length,
    p99: sorted[Math.floor(sorted.length * 0.99)],
    max: sorted[sorted.length - 1],
    count: samples.length,
  };
}

// Warm up on the whole text and on a coarse pass over the prefixes.
timeRuns(normalize_lesson_text, lesson, 20);
timeRuns(floor, lesson, 20);
timePrefixes(normalize_lesson_text, 512);
const full = median(timeRuns(normalize_lesson_text, lesson, 101));
const fullFloor = median(timeRuns(floor, lesson, 101));
const prefixes = timePrefixes(normalize_lesson_text);
const prefixFloor = timePrefixes(floor);

const f = (x) => x.toFixed(3);
console.log(`lesson text pipeline, ${(lesson.length / 1024).toFixed(1)} KB lesson`);
console.log(`  whole text: median ${f(full)} ms, floor ${f(fullFloor)} ms, ratio ${(full / fullFloor).toFixed(1)}x (budget: well under 16 ms)`);
console.log(
  `  ${prefixes.count} prefixes every ${step} characters: total ${prefixes.total.toFixed(0)} ms, mean ${f(prefixes.mean)} ms, p99 ${f(prefixes.p99)} ms, max ${f(prefixes.max)} ms (max includes collector pauses)`,
);
console.log(`  floor over the same prefixes: total ${prefixFloor.total.toFixed(0)} ms, mean ${f(prefixFloor.mean)} ms; ratio of totals ${(prefixes.total / prefixFloor.total).toFixed(1)}x`);

// Tool calls: a 60 KB lesson with 20 code fences and 5 calls in their different forms, stripped
// on every prefix as it streams, beside a plain scan of the same prefixes for fences (the floor).
const F = '```';
const CALLS = [
  `${F}tool_call\n{"name":"create_word_document","arguments":{"title":"Bread handout","use_current_lesson":false}}\n${F}\n${F}document\n# Bread\n\nFlour, water, salt and yeast.\n${F}`,
  '{"name":"create_excel_spreadsheet","arguments":{"title":"Hydration","headers":["Flour","Water"],"rows":[["500","350"]]}}',
  '<tool_call>create_picture {"prompt":"A baker shaping a loaf at dawn"}</tool_call>',
  'I will call look_up with {"query":"oven spring temperature"} first.',
  `${F}mermaid\ngraph TD\n  Dough --> Proof\n{"name":"create_pdf_document","arguments":{"title":"Proofing chart"}}\n  Proof --> Bake\n${F}`,
];
const paragraph = 'Yeast feeds on the sugars in the flour and gives off gas, which the gluten net traps as the dough rises. ';
let withCalls = '';
for (let n = 0; withCalls.length < 60 * 1024; n++) {
  withCalls += `## Part ${n + 1}\n\n${paragraph.repeat(4)}\n\n`;
  if (n < 20) withCalls += `${F}python\nflour = ${500 + n}\nwater = flour * 0.7\nprint(water)\n${F}\n\n`;
  if (n % 4 === 1 && n / 4 < CALLS.length) withCalls += `${CALLS[(n - 1) / 4]}\n\n`;
}
// Pairing every fence of the text with one regular expression: what any reader of fences pays.
const FENCES = /```[^\n`]*\n?[\s\S]*?```/g;
const fenceScan = (text) => text.match(FENCES)?.length ?? 0;
const stripOn = (every) => {
  const samples = { strip: 0, floor: 0, count: 0, max: 0 };
  for (let end = every; end < withCalls.length + every; end += every) {
    const prefix = withCalls.slice(0, Math.min(end, withCalls.length));
    let t = performance.now();
    strip_tool_calls(prefix);
    const took = performance.now() - t;
    samples.strip += took;
    samples.max = Math.max(samples.max, took);
    t = performance.now();
    fenceScan(prefix);
    samples.floor += performance.now() - t;
    samples.count++;
  }
  return samples;
};
stripOn(1024);
const stripped = stripOn(step);
const wholeWithCalls = median(timeRuns(normalize_lesson_text, withCalls, 101));
const ratio = stripped.strip / stripped.floor;
console.log(`tool calls, ${(withCalls.length / 1024).toFixed(1)} KB lesson with 20 code fences and 5 calls`);
console.log(
  `  strip_tool_calls over ${stripped.count} prefixes every ${step} characters: total ${stripped.strip.toFixed(0)} ms, max ${f(stripped.max)} ms; fence-scan floor ${stripped.floor.toFixed(0)} ms; ratio ${ratio.toFixed(1)}x (target at most 3x)${ratio > 3 ? ' MISSED' : ''}`,
);
console.log(`  whole normalisation: median ${f(wholeWithCalls)} ms (target within one 16 ms frame)${wholeWithCalls > 16 ? ' MISSED' : ''}`);
