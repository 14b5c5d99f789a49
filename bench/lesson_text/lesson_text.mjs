// Lesson text benchmark: the page cleans a lesson on every render while it streams,
// so this times normalize_lesson_text on the whole of a 60 KB lesson and on its
// prefixes as a stream grows, beside one plain whole-text pass (the floor).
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
try {
  await esbuild.build({
    entryPoints: [join(web, 'src/text/lesson_text.ts')],
    bundle: true,
    format: 'esm',
    platform: 'node',
    target: 'es2022',
    outfile: join(out, 'lesson_text.mjs'),
    logLevel: 'error',
  });
  ({ normalize_lesson_text } = await import(pathToFileURL(join(out, 'lesson_text.mjs')).href));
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
