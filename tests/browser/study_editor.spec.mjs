import test from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startBrowser } from './lib/harness.mjs';

// The study window's editor in Chromium, inside a stand-in desktop shell that keeps the study
// folder the way the program does (a save with a snapshot first keeps what the file held as a
// version), with Playwright's clock: when saves happen, which of them keep a version, and what
// reaches the file when the learner restores, opens a damaged file, closes or reloads.

const ROOT = '/home/me/Study';
const START = Date.parse('2026-03-02T09:00:00Z');

/**
 * The stand-in shell: the folder's files and versions live in this origin's local storage, so a
 * reload finds what the page wrote before it went. Every write is kept in `__fake_study.writes`
 * with the page's clock at the call.
 */
function studyBridge({ root, files, versions }) {
  const key = '__fake_study';
  if (!localStorage.getItem(key)) localStorage.setItem(key, JSON.stringify({ files, versions, writes: [], next: 100 }));
  const load = () => JSON.parse(localStorage.getItem(key));
  const keep = (state) => localStorage.setItem(key, JSON.stringify(state));
  const words = (text) => {
    try {
      return JSON.parse(text).words ?? 0;
    } catch {
      return 0;
    }
  };
  const answer = (cmd, args) => {
    const state = load();
    switch (cmd) {
      case 'get_study_root':
        return root;
      case 'list_study_files':
        return Object.keys(state.files).map((path) => ({ path, name: path.replace(/^.*\//, '').replace(/\.tesdoc$/, ''), words: words(state.files[path]), draftedWords: 0, updatedAt: Date.now(), bytes: state.files[path].length }));
      case 'read_study_file':
        if (!(args.path in state.files)) throw 'That document could not be read.';
        return state.files[args.path];
      case 'write_study_file': {
        const at = Date.now();
        const before = state.files[args.path];
        if (args.snapshot && before !== undefined) {
          state.versions.push({ id: state.next++, document_id: args.path, body_json: before, words: words(before), at });
        }
        state.files[args.path] = args.contents;
        state.writes.push({ path: args.path, contents: args.contents, snapshot: args.snapshot, at });
        keep(state);
        return at;
      }
      case 'list_study_versions':
        return state.versions.filter((v) => v.document_id === args.id).sort((a, b) => b.at - a.at).map(({ id, at, words: n }) => ({ id, at, words: n }));
      case 'read_study_version': {
        const found = state.versions.find((v) => v.id === args.versionId);
        if (!found) throw 'That version is no longer here.';
        return found.body_json;
      }
      default:
        return null;
    }
  };
  Object.defineProperty(window, '__TESSELLON__', {
    value: Object.freeze({
      windowLabel: 'tessellon-study',
      invoke: (cmd, args) => {
        try {
          return Promise.resolve(answer(cmd, args ?? {}));
        } catch (error) {
          return Promise.reject(error);
        }
      },
      on: () => () => {},
    }),
  });
}

const paragraph = (text) => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const SIDECAR = {
  comments: [{ id: 'c-1', body: 'Is this clear?', quote: 'Tides', at: 1, grounding: [], resolved: false }],
  sources: [{ id: 's-1', kind: 'book', title: 'The Tides', authors: 'G. Darwin', year: 1898, publisher: '', url: '', licence: '', provenance: 'gutenberg', addedAt: 1 }],
  style: 'mla',
  cards: [{ id: 'k-1', front: 'Spring tide', back: 'The largest range', origin: { documentId: 'Essays/Tides.tesdoc', documentTitle: 'Tides' } }],
};
const file = (text, sidecar = SIDECAR) =>
  JSON.stringify({ version: 1, words: text.split(' ').length, draftedWords: 0, body: { type: 'doc', content: [paragraph(text)] }, sidecar });
const PATH = 'Essays/Tides.tesdoc';

/**
 * The study window opened on a document named by its absolute path under the folder, as the
 * command line names it, with the page's clock stopped once the editor has opened. Resolves the
 * page and the clock's time at which the editor had certainly opened.
 */
async function openStudy(t, { files = { [PATH]: file('Tides rise twice a day') }, versions = [] } = {}) {
  const session = await startBrowser(t);
  const context = await session.newContext({ viewport: { width: 1200, height: 860 } });
  await context.clock.install({ time: START });
  await context.clock.pauseAt(START + 1000);
  const page = await openPage(context, {
    path: `/?mode=study&doc=${encodeURIComponent(`${ROOT}/${PATH}`)}`,
    initScript: studyBridge,
    initArg: { root: ROOT, files, versions },
    waitForRoot: false,
  });
  // The clock stands still: move it in small steps until the editor has opened.
  for (let i = 0; i < 400 && (await page.locator('.study-prose').count()) === 0; i += 1) await page.clock.runFor(10);
  await page.locator('.study-prose').waitFor();
  await page.clock.runFor(10);
  const opened = await page.evaluate(() => Date.now());
  page.on('dialog', (dialog) => void dialog.accept());
  return { page, opened };
}

const fake = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('__fake_study')));
const writes = async (page) => (await fake(page)).writes;
const text_of = (contents) => JSON.parse(contents).body.content.map((block) => (block.content ?? []).map((n) => n.text).join('')).join('\n');
const status = (page) => page.locator('.study-save-status');

async function typeAtEnd(page, text) {
  await page.locator('.study-prose').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

test('ten seconds of typing saves once, 1.2 s after the last key, without a version', async (t) => {
  const { page } = await openStudy(t);
  assert.equal(await page.getByRole('heading', { name: 'Study' }).count(), 1);
  await typeAtEnd(page, '.');
  for (let i = 0; i < 100; i += 1) {
    await page.clock.runFor(100);
    await page.keyboard.type('a');
  }
  const last_key = await page.evaluate(() => Date.now());
  await page.clock.runFor(1199);
  assert.deepEqual(await writes(page), []);
  assert.equal(await status(page).textContent(), 'Unsaved changes');
  await page.clock.runFor(1);
  await status(page).getByText('Saved just now').waitFor();
  const done = await writes(page);
  assert.deepEqual(done.map((w) => [w.path, w.at - last_key, w.snapshot]), [[PATH, 1200, false]]);
  assert.equal(text_of(done[0].contents), `Tides rise twice a day.${'a'.repeat(100)}`);
  assert.deepEqual(JSON.parse(done[0].contents).sidecar, SIDECAR);
  assert.equal(await page.locator('.study-word-line').textContent(), '5 words, all yours');
});

test('no version is kept by a save within 90 s of opening; the first save from 90 s on keeps one', async (t) => {
  const { page, opened } = await openStudy(t);
  const saveAt = async (since_open) => {
    await page.clock.runFor(opened + since_open - 1200 - (await page.evaluate(() => Date.now())));
    await typeAtEnd(page, '!');
    await page.clock.runFor(1200);
    await status(page).getByText('Saved just now').waitFor();
  };
  await saveAt(30_000);
  await saveAt(89_900);
  await saveAt(92_000);
  await saveAt(120_000);
  const done = await writes(page);
  assert.deepEqual(done.map((w) => w.snapshot), [false, false, true, false]);
  const state = await fake(page);
  assert.deepEqual(state.versions.map((v) => text_of(v.body_json)), ['Tides rise twice a day!!']);
});

test('a letter typed and undone within the pause still ends in one save, of the undone text', async (t) => {
  const { page } = await openStudy(t);
  await typeAtEnd(page, 'x');
  await page.clock.runFor(500);
  await page.keyboard.press('Control+z');
  await page.clock.runFor(699);
  assert.deepEqual(await writes(page), []);
  await page.clock.runFor(1);
  await status(page).getByText('Saved just now').waitFor();
  const done = await writes(page);
  assert.equal(done.length, 1);
  assert.equal(text_of(done[0].contents), 'Tides rise twice a day');
  await page.clock.runFor(5000);
  assert.equal((await writes(page)).length, 1);
});

test('restoring a version over unsaved text keeps that text in History and today\'s side data in the file', async (t) => {
  const { page } = await openStudy(t, {
    versions: [{ id: 7, document_id: PATH, body_json: file('Yesterday the sea was calm', { comments: [], sources: [], style: 'apa', cards: [] }), words: 5, at: START - 86_400_000 }],
  });
  await typeAtEnd(page, ' and fall');
  await page.getByRole('button', { name: 'History' }).click();
  await page.locator('.study-history li').getByText('yesterday').waitFor();
  await page.getByRole('button', { name: 'Restore' }).click();
  await status(page).getByText('Saved just now').waitFor();
  assert.equal(await page.locator('.study-history').count(), 0);
  assert.equal(await page.locator('.study-prose').textContent(), 'Yesterday the sea was calm');
  const state = await fake(page);
  assert.equal(text_of(state.files[PATH]), 'Yesterday the sea was calm');
  assert.deepEqual(JSON.parse(state.files[PATH]).sidecar, SIDECAR);
  // What the file held, and the unsaved text on screen, are both in History now.
  const kept = state.versions.filter((v) => v.id !== 7).map((v) => text_of(v.body_json));
  assert.deepEqual(kept, ['Tides rise twice a day', 'Tides rise twice a day and fall']);
  await page.getByRole('button', { name: 'History' }).click();
  await page.locator('.study-history li').nth(2).waitFor();
  const rows = await page.locator('.study-history li').evaluateAll((items) => items.map((r) => r.textContent.replace(/\s*Restore$/, '')));
  assert.deepEqual([...rows].sort(), ['just now 5 words', 'just now 7 words', 'yesterday 5 words']);
});

test('a file that is not a document opens empty, stays as it was until the learner types, and its first save keeps it as a version', async (t) => {
  const { page } = await openStudy(t, { files: { [PATH]: 'notes from the old app' } });
  await page.getByText('That file could not be read as a document. It has been opened empty; the original is still in your folder.').waitFor();
  assert.equal(await page.locator('.study-prose').textContent(), '');
  await page.clock.runFor(100_000);
  assert.deepEqual(await writes(page), []);
  await typeAtEnd(page, 'Fresh start');
  await page.clock.runFor(1200);
  await status(page).getByText('Saved just now').waitFor();
  const state = await fake(page);
  assert.deepEqual(state.writes.map((w) => [text_of(w.contents), w.snapshot]), [['Fresh start', true]]);
  assert.deepEqual(state.versions.map((v) => v.body_json), ['notes from the old app']);
});

test('closing the document, or reloading the window, half a second after typing writes the last text with its side data', async (t) => {
  const { page } = await openStudy(t);
  await typeAtEnd(page, ' and fall');
  await page.clock.runFor(500);
  await page.getByRole('button', { name: 'All documents' }).click();
  await page.getByRole('heading', { name: 'No document open' }).waitFor();
  let state = await fake(page);
  assert.deepEqual(state.writes.map((w) => [text_of(w.contents), w.snapshot]), [['Tides rise twice a day and fall', false]]);
  assert.deepEqual(JSON.parse(state.files[PATH]).sidecar, SIDECAR);

  // Open it again from the list, type, and reload half a second later: the leaving page writes it.
  await page.locator('.study-file').getByText('Tides', { exact: true }).click();
  await page.locator('.study-prose').getByText('and fall').waitFor();
  await page.clock.runFor(10); // the editor finishes opening on the next turn of the clock
  await typeAtEnd(page, ' again');
  await page.clock.runFor(500);
  await page.reload();
  state = await fake(page);
  assert.deepEqual(state.writes.map((w) => text_of(w.contents)).at(-1), 'Tides rise twice a day and fall again');
  assert.deepEqual(JSON.parse(state.files[PATH]).sidecar, SIDECAR);
});
