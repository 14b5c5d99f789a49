import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { startApp, waitFor } from './lib/harness.mjs';
import { LESSON_ONE, QUIZ } from './lib/tides_course.mjs';
import { calendarFacts, csvRows, libreOfficeToPdf, officeFacts, pdfPages } from '../readers/export_readers.mjs';

const F = '```';
const LESSON_TWO = [
  '## Lesson plan',
  '| Step | Minutes |',
  '|---|---|',
  '| Warm-up | 10 |',
  '## Student reading',
  'Spring tides come when the sun and the moon line up.',
  '',
  `${F}mermaid`,
  'graph TD',
  '  Sun --> Moon',
  '  Moon --> Earth',
  F,
  '## In-class activity',
  'Draw the three bodies in a line.',
  '## Homework (due Friday)',
  '1. When do neap tides come?',
  '### Answer key',
  '1. At the quarter moons.',
  '## Quiz',
  '1. What lines up at a spring tide?',
  '### Quiz answer key',
  '1. The sun and the moon.',
].join('\n');

const course = {
  id: 'e2e-export-menu',
  topic: 'Tides',
  expanded: true,
  presetStyle: 'balanced',
  presetDepth: 'in_depth',
  presetAudience: 'teacher',
  updatedAt: 1,
  modules: [
    { number: 1, title: 'What moves the sea', messages: [{ id: 'a1', role: 'assistant', content: LESSON_ONE.join('') }] },
    { number: 2, title: 'Spring and neap tides', messages: [{ id: 'a2', role: 'assistant', content: LESSON_TWO }] },
  ],
  plan: {
    topic: 'Tides',
    totalModules: 2,
    modules: [1, 2].map((n) => ({
      moduleId: n,
      title: course_title(n),
      learningObjective: '',
      requiresWebResearch: false,
      visualType: 'MERMAID_DIAGRAM',
      visualSpec: '',
      checkpointQuiz: n === 1 ? QUIZ.map(([question, options, correctIndex]) => ({ question, options, correctIndex })) : [],
      status: 'active',
    })),
  },
};

const MARKDOWN_HELP = 'Notepad or VS Code: raw text. Obsidian or Notion: rendered layout. A browser Markdown extension also works.';
const WINDOWS_SHARE =
  'Windows and this desktop app cannot open a phone-style share sheet for files. Chrome/Edge on a PC only shares links, not Word/PDF attachments. Use Save As, or share from a phone/tablet browser.';

function course_title(n) {
  return n === 1 ? 'What moves the sea' : 'Spring and neap tides';
}

