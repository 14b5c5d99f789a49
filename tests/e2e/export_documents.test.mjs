import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from './lib/harness.mjs';
import { LESSON_ONE, PLAN, QUIZ } from './lib/tides_course.mjs';
import { libreOfficeToPdf, officeFacts, pdfInfo, pdfPages, qpdfCheck } from '../readers/export_readers.mjs';

const plan = JSON.parse(PLAN);
const LESSON_TWO = [
  '## Spring and neap',
  '',
  'Spring tides come when the sun and the moon line up; the range is $\\frac{\\frac{a}{b}}{c}$ times larger.',
  '',
  '| Tide | When |',
  '|---|---|',
  '| Spring | New & full moon |',
  '| Neap | Quarter moons |',
  '',
  '```python',
  'def range(high, low):',
  '    return high - low',
  '```',
  '',
  '- Привет, 中文, عربى 😀',
].join('\n');

const course = {
  id: 'e2e-export',
  topic: 'Tides & <moon>',
  expanded: false,
  presetStyle: 'balanced',
  presetDepth: 'in_depth',
  updatedAt: 1,
  modules: [
    { number: 2, title: 'Spring and neap tides', messages: [{ id: 'a2', role: 'assistant', content: LESSON_TWO }] },
    { number: 1, title: 'What moves the sea', messages: [{ id: 'a1', role: 'assistant', content: LESSON_ONE.join('') }] },
  ],
  plan: {
    topic: 'Tides',
    totalModules: 3,
    modules: plan.modules.map((m, i) => ({
      moduleId: m.module_id,
      title: m.title,
      learningObjective: m.learning_objective,
      requiresWebResearch: false,
      visualType: 'MERMAID_DIAGRAM',
      visualSpec: m.visual_spec,
      checkpointQuiz: i === 0 ? QUIZ.map(([question, options, correctIndex]) => ({ question, options, correctIndex })) : [],
      status: 'active',
    })),
  },
};

test('the four export builders run inside the web view and their files pass the independent readers', async (t) => {
  const app = await startApp();
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON_TEST__'), 20000, 'the page test entry');
  const files = await driver.executeScript('return await window.__TESSELLON_TEST__.export_documents(arguments[0]);', course);

  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-exports-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const written = {};
  for (const [extension, bytes] of Object.entries(files)) {
    written[extension] = path.join(folder, `course-${extension}.${extension}`);
    fs.writeFileSync(written[extension], Buffer.from(bytes));
  }

  // PDF: structure, pages, metadata and text.
  assert.equal(qpdfCheck(written.pdf).ok, true, qpdfCheck(written.pdf).output);
  const { info, sizes } = pdfInfo(written.pdf);
  assert.ok(sizes.every(([w, h]) => w === 612 && h === 792));
  assert.deepEqual([info.Title, info.Author], ['Tides & <moon>', 'Tessellon']);
  const pdfText = pdfPages(written.pdf).join('\n');
  for (const text of ['Module 1: What moves the sea', 'Module 2: Spring and neap tides', 'Tidal bulge', '((a / b) / c)', 'Q: Which body pulls hardest on the sea?', 'A: The moon']) {
    assert.ok(pdfText.includes(text), `the PDF holds ${text}`);
  }

  // Word and Excel, read by python-docx and openpyxl.
  const word = officeFacts(written.docx);
  assert.equal(word.header[0], 'Tides & <moon>  ');
  assert.ok(word.paragraphs.some((p) => p.text === 'Key Terms'));
  assert.deepEqual(word.tables[0].rows, [['Tide', 'When'], ['Spring', 'New & full moon'], ['Neap', 'Quarter moons']]);
  const excel = officeFacts(written.xlsx);
  assert.equal(excel.creator, 'Tessellon');
  assert.deepEqual(excel.sheets.map((s) => s.name), ['Module 2  Spring and neap tides', 'Checkpoints']);

  // LibreOffice opens all three office files; the deck's slides carry the section titles.
  const [docxPdf, pptxPdf, xlsxPdf] = libreOfficeToPdf([written.docx, written.pptx, written.xlsx]);
  assert.ok(docxPdf && pptxPdf && xlsxPdf, 'LibreOffice opened every file');
  const pages = pdfPages(docxPdf);
  assert.ok(pages[0].includes('Module 1: What moves the sea') && !pages[0].includes('Module 2'));
  const slides = pdfPages(pptxPdf).map((p) => p.trim().split('\n')[0].trim());
  assert.deepEqual(slides.slice(0, 2), ['Tides & <moon>', 'Module 1: What moves the sea']);
  assert.ok(slides.includes('Module 2: Spring and neap tides'));
});
