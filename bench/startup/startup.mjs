// Start-up benchmark: time from process start to the first contentful paint of the page in
// the main window, beside a bare WebKitGTK window loading the same page from the same
// scheme (the floor). Runs alternate between the two; each gets a fresh data folder.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [, , program, floor, runsArg] = process.argv;
const runs = Number(runsArg ?? 9);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function timeFloor() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-floor-'));
  const start = Date.now();
  const child = spawn(floor, [dir], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await new Promise((resolve) => child.on('exit', resolve));
  fs.rmSync(dir, { recursive: true, force: true });
  const paint = Number(out.trim().split('\n')[0]);
  if (!Number.isFinite(paint)) throw new Error('the floor reported no paint');
  return paint - start;
}

async function timeProgram() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-app-'));
  const paintFile = path.join(dir, 'paint.txt');
  const start = Date.now();
  const child = spawn(program, ['--automation'], {
    stdio: 'ignore',
    env: { ...process.env, TESSELLON_DATA_DIR: path.join(dir, 'data'), TESSELLON_FIRST_PAINT_FILE: paintFile },
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  let paint = NaN;
  for (let i = 0; i < 600 && !Number.isFinite(paint); i++) {
    await sleep(10);
    if (fs.existsSync(paintFile)) {
      const line = fs.readFileSync(paintFile, 'utf8').split('\n').find((l) => l.startsWith('main '));
      if (line !== undefined) paint = Number(line.slice('main '.length));
    }
  }
  child.kill('SIGTERM');
  await exited;
  fs.rmSync(dir, { recursive: true, force: true });
  if (!Number.isFinite(paint)) throw new Error('the program reported no paint');
  return paint - start;
}

// One warm-up of each, not counted: the first start pays for the system's file cache.
await timeFloor();
await timeProgram();
const floorTimes = [];
const programTimes = [];
for (let i = 0; i < runs; i++) {
  floorTimes.push(await timeFloor());
  programTimes.push(await timeProgram());
}
const f = median(floorTimes);
const p = median(programTimes);
console.log(`start-up to first paint, ${runs} runs each`);
console.log(`  bare WebKitGTK window (floor): median ${f.toFixed(0)} ms  [${floorTimes.map((x) => x.toFixed(0)).join(' ')}]`);
console.log(`  Tessellon main window:         median ${p.toFixed(0)} ms  [${programTimes.map((x) => x.toFixed(0)).join(' ')}]`);
console.log(`  ratio ${(p / f).toFixed(2)}x (target: at most 1.20x)`);
