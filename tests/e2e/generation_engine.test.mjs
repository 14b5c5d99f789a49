import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { startApp, waitFor } from './lib/harness.mjs';
import { startFake } from './lib/fake.mjs';

const sql = (db, query) => execFileSync('sqlite3', ['-json', db, query], { encoding: 'utf8' }).trim();

const event = (text) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: text } }] })}\n\n`;
const DONE = 'data: [DONE]\n\n';
/** An OpenAI-compatible stream of the pieces, 40 ms apart; `finished` adds the end marker. */
const stream = (pieces, finished = true) => ({
  status: 200,
  headers: { 'Content-Type': 'text/event-stream' },
  transfer: 'chunked',
  body: [...pieces.map((p) => ({ text: event(p), delay_ms: 40 })), ...(finished ? [DONE] : [])],
});

const PLAN = JSON.stringify({
  topic: 'Tides',
  total_modules: 3,
  modules: [
    { module_id: 1, title: 'What moves the sea', learning_objective: 'Explain the pull of the moon.', requires_web_research: false, visual_type: 'MERMAID_DIAGRAM', visual_spec: 'Earth, moon and two bulges' },
    { module_id: 2, title: 'Spring and neap tides', learning_objective: 'Tell the two apart.', requires_web_research: false, visual_type: 'MERMAID_DIAGRAM', visual_spec: 'Sun and moon aligned' },
    { module_id: 3, title: 'Reading a tide table', learning_objective: 'Read a local table.', requires_web_research: false, visual_type: 'MERMAID_DIAGRAM', visual_spec: 'A day of tides' },
  ],
});

const QUIZ = [
  ['Which body pulls hardest on the sea?', ['The moon', 'Mars', 'Venus'], 0],
  ['How many high tides come in a day?', ['One', 'Two', 'Four'], 1],
  ['Where does the second bulge form?', ['On the far side', 'At the poles', 'Nowhere'], 0],
  ['When do spring tides come?', ['At new and full moon', 'In spring only', 'Never'], 0],
  ['What is a neap tide?', ['A tide of small range', 'A flood', 'A wave'], 0],
];
const STUDY = '```study\n' + JSON.stringify({
  terms: [{ term: 'Tidal bulge', needsPhoto: false }, { term: 'Neap tide', needsPhoto: false }],
  sources: [{ title: 'NOAA: Tides and water levels', url: 'https://oceanservice.noaa.gov/education/tutorial_tides/', note: 'the two bulges' }],
  quiz: QUIZ.map(([question, options, correct_index]) => ({ question, options, correct_index })),
}) + '\n```';

const LESSON = [
  'Tides are the regular rise and fall of the sea, driven mostly by the moon. ',
  'The moon pulls hardest on the water nearest to it, so that water heaps up into a bulge. ',
  'Because gravity weakens with distance, the pull differs across the Earth, and that difference is what raises the tide. ',
  '\n\n## Two bulges\n\nA second bulge forms on the far side because the Earth itself is pulled toward the moon, and the oce',
];
const CONTINUATION = ['ocean there is left behind.', '\n\n> Two bulges, two high tides a day.\n\n', STUDY];
const WHOLE = LESSON.join('').slice(0, -3) + CONTINUATION.join('');

