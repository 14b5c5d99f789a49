import { describe, expect, it } from 'vitest';
import {
  chat_title,
  complete_quiz,
  default_workspace,
  fallback_quiz,
  insert_at,
  normalise_workspace,
  normalize_chat_message,
  normalize_course,
  normalize_course_plan,
  normalize_plan_module,
  normalize_quiz_question,
  normalize_sources,
  same_library_ref,
  trash_days_left,
  workspace_has_content,
  type LibraryRef,
} from './workspace';

const HOUR = 3_600_000;
const NOW = 1_700_000_000_000;
const q = (question: string, correctIndex = 0) => ({ question, options: ['a', 'b'], correctIndex });

describe('normalise_workspace', () => {
  it.each([[null], [[1, 2]], [42], ['text'], [undefined]])('a non-object %j gives the defaults', (raw) => {
    expect(normalise_workspace(raw, NOW)).toEqual(default_workspace());
  });

  const base = {
    version: 3,
    courses: [{ id: 'c1', topic: 'Rust' }, { id: 'c2' }, 'junk', { id: 'c3', topic: 'Go' }],
    currentModule: '3',
    generalChats: [
      { id: 'g1', title: 'Hi', messages: [] },
      { id: 'g2', title: 'No list' },
      { id: 'g3', title: 7, messages: [] },
    ],
    viewMode: 'bogus',
    libraryTab: 'favorites',
    trash: [
      { id: 't1', kind: 'chat', deletedAt: NOW - 721 * HOUR },
      { id: 't2', kind: 'chat', deletedAt: NOW - HOUR },
      { id: 't3', kind: 'chat', deletedAt: String(NOW) },
      { kind: 'chat', deletedAt: NOW },
    ],
    favorites: [{ kind: 'course', courseId: 'c1' }, { courseId: 'x' }, null],
    playlists: [{ id: 'p1', name: 'A', items: [] }, { id: 'p2', name: 'B' }],
    activePlaylistId: 5,
    teacher: { name: 'Ada', preferences: 3 },
    studentName: ['x'],
  };
  const ws = normalise_workspace(base, NOW);

  it.each<[string, unknown, unknown]>([
    ['version always 6', ws.version, 6],
    ['courses without topic or non-objects dropped', ws.courses.map((c) => c.id), ['c1', 'c3']],
    ['active course falls back to the first course', ws.activeCourseId, 'c1'],
    ['numeric text module number', ws.currentModule, 3],
    ['chats need text id/title and a message list', ws.generalChats.map((c) => c.id), ['g1']],
    ['active chat falls back to the first chat', ws.activeGeneralChatId, 'g1'],
    ['unknown view mode', ws.viewMode, 'curriculum'],
    ['known library tab kept', ws.libraryTab, 'favorites'],
    ['trash: 721 h old pruned, malformed dropped', ws.trash.map((t) => t.id), ['t2']],
    ['favourites need a text kind', ws.favorites, [{ kind: 'course', courseId: 'c1' }]],
    ['albums need id, name and items list', ws.playlists.map((p) => p.id), ['p1']],
    ['non-text active album', ws.activePlaylistId, null],
    ['tutor fields kept only when text', ws.teacher, { name: 'Ada', photoDataUrl: '', preferences: '' }],
    ['non-text learner name', ws.studentName, ''],
  ])('%s', (_name, actual, expected) => {
    expect(actual).toEqual(expected);
  });

  it.each<[unknown, number]>([[0, 1], ['abc', 1], [undefined, 1], [4, 4]])('currentModule %j → %i', (v, out) => {
    expect(normalise_workspace({ currentModule: v }, NOW).currentModule).toBe(out);
  });

  it('keeps a stored active course id even if no course has it', () => {
    expect(normalise_workspace({ activeCourseId: 'gone', courses: [] }, NOW).activeCourseId).toBe('gone');
  });
});

