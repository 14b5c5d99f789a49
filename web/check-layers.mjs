// Runs the dependency checker over the page with the floors of .dependency-cruiser.cjs and
// prints one line per offending import. Exits 1 when there is any.
import { cruise } from 'dependency-cruiser';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const config = require('./.dependency-cruiser.cjs');
const { output } = await cruise(['src'], { ...config.options, validate: true, ruleSet: { forbidden: config.forbidden }, outputType: 'json' });
const { summary } = typeof output === 'string' ? JSON.parse(output) : output;
const comments = new Map(config.forbidden.map((rule) => [rule.name, rule.comment]));
for (const v of summary.violations) {
  const why = v.type === 'cycle'
    ? `a cycle: ${[v.from, ...v.cycle.map((step) => step.name)].join(' -> ')}`
    : comments.get(v.rule.name);
  console.log(`web/${v.from} imports web/${v.to}: ${why}`);
}
process.exit(summary.violations.length ? 1 : 0);
