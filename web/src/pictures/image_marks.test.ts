import { describe, expect, it } from 'vitest';
import { markStyleFromRequest, parseRegions, regionPrompt } from './image_marks';

describe('parseRegions', () => {
  it.each([
    ['no braces', 'I cannot see it.', []],
    ['the last brace before the first', '} nothing {', []],
    ['broken JSON', '{"found": true, "regions": [}', []],
    ['found false', '{"found": false, "regions": [{"x":0.1,"y":0.1,"width":0.2,"height":0.2}]}', []],
    ['regions not a list', '{"found": true, "regions": {}}', []],
    [
      'prose and a fence around the object, values clamped and a long label cut',
      'Sure!\n```json\n{"found": true, "regions": [{"label": "' + 'x'.repeat(70) + '", "x": -0.2, "y": "0.5", "width": 1.4, "height": 0.3}]}\n```',
      [{ label: 'x'.repeat(60), x: 0, y: 0, width: 1, height: 0.3 }],
    ],
    ['a region too thin', '{"regions": [{"x": 0.1, "y": 0.1, "width": 0.01, "height": 0.5}]}', []],
    ['a region that is the whole picture', '{"regions": [{"x": 0.01, "y": 0.01, "width": 0.98, "height": 0.98}]}', []],
    ['a label that is no text', '{"regions": [{"label": 5, "x": 0.2, "y": 0.2, "width": 0.3, "height": 0.3}]}', [{ label: '', x: 0.2, y: 0.2, width: 0.3, height: 0.3 }]],
  ])('%s', (_name, answer, regions) => {
    expect(parseRegions(answer)).toEqual(regions);
  });
});

describe('markStyleFromRequest', () => {
  it.each([
    ['circle the sail in red', '#ef4444', 'circle'],
    ['box the blue car, then the red one', '#ef4444', 'box'], // red comes first in the table
    ['put a box around the bolt', '#ef4444', 'box'],
    ['an arrow at the green square', '#22c55e', 'arrow'],
    ['mark the rectangle in purple', '#a855f7', 'box'],
    ['highlight the shredded paper', '#ef4444', 'circle'], // "shredded" holds red
    ['circle it in BLACK', '#111111', 'circle'],
  ])('%s', (request, colour, shape) => {
    expect(markStyleFromRequest(request)).toEqual({ colour, shape, weight: 0.006 });
  });
});

it('asks for regions with the request quoted and the two answer shapes on one line each', () => {
  const lines = regionPrompt('the sail').split('\n');
  expect(lines[0]).toBe('Find what this request refers to: "the sail"');
  expect(lines[3]).toBe('{"found": true, "regions": [{"label": "short name", "x": 0.0, "y": 0.0, "width": 0.0, "height": 0.0}]}');
  expect(lines[7]).toBe('If you cannot see what was asked for, reply {"found": false, "regions": []} — do not guess.');
  expect(lines).toHaveLength(8);
});