describe('trash_days_left', () => {
  it.each<[string, number, number]>([
    ['deleted 1 h ago', NOW - HOUR, 30],
    ['deleted just now', NOW, 30],
    ['deleted 24 h ago', NOW - 24 * HOUR, 29],
    ['deleted 719 h ago', NOW - 719 * HOUR, 1],
    ['deleted 721 h ago', NOW - 721 * HOUR, 0],
  ])('%s → %i days', (_n, deletedAt, days) => {
    expect(trash_days_left(deletedAt, NOW)).toBe(days);
  });
});

describe('normalize_course', () => {
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['defaults', {}, { expanded: true, presetStyle: 'hands_on', presetDepth: 'from_scratch', updatedAt: 0, plan: null, modules: [] }],
    ['expanded false kept', { expanded: false }, { expanded: false }],
    ['expanded non-boolean → true', { expanded: 0 }, { expanded: true }],
    ['snake-case presets', { preset_style: 'conceptual', preset_depth: 'skim', preset_pace: 'reading', preset_audience: 'teacher' },
      { presetStyle: 'conceptual', presetDepth: 'skim', presetPace: 'reading', presetAudience: 'teacher' }],
    ['an unknown camel preset does not fall through', { presetStyle: 'loud', preset_style: 'conceptual' }, { presetStyle: 'hands_on' }],
    ['updated_at numeric text', { updated_at: '12' }, { updatedAt: 12 }],
    ['grade level collapsed and cut', { grade_level: `  Grade \n  ${'9'.repeat(50)} ` }, { gradeLevel: `Grade ${'9'.repeat(34)}` }],
    ['writingPaused true', { writingPaused: true }, { writingPaused: true }],
    ['known template', { template: 'math' }, { template: 'math' }],
  ])('%s', (_n, extra, expected) => {
    expect(normalize_course({ id: 'c', topic: 'T', ...extra })).toMatchObject(expected);
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['unknown template', { template: 'auto' }, 'template'],
    ['unknown pace', { presetPace: 'fast' }, 'presetPace'],
    ['writingPaused not true', { writingPaused: 'yes' }, 'writingPaused'],
    ['blank grade level', { gradeLevel: '   ' }, 'gradeLevel'],
    ['empty research pack', { researchPack: [{ title: 'x' }] }, 'researchPack'],
  ])('%s leaves the field absent', (_n, extra, key) => {
    expect(normalize_course({ id: 'c', topic: 'T', ...extra })).not.toHaveProperty(key);
  });

  it.each([[{ id: 'c' }], [{ topic: 'T' }], [{ id: 1, topic: 'T' }], ['x']])('drops %j', (raw) => {
    expect(normalize_course(raw)).toBeNull();
  });

  it('reads modules, including the old content form', () => {
    const c = normalize_course({
      id: 'c',
      topic: 'T',
      modules: [
        { number: 2, content: 'Old lesson' },
        { number: 'x', messages: [{ id: 'm', role: 'system', content: 'hi' }], content: 'ignored' },
        { title: 'Terms', content: '', studyTerms: [{ term: '  atom ', needsPhoto: true }, { term: ' ' }, 'x'] },
        7,
      ],
    })!;
    expect(c.modules).toHaveLength(3);
    expect(c.modules[0]).toMatchObject({ number: 2, title: 'Module 2', messages: [{ role: 'assistant', content: 'Old lesson' }] });
    expect(typeof c.modules[0].messages[0].id).toBe('string');
    expect(c.modules[0].messages[0].id).not.toBe('');
    expect(c.modules[1]).toMatchObject({ number: 1, title: 'Module 1', messages: [] });
    expect(c.modules[2]).toEqual({ number: 1, title: 'Terms', messages: [], studyTerms: [{ term: 'atom', needsPhoto: true }] });
  });
});