test('a topic becomes a planned course whose first lesson streams in, is continued, post-processed and saved', async (t) => {
  const fake = await startFake({
    routes: [
      {
        method: 'POST',
        path: '/v1/chat/completions',
        responses: [
          stream([PLAN.slice(0, 200), PLAN.slice(200)]),
          // The lesson ends mid-word and without its end marker.
          stream(LESSON, false),
          stream(CONTINUATION),
        ],
      },
    ],
  });
  t.after(() => fake.stop());
  const app = await startApp({ env: { TESSELLON_ENDPOINT_LITELLM: fake.url } });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 20000, 'the page test entry');

  const result = await driver.executeScript(`
    const page = window.__TESSELLON_TEST__;
    await page.ready();
    // Only module 1 is asked for here: the window's background writing of the rest is stopped.
    page.engine.stop();
    const seen = [];
    const off = page.on_workspace((ws) => {
      const course = ws.courses.find((c) => c.id === 'e2e-tides');
      const text = course?.modules.find((m) => m.number === 1)?.messages[0]?.content;
      if (text && seen[seen.length - 1] !== text) seen.push(text);
    });
    await page.engine.generate_module_lesson('Tides', 1, 'e2e-tides', { tabId: 'tab-e2e', modelOverride: 'litellm/tutor' });
    off();
    return { seen, course: page.workspace().courses.find((c) => c.id === 'e2e-tides'), running: page.engine.running.get() };
  `);

  const { course, seen } = result;
  assert.ok(course, 'the course is in the workspace');
  assert.deepEqual(result.running, []);
  assert.deepEqual(course.plan.modules.map((m) => [m.moduleId, m.title, m.status]), [
    [1, 'What moves the sea', 'active'],
    [2, 'Spring and neap tides', 'locked'],
    [3, 'Reading a tide table', 'locked'],
  ]);
  // The lesson arrived piece by piece, stopped mid-word, and the continuation completed the word.
  assert.ok(seen.includes(LESSON[0]), 'the first piece was shown on its own');
  assert.ok(seen.includes(LESSON.join('')), 'the cut-off lesson was shown before it was continued');
  assert.equal(course.modules[0].messages[0].content, WHOLE);
  assert.deepEqual(course.modules[0].studyTerms, [
    { term: 'Tidal bulge', needsPhoto: false },
    { term: 'Neap tide', needsPhoto: false },
  ]);
  // The research pack (the general trusted sources: tides has no subject group of its own),
  // then the source the lesson lists itself.
  assert.deepEqual(course.modules[0].citations.map((s) => [s.id, s.title, s.url]), [
    [1, 'OpenStax — peer-reviewed college textbooks', 'https://openstax.org/subjects'],
    [2, 'MIT OpenCourseWare', 'https://ocw.mit.edu/search/'],
    [3, 'LibreTexts', 'https://libretexts.org/'],
    [4, 'NOAA: Tides and water levels', 'https://oceanservice.noaa.gov/education/tutorial_tides/'],
  ]);
  assert.deepEqual(course.plan.modules[0].checkpointQuiz.map((q) => [q.question, q.correctIndex]), QUIZ.map(([q, , i]) => [q, i]));

  // The learning window also probes the local services when it opens; count the generations only.
  const sent = (await fake.requests()).filter((r) => r.method === 'POST');
  assert.equal(sent.length, 3, 'plan, lesson and one continuation; the quiz needed no top-up');
  const prompts = sent.map((r) => JSON.parse(r.body).messages.at(-1).content);
  assert.ok(sent.every((r) => JSON.parse(r.body).model === 'tutor'));
  assert.match(prompts[0], /starter spine for this exact topic: "Tides"/);
  assert.match(prompts[1], /Write Module 1 only: What moves the sea\./);
  assert.match(prompts[2], /interrupted mid-thought/);
  assert.ok(prompts[2].includes(LESSON.join('').slice(-280)), 'the continuation sees where the lesson stopped');

  const db = path.join(app.dataDir, 'tessellon.db');
  const rows = await waitFor(() => {
    const out = sql(db, "SELECT number, title, status, messages_json, quiz_json FROM modules WHERE course_id = 'e2e-tides' ORDER BY number;");
    const parsed = out ? JSON.parse(out) : [];
    return parsed.length === 3 && JSON.parse(parsed[0].messages_json)[0]?.content === WHOLE ? parsed : null;
  }, 10000, 'the workspace saved to the database');
  assert.deepEqual(rows.map((r) => [r.number, r.title, r.status]), [
    [1, 'What moves the sea', 'active'],
    [2, 'Spring and neap tides', 'locked'],
    [3, 'Reading a tide table', 'locked'],
  ]);
  assert.equal(JSON.parse(rows[0].quiz_json)[0].question, QUIZ[0][0]);
});
