// The set-up offers "docker compose -f extras/docker-compose.yml up -d" for the local services
// its extras guide names. The compose file lies beside the guide where the build places the
// documents, reads as a Compose file by Docker Compose's own file schema (dclint's copy),
// and runs each service at the loopback address and port the program looks for.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const built = path.join(path.dirname(process.env.TESSELLON_BIN || path.join(here, '..', '..', 'build', 'tessellon')), 'extras');
const dclint = path.join(here, 'node_modules', 'dclint', 'bin', 'dclint.cjs');

/** dclint's findings for a file: [rule, message] pairs. */
const lint = (file) =>
  new Promise((resolve, reject) => {
    // dclint exits 1 when it finds anything; its report is on standard output either way.
    execFile(process.execPath, [dclint, '-f', 'json', '--color', 'false', file], { timeout: 60000 }, (err, stdout) => {
      try {
        resolve(JSON.parse(stdout).flatMap((f) => f.messages.map((m) => [m.rule, m.message])));
      } catch {
        reject(err ?? new Error(`dclint wrote no report: ${stdout}`));
      }
    });
  });

test('the extras compose file lies beside the guide and is a valid Compose file for the four services', async () => {
  const file = path.join(built, 'docker-compose.yml');
  assert.ok(fs.existsSync(path.join(built, 'README.md')), 'the guide is placed beside the program');
  assert.ok(fs.existsSync(file), 'the compose file is placed beside the guide');
  assert.deepEqual((await lint(file)).filter(([rule]) => rule === 'invalid-schema'), []);

  // The checker does catch a broken file.
  const broken = path.join(fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'tessellon-compose-')), 'docker-compose.yml');
  fs.writeFileSync(broken, fs.readFileSync(file, 'utf8').replace('    restart: unless-stopped', '    restarts: unless-stopped'));
  assert.equal((await lint(broken)).filter(([rule]) => rule === 'invalid-schema').length, 1);
  fs.rmSync(path.dirname(broken), { recursive: true, force: true });

  // Each service the guide and the set-up name, published on the loopback address only.
  const text = fs.readFileSync(file, 'utf8');
  for (const [service, port] of [['ollama', 11434], ['searxng', 8080], ['litellm', 4000], ['comfyui', 8188]]) {
    const block = text.split(/\n  (?=[a-z])/).find((b) => b.startsWith(`${service}:`)) ?? '';
    assert.ok(block.includes(`- "127.0.0.1:${port}:${port}"`), `${service} on 127.0.0.1:${port}`);
  }
  assert.doesNotMatch(text, /"0\.0\.0\.0:|- "\d+:\d+"/, 'no port open to the network');
});
