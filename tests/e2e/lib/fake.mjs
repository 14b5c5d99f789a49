// Starts the loopback stand-in server (build/tessellon-fake) with the routes of one or more
// scripts from tests/fakes/scripts, and reads what the program sent it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
const binary = process.env.TESSELLON_FAKE_BIN || path.join(repo, 'build', 'tessellon-fake');

export function script(name) {
  return JSON.parse(fs.readFileSync(path.join(repo, 'tests', 'fakes', 'scripts', `${name}.json`), 'utf8'));
}

/** Starts the stand-in with the routes of every given script; resolves { url, requests(), stop() }. */
export function startFake(...scripts) {
  return startFakeWith({}, ...scripts);
}

/**
 * Like startFake; with `tls: { cert, key }` (PEM files) it serves https, and its records are
 * read from `requests()` only when the caller trusts the certificate.
 */
export async function startFakeWith({ tls } = {}, ...scripts) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-fake-'));
  const file = path.join(dir, 'script.json');
  fs.writeFileSync(file, JSON.stringify({ routes: scripts.flatMap((s) => s.routes) }));
  const args = tls ? [file, '--tls', tls.cert, tls.key] : [file];
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`the stand-in ended with ${code} before it listened`)));
    lines.once('line', (line) => {
      const m = /^PORT (\d+)$/.exec(line);
      m ? resolve(Number(m[1])) : reject(new Error(`unexpected first line: ${line}`));
    });
  });
  const url = `${tls ? 'https' : 'http'}://127.0.0.1:${port}`;
  return {
    url,
    requests: async () => (await fetch(`${url}/__fake/requests`)).json(),
    stop: () => {
      child.kill('SIGTERM');
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** The program's environment with the AI and research services pointed at the stand-in. */
export function standInEnvironment(fake, extra = {}) {
  return {
    TESSELLON_ENDPOINT_LITELLM: fake.url,
    TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9',
    TESSELLON_ENDPOINT_SEARXNG: fake.url,
    TESSELLON_ENDPOINT_OPENALEX: fake.url,
    TESSELLON_ENDPOINT_GUTENDEX: fake.url,
    TESSELLON_ENDPOINT_WIKIPEDIA: fake.url,
    ...extra,
  };
}

/** A scripted 200 reply of JSON (a value, or its text as written). */
export function jsonReply(body) {
  return { status: 200, headers: { 'Content-Type': 'application/json' }, body: typeof body === 'string' ? body : JSON.stringify(body) };
}
