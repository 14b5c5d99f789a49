import { describe, expect, it } from 'vitest';
import {
  count_real_questions,
  fallback_quiz,
  is_placeholder_question,
  normalize_quiz_list,
  normalize_study_sources,
  normalize_study_terms,
  quiz_needs_top_up,
  study_block_fields,
} from './study_records';

const q = (question: string, correctIndex = 0) => ({ question, options: ['a', 'b'], correctIndex });

describe('normalize_quiz_list', () => {
  it.each<[string, unknown, string[]]>([
    ['a list keeps valid entries in order', [q('A?'), { question: 'bad' }, q('B?')], ['A?', 'B?']],
    ['an object with a questions list', { questions: [q('A?')] }, ['A?']],
    ['a single question object', q('A?'), ['A?']],
    ['an object whose only member is quiz is one invalid question', { quiz: [q('A?')] }, []],
    ['null', null, []],
    ['text', 'A?', []],
  ])('%s', (_name, value, questions) => {
    expect(normalize_quiz_list(value).map((x) => x.question)).toEqual(questions);
  });

  it('counts the index in the options that survive', () => {
    expect(normalize_quiz_list([{ question: 'Q', options: ['x', ' ', 7, ' y ', 'z'], correct_index: 2 }])).toEqual([
      { question: 'Q', options: ['x', 'y', 'z'], correctIndex: 2 },
    ]);
  });
});

describe('normalize_study_terms', () => {
  it.each<[string, unknown, unknown]>([
    ['plain strings give nothing', ['Gluten', 'Yeast'], []],
    ['a 49-character term is dropped', [{ term: 'x'.repeat(49) }, { term: 'y'.repeat(48) }], [{ term: 'y'.repeat(48), needsPhoto: false }]],
    ['a repeat in another case is dropped', [{ term: 'Gluten' }, { term: 'gluten', needsPhoto: true }], [{ term: 'Gluten', needsPhoto: false }]],
    ['keyword and name spellings, photo flags', [{ keyword: ' Yeast ', needs_photo: true }, { name: 'Oven', photo: true }], [
      { term: 'Yeast', needsPhoto: true },
      { term: 'Oven', needsPhoto: true },
    ]],
    ['a present term of the wrong type does not fall through', [{ term: 5, keyword: 'Yeast' }], []],
    ['needsPhoto only for the boolean true', [{ term: 'A', needsPhoto: 'true' }], [{ term: 'A', needsPhoto: false }]],
    ['not a list', { term: 'A' }, []],
  ])('%s', (_name, value, expected) => {
    expect(normalize_study_terms(value)).toEqual(expected);
  });

  it('keeps at most eight', () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ term: `T${i}` }));
    expect(normalize_study_terms(many).map((t) => t.term)).toEqual(['T0', 'T1', 'T2', 'T3', 'T4', 'T5', 'T6', 'T7']);
  });
});

describe('normalize_study_sources', () => {
  it('drops untitled and repeated addresses, numbers the rest and fills the publisher', () => {
    const sources = normalize_study_sources([
      { url: 'https://a.org' },
      { title: 'Yeast', url: 'https://A.org', claim: ' ferments sugar ', publisher: ' ' },
      { title: 'Again', url: 'https://a.ORG' },
      { name: 'Gluten', href: 'https://b.org', extract: 'Proteins', note: 'stretch', publisher: 'Britannica' },
      'junk',
    ]);
    expect(sources).toEqual([
      { id: 1, title: 'Yeast', url: 'https://A.org', extract: 'ferments sugar', publisher: 'Wikipedia', note: 'ferments sugar' },
      { id: 2, title: 'Gluten', url: 'https://b.org', extract: 'Proteins', publisher: 'Britannica', note: 'stretch' },
    ]);
  });

  it('keeps at most eight', () => {
    const many = Array.from({ length: 10 }, (_, i) => ({ title: `S${i}`, url: `https://s${i}.org` }));
    expect(normalize_study_sources(many).map((s) => s.id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
  });
});

describe('study_block_fields', () => {
  it.each<[string, unknown, { terms: string[]; quiz: string[]; sources: string[] }]>([
    ['a study wrapper', { study: { keywords: [{ term: 'A' }], quiz: [q('Q1?')], citations: [{ title: 'S', url: 'u' }] } },
      { terms: ['A'], quiz: ['Q1?'], sources: ['S'] }],
    ['terms fall back to the outer object', { study: { quiz: [q('Q1?')] }, terms: [{ term: 'Outer' }] },
      { terms: ['Outer'], quiz: ['Q1?'], sources: [] }],
    ['an empty wrapper quiz reads the outer spellings', { study: { quiz: '' }, checkpointQuiz: [q('Outer?')] },
      { terms: [], quiz: ['Outer?'], sources: [] }],
    ['questions and checkpoint_quiz spellings', { questions: [q('Q2?')] }, { terms: [], quiz: ['Q2?'], sources: [] }],
    ['a present quiz of the wrong type does not fall through', { quiz: 'none', questions: [q('Q2?')] },
      { terms: [], quiz: [], sources: [] }],
    ['not an object', [q('Q?')], { terms: [], quiz: [], sources: [] }],
  ])('%s', (_name, value, expected) => {
    const block = study_block_fields(value);
    expect({
      terms: block.terms.map((t) => t.term),
      quiz: block.quiz.map((x) => x.question),
      sources: block.sources.map((s) => s.title),
    }).toEqual(expected);
  });
});

describe('placeholder questions', () => {
  it.each<[string, boolean]>([
    ['What is the key idea of Loops?', true],
    ['  AFTER recursion, WHAT SHOULD YOU BE ABLE TO DO?  ', true],
    ['After recursion, what should you be able to build?', false],
    ['After , what should you be able to do?', false],
    ['which statement matches this module?', true],
    ['What belongs in the Do this now step for X?', true],
    ['How do you lock in X?', true],
    ['What is the boiling point of water?', false],
  ])('%j → %s', (text, expected) => {
    expect(is_placeholder_question(text)).toBe(expected);
  });

  it('every fallback question is a placeholder, whatever the title', () => {
    for (const title of ['Loops', '', '  Ünïcode, commas?  ']) {
      expect(fallback_quiz(title).every((x) => is_placeholder_question(x.question))).toBe(true);
    }
  });

  it('a blank title asks about this module', () => {
    expect(fallback_quiz(' ')[0].question).toBe('What is the key idea of this module?');
  });

  const real = [q('A?'), q('B?'), q('C?'), q('D?')];
  it.each<[string, ReturnType<typeof q>[], number, boolean]>([
    ['empty', [], 0, false],
    ['five real', [...real, q('E?')], 5, false],
    ['four real and one placeholder', [...real, fallback_quiz('X')[0]], 4, true],
  ])('%s: real count and top-up', (_name, list, count, topUp) => {
    expect(count_real_questions(list)).toBe(count);
    expect(quiz_needs_top_up(list)).toBe(topUp);
  });
});