describe('normalize_course_plan', () => {
  it.each<[string, unknown]>([
    ['not an object', 'plan'],
    ['no modules list', { topic: 'x' }],
    ['modules without objects', { modules: [1, 'a', null] }],
  ])('%s → null', (_n, raw) => {
    expect(normalize_course_plan(raw, 'T')).toBeNull();
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['topic falls back to the course topic', {}, { topic: 'Course', totalModules: 2 }],
    ['total_modules read', { topic: 'P', total_modules: '8' }, { topic: 'P', totalModules: 8 }],
  ])('%s', (_n, extra, expected) => {
    const plan = normalize_course_plan({ modules: [{}, 'x', {}], ...extra }, 'Course')!;
    expect(plan).toMatchObject(expected);
    expect(plan.modules.map((m) => m.moduleId)).toEqual([1, 2]);
  });
});

describe('normalize_plan_module', () => {
  it.each<[string, Record<string, unknown>, number, Record<string, unknown>]>([
    ['empty first', {}, 0, { moduleId: 1, title: 'Module 1', status: 'active', learningObjective: '', visualSpec: '', visualType: 'MERMAID_DIAGRAM', requiresWebResearch: false }],
    ['empty later', {}, 2, { moduleId: 3, title: 'Module 3', status: 'locked' }],
    ['moduleId 0 → position + 1', { moduleId: 0 }, 4, { moduleId: 5 }],
    ['module_id when moduleId null', { moduleId: null, module_id: '7' }, 0, { moduleId: 7, title: 'Module 7' }],
    ['snake-case fields', { learning_objective: 'L', visual_type: 'CODE_SANDBOX', visual_spec: 'S', requires_web_research: true },
      0, { learningObjective: 'L', visualType: 'CODE_SANDBOX', visualSpec: 'S', requiresWebResearch: true }],
    ['truthy non-boolean research flag', { requiresWebResearch: 'true' }, 0, { requiresWebResearch: false }],
    ['unknown visual type', { visualType: 'VIDEO' }, 0, { visualType: 'MERMAID_DIAGRAM' }],
    ['stored status kept', { status: 'passed' }, 1, { status: 'passed' }],
    ['unknown status', { status: 'done' }, 1, { status: 'locked' }],
  ])('%s', (_n, raw, index, expected) => {
    expect(normalize_plan_module(raw, index)).toMatchObject(expected);
  });

  it('fills a two-question quiz to five for its title', () => {
    const real = [q('Why A?'), q('Why B?', 1)];
    const m = normalize_plan_module({ title: 'Loops', checkpoint_quiz: real }, 0);
    expect(m.checkpointQuiz).toEqual([...real, ...fallback_quiz('Loops').slice(0, 3)]);
  });
});

describe('complete_quiz', () => {
  const fb = fallback_quiz('Loops');
  it.each<[string, unknown, string, unknown[]]>([
    ['empty value', undefined, 'Loops', fb],
    ['two real questions', [q('A?'), q('B?')], 'Loops', [q('A?'), q('B?'), ...fb.slice(0, 3)]],
    ['a present fallback is not repeated', [{ ...fb[0], question: fb[0].question.toUpperCase() }], 'Loops',
      [{ ...fb[0], question: fb[0].question.toUpperCase() }, ...fb.slice(1)]],
    ['more than five kept to five', [1, 2, 3, 4, 5, 6].map((n) => q(`Q${n}`)), 'Loops', [1, 2, 3, 4, 5].map((n) => q(`Q${n}`))],
    ['invalid entries dropped', [q('A?', 2), 'x', q('B?')], 'Loops', [q('B?'), ...fb.slice(0, 4)]],
    ['questions wrapper', { questions: [q('A?')] }, 'Loops', [q('A?'), ...fb.slice(0, 4)]],
    ['blank title', null, '  ', fallback_quiz('this module')],
  ])('%s', (_n, value, title, expected) => {
    expect(complete_quiz(value, title)).toEqual(expected);
  });

  it('fallback questions name the title and put the right option first', () => {
    expect(fb[0]).toEqual({
      question: 'What is the key idea of Loops?',
      options: ['It is about loops.', 'It is unrelated filler content.', 'It replaces the whole course in one step.'],
      correctIndex: 0,
    });
  });
});

