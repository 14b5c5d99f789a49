// Builds the lesson-view test page (web/src/learning/testing/) with the page's own Vite
// configuration into a folder of its own, for the lesson-block browser tests and the
// rendering benchmark. The program's page build never includes it.
//
//   const { dir, cleanup } = await lessonHarness();
//
// Env: LESSON_HARNESS_DIST  a folder holding an earlier build of the test page, used as
//                           is when it has an index.html (else a fresh build goes to a
//                           temporary folder that cleanup() removes)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { repoRoot } from './harness.mjs';

const web = path.join(repoRoot, 'web');

/** Builds a test page of the page's sources (a folder under web/ with an index.html) into outDir. */
export async function buildTestPage(root, outDir) {
  const { build } = await import(pathToFileURL(path.join(web, 'node_modules/vite/dist/node/index.js')).href);
  await build({
    configFile: path.join(web, 'vite.config.ts'),
    root: path.join(web, root),
    logLevel: 'error',
    build: { outDir, emptyOutDir: true, sourcemap: false },
  });
  return outDir;
}

export const buildLessonHarness = (outDir) => buildTestPage('src/learning/testing', outDir);

export async function lessonHarness() {
  const given = process.env.LESSON_HARNESS_DIST;
  if (given && fs.existsSync(path.join(given, 'index.html'))) return { dir: path.resolve(given), cleanup: () => {} };
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lesson-harness-'));
  try {
    await buildLessonHarness(dir);
  } catch (error) {
    fs.rmSync(dir, { recursive: true, force: true });
    throw error;
  }
  return { dir, cleanup: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// `node lesson_harness.mjs <folder>` builds the page into that folder.
if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const out = path.resolve(process.argv[2] ?? 'lesson-harness');
  await buildLessonHarness(out);
  console.log(out);
}
