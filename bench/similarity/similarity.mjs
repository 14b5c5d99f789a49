// Similarity benchmark: the page ranks a query against every stored vector (memory recall,
// the code index), so this times rankBySimilarity over 50,000 entries of 768 values (plain
// arrays, limit 5) beside plain dot products over the same arrays (the floor). Target ≤ 2×.
// Usage: node similarity.mjs [entries, default 50000] [runs, default 7]
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '../../web');
const count = Math.max(1, Number(process.argv[2] ?? 50000));
const runs = Math.max(1, Number(process.argv[3] ?? 7));
const DIMS = 768;

// The page code is TypeScript; esbuild (already a page build tool) bundles it for node.
const esbuild = createRequire(join(web, 'package.json'))('esbuild');
const out = mkdtempSync(join(tmpdir(), 'similarity-bench-'));
let rankBySimilarity;
try {
  await esbuild.build({
    entryPoints: [join(web, 'src/library/embeddings.ts')],
    bundle: true,
    format: 'esm',
    platform: 'node',
    target: 'es2022',
    outfile: join(out, 'embeddings.mjs'),
    logLevel: 'error',
  });
  ({ rankBySimilarity } = await import(pathToFileURL(join(out, 'embeddings.mjs')).href));
} finally {
  rmSync(out, { recursive: true, force: true });
}

// Repeatable values: a small linear congruential generator.
let seed = 42;
const next = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 2 - 1;
const vector = () => Array.from({ length: DIMS }, next);
const query = vector();
const entries = Array.from({ length: count }, (_, i) => ({ item: i, vector: vector() }));

const floor = () => {
  let best = -Infinity;
  for (const { vector: v } of entries) {
    let dot = 0;
    for (let i = 0; i < DIMS; i++) dot += query[i] * v[i];
    if (dot > best) best = dot;
  }
  return best;
};
const rank = () => rankBySimilarity(query, entries, { limit: 5 });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const time = (fn) => {
  fn(); // warm up
  const samples = [];
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    fn();
    samples.push(performance.now() - t);
  }
  return median(samples);
};
const ranked = time(rank);
const plain = time(floor);
console.log(`similarity: rankBySimilarity over ${count} × ${DIMS} values, limit 5: ${ranked.toFixed(1)} ms (median of ${runs})`);
console.log(`similarity: plain dot products over the same arrays: ${plain.toFixed(1)} ms`);
console.log(`similarity: ratio ${(ranked / plain).toFixed(2)}× (target ≤ 2×)`);
