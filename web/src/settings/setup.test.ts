import { describe, expect, it } from 'vitest';
import { card_selected, complete_outcome, first_setup_step, pick_card, PRIVACY_CARDS, skip_outcome } from './setup';

describe('the set-up outcomes', () => {
  it.each([
    ['both names blank', '', '  ', { studentName: 'friend', teacherName: 'Cortana' }],
    ['names with spaces around them', ' Ada ', ' Minerva ', { studentName: 'Ada', teacherName: 'Minerva' }],
    ['a teacher only', '', 'Minerva', { studentName: 'friend', teacherName: 'Minerva' }],
  ])('skipping with %s', (_name, student, teacher, names) => {
    expect(skip_outcome(student, teacher)).toEqual({ kind: 'skip', value: names });
  });

  it.each([
    ['a learner and no teacher', 'Ada', '', 'guided', true, { kind: 'complete', value: { studentName: 'Ada', teacherName: 'Cortana', path: 'guided', startTour: true } }],
    ['the express path', ' Ada ', 'Max', 'express', false, { kind: 'complete', value: { studentName: 'Ada', teacherName: 'Max', path: 'express', startTour: false } }],
    // Without a learner name, completing is a skip with the names as typed.
    ['no learner name', '  ', ' Max ', 'guided', true, { kind: 'skip', value: { studentName: '', teacherName: 'Max' } }],
  ] as const)('completing with %s', (_name, student, teacher, path, tour, outcome) => {
    expect(complete_outcome(student, teacher, path, tour)).toEqual(outcome);
  });

  it.each([
    ['a new learner', '', false, 'names'],
    ['a learner with a name', 'Ada', false, 'persona'],
    ['a re-run', '', true, 'persona'],
    ['a name of spaces', '   ', false, 'names'],
  ] as const)('%s starts at %s', (_name, saved, replay, step) => {
    expect(first_setup_step(saved, replay)).toBe(step);
  });
});

describe('the privacy cards', () => {
  const [offline, online, cloud] = PRIVACY_CARDS;
  it.each([
    ['auto', false, [false, false, false]],
    ['local', true, [true, false, false]],
    ['local', false, [false, true, false]],
    ['cloud', true, [false, false, true]],
  ] as const)('with mode %s and offline %s the chosen card is marked', (mode, off, marks) => {
    expect(PRIVACY_CARDS.map((card) => card_selected(card, mode, off))).toEqual(marks);
  });

  it('cloud keeps the offline flag; the two private cards set it', () => {
    expect(pick_card(cloud!, true)).toEqual({ mode: 'cloud', offlineOnly: true });
    expect(pick_card(offline!, false)).toEqual({ mode: 'local', offlineOnly: true });
    expect(pick_card(online!, true)).toEqual({ mode: 'local', offlineOnly: false });
  });
});