test('a teacher exports a written course from the module header and reads the files back from disk', async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-export-menu-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const saved = (name) => path.join(work, name);
  fs.mkdirSync(saved('packets'));
  const answers = path.join(work, 'answers.txt');
  fs.writeFileSync(
    answers,
    [
      `save ${saved('course.docx')}`,
      `save ${saved('course.xlsx')}`,
      `save ${saved('course.pptx')}`,
      `save ${saved('cards.csv')}`,
      `save ${saved('plan.ics')}`,
      `save ${saved('copy.json')}`,
      'cancel',
      `save ${saved('copy.md')}`,
      `folder ${saved('packets')}`,
    ].join('\n') + '\n',
  );
  const app = await startApp({ env: { TESSELLON_TEST_DIALOG_ANSWERS: answers } });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 20000, 'the page test entry');
  await driver.executeScript('await window.__TESSELLON_TEST__.ready(); window.__TESSELLON_TEST__.engine.stop();');
  await driver.executeScript(
    'window.__TESSELLON_TEST__.update_workspace((ws) => ({ ...ws, courses: [arguments[0], ...ws.courses] }))',
    course,
  );

  const text = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent ?? ''`);
  const exists = (css) => driver.executeScript(`return document.querySelector(${JSON.stringify(css)}) !== null`);
  // The title bar hides itself after a while and the sidebar settles: a press that lands where a
  // control was a moment before is pressed again until its effect shows.
  const pressUntil = async (locator, effect, what) =>
    waitFor(async () => (await effect()) || (await driver.findElement(locator).click().then(() => null, () => null), effect()), 15000, what);

  // The learner opens module 2 of the course from the sidebar.
  await pressUntil(
    By.xpath('//button[.//span[normalize-space()="Module 2: Spring and neap tides"]]'),
    () => exists('.main-header .export-trigger'),
    'the module header with Export',
  );

  const toast = () => text('.main-header .export-menu .export-toast');
  const deliver = async (format, action, expected) => {
    const before = await toast();
    await pressUntil(By.css('.main-header .export-trigger'), () => exists('.main-header [role="menu"]'), 'the open export menu');
    await driver.findElement(By.xpath(`//div[@role="group"][@aria-label=${JSON.stringify(format)}]//button[normalize-space()=${JSON.stringify(action)}]`)).click();
    await waitFor(async () => {
      const now = await toast();
      return now !== before && now !== '' && now;
    }, 120000, `the toast after saving ${format}`);
    assert.equal(await toast(), expected);
  };
  const saveAs = (format, expected) => deliver(format, 'Save As...', expected);

  // Word: both modules and the drawn diagram.
  await saveAs('Microsoft Word', `Saved to ${saved('course.docx')}.`);
  const word = officeFacts(saved('course.docx'));
  const paragraphs = word.paragraphs.map((p) => p.text);
  assert.ok(paragraphs.includes('Module 1: What moves the sea') && paragraphs.includes('Module 2: Spring and neap tides'), paragraphs.join('\n'));
  assert.equal(word.pictures.length, 1, 'the Mermaid diagram is embedded');
  assert.ok(!paragraphs.some((p) => p.startsWith('Figure — open this module')), 'a drawn figure loses its placeholder caption');

  // Excel and PowerPoint come from the module worker: the window built none on its own thread.
  await saveAs('Microsoft Excel', `Saved to ${saved('course.xlsx')}.`);
  await saveAs('Microsoft PowerPoint', `Saved to ${saved('course.pptx')}.`);
  assert.equal(await driver.executeScript('return window.__TESSELLON_TEST__.export_main_thread_builds()'), 0);
  const excel = officeFacts(saved('course.xlsx'));
  assert.equal(excel.creator, 'Tessellon');
  const [deck] = libreOfficeToPdf([saved('course.pptx')]);
  assert.ok(deck, 'LibreOffice opened the deck');
  assert.ok(pdfPages(deck).some((p) => p.includes('Module 2: Spring and neap tides')));

  // Flashcards, the study calendar and the JSON copy.
  await saveAs('Flashcards', `Saved to ${saved('cards.csv')}.`);
  const rows = csvRows(saved('cards.csv'));
  assert.deepEqual(rows[0], ['Front', 'Back']);
  assert.equal(rows[1][0], `${QUIZ[0][0]}\nA. Mars\nB. The moon\nC. Venus`);
  await saveAs('Study Calendar', `Saved to ${saved('plan.ics')}.`);
  const calendar = calendarFacts(saved('plan.ics'));
  assert.deepEqual(calendar.events.map((e) => [e.summary, e.minutes]), [
    ['Study: Tides — Module 1: What moves the sea', 45],
    ['Study: Tides — Module 2: Spring and neap tides', 45],
  ]);
  await saveAs('JSON', `Saved to ${saved('copy.json')}.`);
  assert.equal(JSON.parse(fs.readFileSync(saved('copy.json'), 'utf8')).id, 'e2e-export-menu');

  // A closed save dialog says nothing.
  const before = await toast();
  await pressUntil(By.css('.main-header .export-trigger'), () => exists('.main-header [role="menu"]'), 'the open export menu');
  await driver.findElement(By.xpath('//div[@role="group"][@aria-label="Markdown"]//button[normalize-space()="Save As..."]')).click();
  await waitFor(() => driver.executeScript("return !document.querySelector('.main-header .export-trigger').disabled"), 15000, 'the menu idle again');
  assert.equal(await toast(), before);

  // A Markdown copy's toast says how to open it.
  await saveAs('Markdown', `Saved to ${saved('copy.md')}. ${MARKDOWN_HELP}`);
  assert.match(fs.readFileSync(saved('copy.md'), 'utf8'), /^# Tides\n\n## Module 1: What moves the sea\n/);

  // Sharing a PDF writes it to the share folder, selects it in the file manager and explains why.
  await pressUntil(By.css('.main-header .export-trigger'), () => exists('.main-header [role="menu"]'), 'the open export menu');
  await driver.findElement(By.xpath('//div[@role="group"][@aria-label="PDF Document"]//button[normalize-space()="Share / Email..."]')).click();
  const told = await waitFor(async () => {
    const now = await toast();
    return now.startsWith(WINDOWS_SHARE) && now;
  }, 120000, 'the toast after sharing the PDF');
  const match = /^ Saved to (\/.+\/tessellon-exports\/tessellon-tides\.pdf) and selected it in your file manager\. Right-click the file and choose Share to send it through Mail, OneDrive, or another app\.$/.exec(told.slice(WINDOWS_SHARE.length));
  assert.ok(match, told);
  const shared = match[1];
  assert.ok(pdfPages(shared).join('\n').includes('Module 2: Spring and neap tides'));
  const opened = fs.readFileSync(path.join(app.dataDir, 'automation-opened.log'), 'utf8').trim().split('\n');
  assert.ok(opened.includes(`reveal ${shared}`), opened.join('\n'));

  // The teacher's packet: five handouts in a folder named after the lesson.
  await pressUntil(
    By.xpath('//button[normalize-space()="Print the packet"]'),
    async () => (await text('.main-header .export-packet .export-toast')) !== '',
    'the packet toast',
  );
  const folder = path.join(saved('packets'), 'Lesson 2- Spring and neap tides');
  await waitFor(async () => (await text('.main-header .export-packet .export-toast')) === `Saved 5 files to ${folder}.`, 60000, 'the packet saved');
  assert.deepEqual(fs.readdirSync(folder).sort(), ['1 Lesson plan.docx', '2 Student reading.docx', '3 Homework.docx', '4 Quiz.docx', '5 Answer keys.docx']);
  const homework = officeFacts(path.join(folder, '3 Homework.docx')).paragraphs.map((p) => p.text);
  assert.ok(homework.includes('Homework — Lesson 2: Spring and neap tides'), homework.join('\n'));
  assert.ok(homework.some((p) => /Name/.test(p)), 'the homework has a name line');
  assert.ok(!homework.some((p) => p.includes('At the quarter moons')), 'the answer key is not in the homework');
});
