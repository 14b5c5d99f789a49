import { describe, expect, it } from 'vitest';
import { parent_folder, relative_time } from './frame_summaries';
import { DAY_MS } from '../model/workspace';

const NOW = 1_800_000_000_000;
const MIN = 60_000;

describe('relative time', () => {
  it.each<[string, number, string]>([
    ['20 seconds', 20_000, 'just now'],
    ['90 seconds', 90_000, '2 min ago'],
    ['59 minutes', 59 * MIN, '59 min ago'],
    ['70 minutes', 70 * MIN, 'an hour ago'],
    ['5 hours', 300 * MIN, '5 hours ago'],
    ['23.6 hours', 1416 * MIN, 'yesterday'],
    ['36 hours', 36 * 60 * MIN, '2 days ago'],
    ['29 days', 29 * DAY_MS, '29 days ago'],
    ['31 days', 31 * DAY_MS, 'a month ago'],
    ['45 days', 45 * DAY_MS, '2 months ago'],
  ])('%s ago reads %s', (_name, diff, text) => {
    expect(relative_time(NOW - diff, NOW)).toBe(text);
  });
});

describe('parent folder', () => {
  it.each<[string, string]>([
    ['C:\\a\\b.txt', 'C:\\a'],
    ['C:', 'C:'],
    ['notes/week 3/essay.tesdoc', 'notes/week 3'],
    ['C:\\a\\\\b\\', 'C:\\a'],
    ['/home/ada/notes/essay.tesdoc', '/home/ada/notes'],
    ['\\\\server\\share\\doc.txt', '\\\\server\\share'],
  ])('of %s is %s', (path, parent) => {
    expect(parent_folder(path)).toBe(parent);
  });
});
