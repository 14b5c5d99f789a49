import { describe, expect, it } from 'vitest';
import type { QuizQuestion, ResearchSource } from '../model/workspace';
import {
  check_answer_key,
  cited_numbers,
  cited_sources,
  find_json_end,
  lesson_sources,
  looks_like_study_data,
  module_quiz,
  module_terms,
  parse_study_block,
  strip_study_block,
} from './study_block';
import { fallback_quiz } from '../model/study_records';

const FENCE = '```';
const block = (terms: string[], quiz: string[] = [], extra = '') =>
  JSON.stringify({
    terms: terms.map((term) => ({ term, needsPhoto: false })),
    quiz: quiz.map((question) => ({ question, options: ['x', 'y'], correct_index: 1 })),
  }).replace(/}$/, `${extra}}`);
const PROSE = '# Yeast\n\nYeast makes gas.';

describe('study block in streamed lessons', () => {
  it.each<[string, string, string]>([
    ['a closed study fence', `${PROSE}\n\n${FENCE}study\n${block(['Gluten'])}\n${FENCE}\n\nAfter.`, `${PROSE}\n\nAfter.`],
    ['an unclosed study fence', `${PROSE}\n\n${FENCE}study\n{"terms": [{"term": "Glu`, PROSE],
    ['an unclosed bare object', `${PROSE}\n\n{\n  "terms": [\n    {"term": "Gluten", "needsPh`, PROSE],
    ['a json-tagged block', `${PROSE}\n\n${FENCE}json\n${block(['Gluten'])}\n${FENCE}`, PROSE],
    ['a bare block', `${PROSE}\n${block(['Gluten'])}\nAfter.`, `${PROSE}\nAfter.`],
    ['a trailing-comma block', `${PROSE}\n\n${FENCE}study\n{"terms": [{"term": "Gluten"},],}\n${FENCE}`, PROSE],
    ['an unfinished opener line', `${PROSE}\n\n${FENCE}stu`, `${PROSE}\n\n${FENCE}stu`],
    ['CR LF line ends', `# Yeast\r\n\r\nYeast makes gas.\r\n${FENCE}study\r\n{}`, PROSE],
  ])('%s', (_name, text, shown) => {
    expect(strip_study_block(text)).toBe(shown);
  });

  it.each<[string, string]>([
    ['an ordinary json fence', `${FENCE}json\n{"name": "Ada", "age": 36}\n${FENCE}`],
    ['a bare object without study keys', '{"name": "Ada"}'],
    ['an unbalanced brace in prose', 'Sets look like {1, 2, 3 and go on'],
    ['a list of numbers', 'Try [1, 2, 3] first.'],
  ])('keeps %s', (_name, text) => {
    expect(strip_study_block(`Before.\n\n${text}\n\nAfter.`)).toBe(`Before.\n\n${text}\n\nAfter.`);
  });

  it('strips a top-level list of questions with a study key, which yields no quiz', () => {
    const list = '[{"question": "Q?", "options": ["a", "b"], "correct_index": 1}]';
    expect(strip_study_block(`${PROSE}\n${list}`)).toBe(PROSE);
    expect(parse_study_block(list)).toEqual({ terms: [], quiz: [], sources: [] });
  });

  it('strips a source list by its url and title keys', () => {
    expect(strip_study_block(`${PROSE}\n[{"title": "Yeast", "url": "https://y.org"}]`)).toBe(PROSE);
  });

  it.each<[string, string, string[] | null]>([
    ['a study fence', `${PROSE}\n${FENCE}study\n${block(['Gluten'])}\n${FENCE}`, ['Gluten']],
    ['a json fence', `${PROSE}\n${FENCE}JSON\n${block(['Gluten'])}\n${FENCE}`, ['Gluten']],
    ['a bare object', `${PROSE}\n${block(['Gluten'])}`, ['Gluten']],
    ['a trailing-comma block', `${FENCE}study\n{"terms": [{"term": "Gluten"}],}\n${FENCE}`, null],
    ['an unclosed block', `${FENCE}study\n{"terms": [{"term": "Gluten"}]`, null],
    ['no block', PROSE, null],
  ])('parses the terms of %s', (_name, text, terms) => {
    const parsed = parse_study_block(text);
    expect(parsed ? parsed.terms.map((t) => t.term) : null).toEqual(terms);
  });

  it('takes each field from the first block where it is not empty', () => {
    const first = block([], ['First?']);
    const second = block(['Second'], ['Later?']);
    const text = `${FENCE}study\n${first}\n${FENCE}\n\n${FENCE}study\n${second}\n${FENCE}`;
    const parsed = parse_study_block(text)!;
    expect(parsed.terms.map((t) => t.term)).toEqual(['Second']);
    expect(parsed.quiz.map((x) => x.question)).toEqual(['First?']);
    expect(strip_study_block(`${PROSE}\n${text}`)).toBe(PROSE);
  });

  it('module_terms falls back to the stored terms', () => {
    const stored = [{ term: 'Stored', needsPhoto: true }];
    expect(module_terms(PROSE, stored)).toEqual(stored);
    expect(module_terms(PROSE, undefined)).toEqual([]);
    expect(module_terms(`${FENCE}study\n${block(['Fresh'])}\n${FENCE}`, stored)).toEqual([{ term: 'Fresh', needsPhoto: false }]);
  });
});