describe('normalize_quiz_question', () => {
  it.each<[string, unknown, unknown]>([
    ['blank and non-text options dropped', { question: ' Q ', options: ['a', ' ', 3, ' b '], correct_index: 1 }, { question: 'Q', options: ['a', 'b'], correctIndex: 1 }],
    ['index as text', { question: 'Q', options: ['a', 'b', 'c'], correctIndex: '2' }, { question: 'Q', options: ['a', 'b', 'c'], correctIndex: 2 }],
    ['five options keep four, index 4 invalid', { question: 'Q', options: ['a', 'b', 'c', 'd', 'e'], correctIndex: 4 }, null],
    ['fractional index', { question: 'Q', options: ['a', 'b'], correctIndex: 1.5 }, null],
    ['missing index', { question: 'Q', options: ['a', 'b'] }, null],
    ['one option', { question: 'Q', options: ['a'], correctIndex: 0 }, null],
    ['blank question', { question: ' ', options: ['a', 'b'], correctIndex: 0 }, null],
  ])('%s', (_n, raw, expected) => {
    expect(normalize_quiz_question(raw)).toEqual(expected);
  });
});

describe('normalize_chat_message', () => {
  const ok = { id: 'm1', role: 'user', content: 'hi' };
  it.each<[string, unknown]>([
    ['system role', { ...ok, role: 'system' }],
    ['numeric id', { ...ok, id: 1 }],
    ['missing content', { id: 'm1', role: 'user' }],
    ['not an object', 'hi'],
  ])('drops a message with %s', (_n, raw) => {
    expect(normalize_chat_message(raw)).toBeNull();
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['plain', {}, ok],
    ['attachments filtered and defaulted',
      { attachments: [
        { id: 'a1', filename: ' f.png ', data: ' QUJD ', mime: 'image/png', prompt: ' cat ', size: 'portrait', sourcePath: ' /x/f.png ' },
        { filename: 'no-data.txt', data: '  ' },
        { filename: ' ', data: 'QQ' },
        { filename: 'g.bin', data: 'QQ', mime: '', prompt: ' ', size: 'huge', sourcePath: '' },
      ] },
      { ...ok, attachments: [
        { id: 'a1', filename: 'f.png', data: 'QUJD', mime: 'image/png', prompt: 'cat', size: 'portrait', sourcePath: '/x/f.png' },
        { id: expect.any(String), filename: 'g.bin', data: 'QQ', mime: 'application/octet-stream' },
      ] }],
    ['all attachments invalid → absent', { attachments: [{ filename: 'x' }] }, ok],
    ['manual context kept', { manualContext: { manualId: ' m ', pageNumber: 4 } }, { ...ok, manualContext: { manualId: 'm', pageNumber: 4, manualTitle: '' } }],
    ['manual context with text page', { manualContext: { manualId: 'm', pageNumber: '4' } }, ok],
    ['manual context with NaN page', { manualContext: { manualId: 'm', pageNumber: NaN } }, ok],
    ['manual context with blank id', { manualContext: { manualId: ' ', pageNumber: 4 } }, ok],
    ['sources by the source rule', { sources: [{ title: ' T ', url: ' u ' }, { url: 'v' }] },
      { ...ok, sources: [{ id: 1, title: 'T', url: 'u', extract: '', publisher: 'Wikipedia' }] }],
    ['lookedUp trimmed and cut', { lookedUp: `  ${'x'.repeat(250)}` }, { ...ok, lookedUp: 'x'.repeat(200) }],
    ['blank lookedUp absent', { lookedUp: '   ' }, ok],
  ])('%s', (_n, extra, expected) => {
    expect(normalize_chat_message({ ...ok, ...extra })).toEqual(expected);
  });

  it('gives generated attachment ids distinct values', () => {
    const m = normalize_chat_message({ ...ok, attachments: [{ filename: 'a', data: 'Q' }, { filename: 'b', data: 'Q' }] })!;
    expect(m.attachments![0].id).not.toBe(m.attachments![1].id);
  });
});

