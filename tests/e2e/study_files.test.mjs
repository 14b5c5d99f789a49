// Study documents through the program's own commands, as the study window and the backup
// call them: a folder chosen, documents created, saved with a history, listed, read back,
// renamed and deleted, each leaving the files and rows the learner would find.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp, waitFor } from './lib/harness.mjs';

const doc = (words) => JSON.stringify({ version: 1, words, draftedWords: 0, body: { type: 'doc', content: [{ type: 'paragraph' }] }, sidecar: { comments: [], sources: [], style: 'apa', cards: [] } });

test('study documents are written, listed, read back, renamed and deleted as files in the chosen folder', async (t) => {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-study-data-'));
  const folder = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'tessellon-study-folder-')));
  t.after(() => fs.rmSync(dataDir, { recursive: true, force: true }));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const sql = (q) => execFileSync('sqlite3', [path.join(dataDir, 'tessellon.db'), q], { encoding: 'utf8' }).trim();
  const app = await startApp({ dataDir, env: { TESSELLON_ENDPOINT_OLLAMA: 'http://127.0.0.1:9' } });
  t.after(() => app.stop());
  const { driver } = app;
  await waitFor(() => driver.executeScript('return !!window.__TESSELLON__'), 20000, 'the page');
  // The reply crosses as JSON text, so the order of its keys arrives as the program wrote it.
  const call = async (cmd, args) =>
    JSON.parse(await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.__TESSELLON__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args ?? {})})
        .then((value) => done(JSON.stringify({ value })), (error) => done(JSON.stringify({ error: String(error) })));`));

  assert.deepEqual(await call('get_study_root'), { value: null });
  assert.deepEqual(await call('list_study_files'), { error: 'Choose a folder for your documents first.' });
  assert.deepEqual(await call('set_study_root', { path: ` ${folder} ` }), { value: folder });
  assert.equal(sql("SELECT value FROM meta WHERE key = 'studyRoot'"), folder);

  assert.deepEqual(await call('create_study_file', { name: 'My: essay', contents: doc(3) }), { value: 'My essay.tesdoc' });
  assert.equal(fs.readFileSync(path.join(folder, 'My essay.tesdoc'), 'utf8'), doc(3));
  const saved = await call('write_study_file', { path: 'My essay.tesdoc', contents: doc(5), snapshot: true });
  assert.equal(typeof saved.value, 'number');
  assert.equal(sql('SELECT document_id, words FROM study_versions'), 'My essay.tesdoc|3');
  // A backup restores a nested document into folders that do not exist yet.
  assert.equal(typeof (await call('write_study_file', { path: 'Essays/Week 3/Essay.tesdoc', contents: doc(8), snapshot: true })).value, 'number');

  const listed = (await call('list_study_files')).value;
  assert.deepEqual(listed.map((f) => [f.path, f.name, f.words]).sort(), [['Essays/Week 3/Essay.tesdoc', 'Essay', 8], ['My essay.tesdoc', 'My essay', 5]]);
  assert.deepEqual(Object.keys(listed[0]), ['path', 'name', 'words', 'draftedWords', 'updatedAt', 'bytes']);
  assert.deepEqual(await call('read_study_file', { path: 'Essays/Week 3/Essay.tesdoc' }), { value: doc(8) });
  const versions = (await call('list_study_versions', { id: 'My essay.tesdoc' })).value;
  assert.deepEqual(versions.map((v) => Object.keys(v)), [['id', 'at', 'words']]);
  assert.deepEqual(await call('read_study_version', { versionId: versions[0].id }), { value: doc(3) });

  assert.deepEqual(await call('rename_study_file', { path: 'My essay.tesdoc', name: 'Notes' }), { value: 'Notes.tesdoc' });
  assert.ok(fs.existsSync(path.join(folder, 'Notes.tesdoc')));
  assert.equal(sql('SELECT document_id FROM study_versions'), 'Notes.tesdoc');
  assert.deepEqual(await call('read_study_file', { path: '../outside.tesdoc' }), { error: '`../outside.tesdoc` is outside the workspace folder.' });
  assert.deepEqual(await call('delete_study_file', { path: 'Notes.tesdoc' }), { value: null });
  assert.equal(fs.existsSync(path.join(folder, 'Notes.tesdoc')), false);
  assert.equal(sql('SELECT count(*) FROM study_versions'), '0');
  assert.deepEqual(fs.readdirSync(folder).sort(), ['Essays']);
});
