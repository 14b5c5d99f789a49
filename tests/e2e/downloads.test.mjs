import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { openCourseModule } from './lib/export_course.mjs';
import { startApp, waitFor } from './lib/harness.mjs';
import { LESSON_ONE } from './lib/tides_course.mjs';
import { pdfInfo, pdfPages } from '../readers/export_readers.mjs';

const course = {
  id: 'e2e-downloads-print',
  topic: 'Tides',
  expanded: true,
  presetStyle: 'balanced',
  presetDepth: 'in_depth',
  presetAudience: 'student',
  updatedAt: 1,
  modules: [
    {
      number: 1,
      title: 'What moves the sea',
      messages: [{ id: 'a1', role: 'assistant', content: LESSON_ONE.join('') }],
    },
  ],
  plan: {
    topic: 'Tides',
    totalModules: 1,
    modules: [
      {
        moduleId: 1,
        title: 'What moves the sea',
        learningObjective: '',
        requiresWebResearch: false,
        visualType: 'MERMAID_DIAGRAM',
        visualSpec: '',
        checkpointQuiz: [],
        status: 'active',
      },
    ],
  },
};

test('a learner downloads copies into the download folder, side by side, and prints the lesson to PDF', async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-downloads-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  // A home of its own, so the download folder holds only what this learner downloads.
  const home = path.join(work, 'home');
  fs.mkdirSync(home);
  const downloads = path.join(home, 'Downloads');
  const printed = path.join(work, 'printed.pdf');
  const answers = path.join(work, 'answers.txt');
  // Saving into a folder that does not exist fails natively, so the page falls back to a download.
  const unwritable = path.join(work, 'no-such-folder', 'copy.json');
  fs.writeFileSync(answers, [`save ${unwritable}`, `save ${unwritable}`, `save ${unwritable}`, `print ${printed}`].join('\n') + '\n');

  const app = await startApp({ env: { HOME: home, TESSELLON_TEST_DIALOG_ANSWERS: answers } });
  t.after(() => app.stop());
  const { driver } = app;
  const { openMenu, toast } = await openCourseModule(driver, course, 'Module 1: What moves the sea');

  // A download of anything but a file the page made itself is refused: one of the program's own pages.
  await driver.executeScript(
    "const a = document.createElement('a'); a.href = '/index.html'; a.download = 'page.html'; document.body.append(a); a.click(); a.remove();",
  );

  // The same JSON copy downloaded twice: the second lands beside the first, which stays whole.
  for (const name of ['tessellon-tides.json', 'tessellon-tides (2).json']) {
    await openMenu();
    await driver.findElement(By.xpath('//div[@role="group"][@aria-label="JSON"]//button[normalize-space()="Save As..."]')).click();
    const file = path.join(downloads, name);
    await waitFor(() => {
      try {
        return JSON.parse(fs.readFileSync(file, 'utf8')).id === 'e2e-downloads-print';
      } catch {
        return false;
      }
    }, 120000, `${name} in the download folder`);
    assert.equal(await toast(), 'Downloaded tessellon-tides.json.');
  }
  assert.deepEqual(fs.readdirSync(downloads).sort(), ['tessellon-tides (2).json', 'tessellon-tides.json']);
  assert.deepEqual(fs.readdirSync(home).filter((f) => f.endsWith('.html')), []);

  // With no download folder to write into (a file stands where it should be), the learner is
  // told why, not that the copy was downloaded.
  fs.rmSync(downloads, { recursive: true });
  fs.writeFileSync(downloads, 'not a folder');
  await openMenu();
  await driver.findElement(By.xpath('//div[@role="group"][@aria-label="JSON"]//button[normalize-space()="Save As..."]')).click();
  const told = await waitFor(async () => {
    const shown = await toast();
    return shown.startsWith('Could not create the folder') && shown;
  }, 60000, 'the failed download told');
  assert.ok(told.startsWith(`Could not create the folder ${downloads}: `), told);
  fs.rmSync(downloads);

  const LESSON_TEXT = 'So most shores see two high tides a day.';
  await waitFor(() => driver.executeScript('return document.body.innerText.includes(arguments[0])', LESSON_TEXT), 20000, 'the lesson on screen');
  // "Print / PDF" shows the print dialog; answered with a PDF file, the lesson is printed there.
  await openMenu();
  await driver.findElement(By.xpath('//button[.//span[normalize-space()="Print / PDF"]]')).click();
  // The web view drops window.print() while automation controls it; the test asks for the same print.
  await driver.executeScript("await window.__TESSELLON__.invoke('__test_print', {})");
  const pages = await waitFor(() => {
    try {
      return fs.existsSync(printed) && pdfInfo(printed).pages > 0 && pdfPages(printed);
    } catch {
      return false;
    }
  }, 60000, 'the printed PDF').catch((e) => {
    const log = path.join(app.dataDir, 'automation-dialogs.log');
    throw new Error(`${e.message}\n${fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : 'no dialog log'}\n${app.logs().slice(-3000)}`);
  });
  assert.ok(pages.join('\n').includes(LESSON_TEXT), pages.join('\n'));
  const dialogs = fs.readFileSync(path.join(app.dataDir, 'automation-dialogs.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const { dialog, answer } = dialogs.at(-1);
  assert.deepEqual({ dialog, answer }, { dialog: 'print', answer: printed });
});
