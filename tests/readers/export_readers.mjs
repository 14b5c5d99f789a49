// Independent readers of exported files, shared by the page tests and the end-to-end tests:
// qpdf and poppler for PDF files, python-docx and openpyxl for Word and Excel files, and
// LibreOffice, which opens every office file and turns it into a PDF that poppler reads.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// Debian's interpreter: python3-docx and python3-openpyxl are installed for it.
const PYTHON = '/usr/bin/python3';

const run = (command, args) => execFileSync(command, args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });

/** qpdf's structural check: ok when it finds no error (warnings count as failures too). */
export function qpdfCheck(file) {
  const r = spawnSync('qpdf', ['--check', file], { encoding: 'utf8' });
  return { ok: r.status === 0, output: `${r.stdout}${r.stderr}` };
}

/** pdfinfo's fields, and the size of every page in points. */
export function pdfInfo(file) {
  const info = {};
  for (const line of run('pdfinfo', [file]).split('\n')) {
    const m = /^([^:]+):\s*(.*)$/.exec(line);
    if (m) info[m[1]] = m[2];
  }
  const pages = Number(info.Pages);
  const sizes = [...run('pdfinfo', ['-f', '1', '-l', String(pages), file]).matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map(
    (m) => [Number(m[1]), Number(m[2])],
  );
  return { info, pages, sizes };
}

/** The text of each page, in reading layout (or, with layout false, in poppler's reading order). */
export function pdfPages(file, { layout = true } = {}) {
  const pages = run('pdftotext', [...(layout ? ['-layout'] : []), file, '-']).split('\f');
  if (pages.at(-1).trim() === '') pages.pop();
  return pages;
}

const unescapeHtml = (text) =>
  text.replace(/&(amp|lt|gt|quot|apos|#39);/g, (_w, e) => ({ amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", '#39': "'" })[e]);

/** Every word with its page (from 1) and its box in points, from the top-left corner. */
export function pdfWords(file) {
  const html = run('pdftotext', ['-bbox', file, '-']);
  const words = [];
  let page = 0;
  for (const m of html.matchAll(/<page [^>]*>|<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)) {
    if (m[0].startsWith('<page')) page++;
    else words.push({ page, xMin: +m[1], yMin: +m[2], xMax: +m[3], yMax: +m[4], text: unescapeHtml(m[5]) });
  }
  return words;
}

/** pdfimages' list: each picture's page, pixel size and resolution as drawn. */
export function pdfImages(file) {
  const lines = run('pdfimages', ['-list', file]).split('\n').slice(2).filter((l) => l.trim());
  return lines.map((line) => {
    const f = line.trim().split(/\s+/);
    return { page: +f[0], type: f[2], width: +f[3], height: +f[4], xppi: +f[12], yppi: +f[13] };
  });
}

/** python-docx's or openpyxl's reading of a .docx or .xlsx file. */
export function officeFacts(file) {
  return JSON.parse(run(PYTHON, [path.join(here, 'office_facts.py'), file]));
}

/**
 * Opens the office files in LibreOffice, all in one run (a start costs seconds), and turns each
 * into a PDF. Gives the PDF beside each file, or null for a file LibreOffice could not open.
 * The files need distinct names without their extensions.
 */
export function libreOfficeToPdf(files) {
  return libreOfficeConvert(files, 'pdf');
}

/**
 * The same for any format LibreOffice writes: `target` is its --convert-to argument (a file
 * extension, optionally ":" and an export filter), `openWith` an import filter for every file.
 * Gives the converted file beside each file (its name + "." + the extension), or null.
 */
export function libreOfficeConvert(files, target, { openWith } = {}) {
  const extension = target.split(':')[0];
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lo-'));
  try {
    const out = path.join(work, 'out');
    // A profile of its own, so runs side by side never share one.
    const profile = pathToFileURL(path.join(work, 'profile')).href;
    const filter = openWith ? [`--infilter=${openWith}`] : [];
    spawnSync('soffice', [`-env:UserInstallation=${profile}`, '--headless', '--norestore', ...filter, '--convert-to', target, '--outdir', out, ...files], {
      encoding: 'utf8',
      timeout: 600_000,
    });
    return files.map((file) => {
      const made = path.join(out, `${path.basename(file).replace(/\.[^.]+$/, '')}.${extension}`);
      if (!fs.existsSync(made) || fs.statSync(made).size === 0) return null;
      const kept = `${file}.${extension}`;
      fs.copyFileSync(made, kept);
      return kept;
    });
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

/** Python's csv module's rows of a flashcard file (the byte-order mark dropped). */
export function csvRows(file) {
  return JSON.parse(run(PYTHON, [path.join(here, 'text_facts.py'), 'csv', file])).rows;
}

/** icalendar's reading of a calendar file, each event's start shown in the named time zone. */
export function calendarFacts(file, zone = 'UTC') {
  return JSON.parse(run(PYTHON, [path.join(here, 'text_facts.py'), 'ics', file, zone]));
}