describe('find_json_end', () => {
  it.each<[string, number, number]>([
    ['{"a": "}"} tail', 0, 10],
    ['x [1, [2]] y', 2, 10],
    ['{"a": "\\"}"}', 0, 12],
    ['{ "a": 1', 0, -1],
    ['{"quiz": [', 0, 10],
    ['{ "x": "```json is coming', 0, 25],
  ])('%j from %i', (text, start, end) => {
    expect(find_json_end(text, start)).toBe(end);
  });

  it('looks_like_study_data ignores the other spellings on their own', () => {
    expect(looks_like_study_data('{"keywords": [], "citations": []}')).toBe(false);
    expect(looks_like_study_data('{"checkpoint_quiz" : []}')).toBe(true);
  });
});

describe('check_answer_key', () => {
  const question = (options: string[], correctIndex = 0): QuizQuestion => ({ question: 'How much?', options, correctIndex });
  it.each<[string, string, QuizQuestion, number]>([
    ['moves the key to the stated result', 'After the model, 6 GB remaining for activations.', question(['10 GB', '6 GB']), 1],
    ['an equals sign scores six per occurrence', 'So 16 - 10 = 6 GB.', question(['10 GB', '6 GB']), 1],
    ['no result context leaves it alone', 'Both 10 GB and 6 GB and 6 GB appear.', question(['10 GB', '6 GB']), 0],
    ['the keyed option scoring as high keeps it', 'equals 10 GB, equals 6 GB', question(['10 GB', '6 GB']), 0],
    ['a result inside a code fence does not count', '```\nx = 6 GB\n```', question(['10 GB', '6 GB']), 0],
    ['a result inside the study block does not count', '```study\n{"quiz": "= 6 GB"}\n```', question(['10 GB', '6 GB']), 0],
    ['a result inside a think element does not count', '<think>so = 6 GB</think> Done.', question(['10 GB', '6 GB']), 0],
    ['a longer number is not a mention', 'The total = 16 GB.', question(['10 GB', '6 GB']), 0],
    ['ties go to the lower index', 'x = 4 GB and y = 6 GB', question(['1 GB', '4 GB', '6 GB']), 1],
    ['matches ignore letter case', 'What is LEFT WITH Oxygen', question(['carbon', 'oxygen']), 1],
  ])('%s', (_name, lesson, q, correctIndex) => {
    expect(check_answer_key(lesson, q).correctIndex).toBe(correctIndex);
  });
});

describe('module_quiz', () => {
  const real = (question: string) => ({ question, options: ['Oxygen', 'Carbon dioxide'], correct_index: 0 });
  const lesson = (quiz: object[]) =>
    `Yeast gives off gas, equal to carbon dioxide.\n\n${FENCE}study\n${JSON.stringify({ quiz })}\n${FENCE}`;

  it('with no real questions gives the fallback quiz for the title', () => {
    expect(module_quiz(PROSE, [], 'Yeast')).toEqual(fallback_quiz('Yeast'));
  });

  it('with two real questions keeps them, checks their keys and completes to five', () => {
    const quiz = module_quiz(lesson([real('Which gas?'), real('Which one?')]), [], 'Yeast');
    expect(quiz.map((x) => x.question)).toEqual(['Which gas?', 'Which one?', ...fallback_quiz('Yeast').slice(0, 3).map((x) => x.question)]);
    expect(quiz[0].correctIndex).toBe(1);
  });

  it('falls back to the stored quiz, and names the fallback after the first question without a title', () => {
    const quiz = module_quiz(PROSE, [real('Stored?')], '  ');
    expect(quiz[0].question).toBe('Stored?');
    expect(quiz[1].question).toBe('What is the key idea of Stored??');
  });
});

describe('citations', () => {
  it.each<[string, number[]]>([
    ['[3–5]', [3, 4, 5]],
    ['[1, 4]', [1, 4]],
    ['[1,3-4]', [1, 3, 4]],
    ['[2-20]', []],
    ['[5-3]', []],
    ['[123]', []],
    ['see [7] and [7]', [7]],
    ['```\n[7]\n```', []],
    ['[2] ```\n[7]\n``` [3]', [2, 3]],
    ['```study\n{"sources": "[9]"}\n```', []],
  ])('%j cites %j', (text, numbers) => {
    expect([...cited_numbers(text)].sort((a, b) => a - b)).toEqual(numbers);
  });

  const src = (id: number, url = `https://s${id}.org/`, title = `S${id}`): ResearchSource => ({
    id,
    title,
    url,
    extract: '',
    publisher: 'Wikipedia',
  });

  it('cited_sources renumbers the cited ones in their order', () => {
    const six = [1, 2, 3, 4, 5, 6].map((n) => src(n));
    expect(cited_sources('See [5] and [2].', six).map((s) => [s.id, s.title])).toEqual([
      [1, 'S2'],
      [2, 'S5'],
    ]);
  });

  it('lesson_sources puts cited stored sources first and drops a study source with the same address', () => {
    const stored = [src(1), src(2, 'https://Y.org/')];
    const lesson = `Yeast [2].\n\n${FENCE}study\n${JSON.stringify({
      sources: [
        { title: 'Yeast again', url: 'https://y.org' },
        { title: 'Gluten', url: 'https://g.org' },
      ],
    })}\n${FENCE}`;
    expect(lesson_sources(lesson, stored).map((s) => [s.id, s.title])).toEqual([
      [1, 'S2'],
      [2, 'Gluten'],
    ]);
  });

  it('lesson_sources of a lesson that cites nothing and has no block gives the stored list unchanged', () => {
    const stored = [src(4), src(9)];
    expect(lesson_sources('No citations here.', stored)).toEqual(stored);
    expect(lesson_sources('No citations here.', null)).toEqual([]);
  });
});