describe('normalize_sources', () => {
  it('keeps position-based ids and optional fields', () => {
    expect(
      normalize_sources([
        'junk',
        { id: '9', title: 'A', url: 'a', extract: 'e', publisher: 'P', note: 'n' },
        { title: 'B', url: 'b', note: '' },
      ]),
    ).toEqual([
      { id: 9, title: 'A', url: 'a', extract: 'e', publisher: 'P', note: 'n' },
      { id: 3, title: 'B', url: 'b', extract: '', publisher: 'Wikipedia' },
    ]);
  });
});

describe('chat_title', () => {
  const long80 = `${'a'.repeat(20)} ${'b'.repeat(20)} ${'c'.repeat(38)}`; // spaces at 20 and 41
  const early = `${'a'.repeat(10)} ${'b'.repeat(69)}`; // only space at 10
  it.each<[string, string, string]>([
    ['spaces collapsed, trailing ?? removed', '   How   do\tloops\n work??  ', 'How do loops work'],
    ['only punctuation', ' ?.!,;: ', 'Chat'],
    ['empty', '', 'Chat'],
    ['inner punctuation kept', 'Why? Because.', 'Why? Because'],
    ['exactly 60 characters unchanged', 'x'.repeat(60), 'x'.repeat(60)],
    ['80 characters cut at the last space after the 30th', long80, `${'a'.repeat(20)} ${'b'.repeat(20)}…`],
    ['only early spaces: first 60 characters', early, `${early.slice(0, 60)}…`],
  ])('%s', (_n, question, title) => {
    expect(chat_title(question)).toBe(title);
  });
});

describe('library helpers', () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ['nothing', {}, false],
    ['blank names', { studentName: '  ', teacher: { name: ' ', photoDataUrl: '', preferences: '' } }, false],
    ['a course', { courses: [{ id: 'c', topic: 'T' }] }, true],
    ['a chat', { generalChats: [{ id: 'g', title: 'Chat', messages: [] }] }, true],
    ['an album', { playlists: [{ id: 'p', name: 'A', items: [] }] }, true],
    ['a learner name', { studentName: 'Ada' }, true],
    ['a tutor name', { teacher: { name: 'Sam' } }, true],
  ])('workspace_has_content: %s → %s', (_n, raw, expected) => {
    expect(workspace_has_content(normalise_workspace(raw, NOW))).toBe(expected);
  });

  it.each<[number, string[]]>([[-3, ['x', 'a', 'b']], [1, ['a', 'x', 'b']], [9, ['a', 'b', 'x']], [NaN, ['x', 'a', 'b']]])(
    'insert_at %s clamps to the list',
    (index, expected) => {
      expect(insert_at(['a', 'b'], index, 'x')).toEqual(expected);
    },
  );

  const course: LibraryRef = { kind: 'course', courseId: 'c' };
  const module1: LibraryRef = { kind: 'module', courseId: 'c', moduleNumber: 1 };
  it.each<[LibraryRef, LibraryRef, boolean]>([
    [course, { kind: 'course', courseId: 'c' }, true],
    [course, module1, false],
    [module1, { kind: 'module', courseId: 'c', moduleNumber: 2 }, false],
    [module1, { kind: 'module', courseId: 'c', moduleNumber: 1 }, true],
    [{ kind: 'chat', chatId: 'g' }, { kind: 'chat', chatId: 'g' }, true],
    [{ kind: 'chat', chatId: 'g' }, { kind: 'chat', chatId: 'h' }, false],
  ])('same_library_ref %j %j → %s', (a, b, expected) => {
    expect(same_library_ref(a, b)).toBe(expected);
  });
});
