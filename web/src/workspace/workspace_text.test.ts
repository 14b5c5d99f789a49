import { spawnSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import type { AuditEntry } from './commands';
import { audit_csv, effect_items, format_size, language_for, parent_path, relative_time, tier_label } from './workspace_text';

function entry(over: Partial<AuditEntry>): AuditEntry {
  return { id: 1, at: Date.UTC(2026, 0, 2, 3, 4, 5, 6), actor: 'developer-mode', command: 'ls', tier: 'auto', decision: 'ran', detail: '', ...over };
}

/** The CSV as Python's csv module reads it. */
function read_with_python(text: string): string[][] {
  const run = spawnSync('python3', ['-c', 'import csv,io,json,sys; print(json.dumps(list(csv.reader(io.StringIO(sys.stdin.read(), newline="")))))'], {
    input: text,
    encoding: 'utf8',
  });
  expect(run.status).toBe(0);
  return JSON.parse(run.stdout) as string[][];
}

describe('the audit log as CSV', () => {
  it('reads back cell for cell, with quotes doubled, commas and line breaks kept and ISO times', () => {
    const entries = [
      entry({ id: 2, command: 'echo "hi", there', detail: 'line one\nline two' }),
      entry({ id: 1, at: 0, actor: 'Tool call · files', tier: 'ask-first', decision: 'prompted', command: 'rm notes.txt', detail: 'exit 0' }),
    ];
    const text = audit_csv(entries);
    expect(text.endsWith('\n')).toBe(false);
    expect(read_with_python(text)).toEqual([
      ['time', 'actor', 'tier', 'decision', 'command', 'detail'],
      ['2026-01-02T03:04:05.006Z', 'developer-mode', 'auto', 'ran', 'echo "hi", there', 'line one\nline two'],
      ['1970-01-01T00:00:00.000Z', 'Tool call · files', 'ask-first', 'prompted', 'rm notes.txt', 'exit 0'],
    ]);
  });

  it('keeps cells that start like a formula from running as one', () => {
    const cases: [string, string][] = [
      ['=HYPERLINK("x")', `'=HYPERLINK("x")`],
      ['+1', "'+1"],
      ['-2', "'-2"],
      ['@SUM(A1)', "'@SUM(A1)"],
      ['\tx', "'\tx"],
      ['\rx', "'\rx"],
      ['a=b', 'a=b'],
    ];
    const rows = read_with_python(audit_csv(cases.map(([detail], id) => entry({ id, detail }))));
    expect(rows.slice(1).map((row) => row[5])).toEqual(cases.map(([, read]) => read));
  });

  it('is only the header line with no entries', () => {
    expect(audit_csv([])).toBe('time,actor,tier,decision,command,detail');
  });
});

describe('sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1024 * 1024 - 1, '1024 KB'],
    [1024 * 1024, '1.0 MB'],
    [1.25 * 1024 * 1024, '1.3 MB'],
  ])('%d bytes is %s', (bytes, text) => expect(format_size(bytes)).toBe(text));
});

describe('the highlighter language of a file', () => {
  it.each([
    ['a.ts', 'typescript'],
    ['A.TSX', 'typescript'],
    ['x.js', 'javascript'],
    ['x.jsx', 'javascript'],
    ['lib.rs', 'rust'],
    ['run.py', 'python'],
    ['package.json', 'json'],
    ['s.css', 'css'],
    ['i.html', 'html'],
    ['README.md', 'markdown'],
    ['Cargo.toml', 'toml'],
    ['ci.yml', 'yaml'],
    ['ci.yaml', 'yaml'],
    ['go.sh', 'bash'],
    ['go.ps1', 'powershell'],
    ['notes.txt', ''],
    ['Makefile', ''],
    ['archive.tar.gz', ''],
  ])('%s is %j', (path, language) => expect(language_for(path)).toBe(language));
});

describe('relative times', () => {
  const now = Date.UTC(2026, 5, 1);
  const minutes = (m: number): number => now - m * 60000;
  it.each([
    [0.4, 'just now'],
    [1, '1 min ago'],
    [59, '59 min ago'],
    [60, 'an hour ago'],
    [90, '2 hours ago'],
    [23 * 60, '23 hours ago'],
    [24 * 60, 'yesterday'],
    [3 * 24 * 60, '3 days ago'],
    [30 * 24 * 60, 'a month ago'],
    [95 * 24 * 60, '3 months ago'],
  ])('%d minutes ago reads %j', (m, text) => expect(relative_time(minutes(m), now)).toBe(text));
});

describe('parent paths', () => {
  it.each([
    ['C:\\Users\\me\\proj', 'C:\\Users\\me'],
    ['/home/me/proj', '/home/me'],
    ['/proj', '/proj'],
    ['proj', 'proj'],
  ])('%s is under %s', (path, parent) => expect(parent_path(path)).toBe(parent));
});

describe('tier labels and effects', () => {
  it('shows an unknown stored tier as it is', () => {
    expect([tier_label('auto'), tier_label('never'), tier_label('weird')]).toEqual(['Runs automatically', 'Refused', 'weird']);
  });

  const none = { writes: [], deletes: [], outsideWorkspace: [], network: false, foreignCode: false, irreversible: false };
  it.each([
    [none, ['Reads only']],
    [{ ...none, deletes: ['a', 'b'], irreversible: true }, ['Deletes a, b', 'Cannot be undone']],
    [
      { writes: ['w'], deletes: ['d'], outsideWorkspace: ['/etc'], network: true, foreignCode: true, irreversible: true },
      ['Deletes d', 'Writes w', 'Uses the network', 'Runs third-party code', 'Outside the workspace: /etc', 'Cannot be undone'],
    ],
  ])('effects %j', (effects, texts) => expect(effect_items({ effects }).map((item) => item.text)).toEqual(texts));
});
