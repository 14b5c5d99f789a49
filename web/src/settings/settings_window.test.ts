import { Blob as NodeBlob } from 'node:buffer';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_host, remove_host, type FakeHost } from '../generation/fake_host';
import { normalise_workspace } from '../model/workspace';
import { follow_workspace_resets, WORKSPACE_KEY, workspace_session } from '../model/workspace_store';
import {
  backup_file_name,
  backup_text,
  BACKUP_REFUSED,
  CLEAR_FAILED,
  clear_confirmed,
  clear_everything,
  export_backup,
  import_backup,
  read_backup,
} from './settings_window';

// jsdom's blobs cannot be read back; Node's are the ones the web view has.
vi.stubGlobal('Blob', NodeBlob);

let host: FakeHost;

beforeEach(() => {
  host = install_host();
  window.localStorage.clear();
});

afterEach(() => {
  remove_host();
});

const course = { id: 'c1', topic: 'Tides', modules: [] };

describe('clearing all data', () => {
  it.each([
    ['DELETE', true],
    ['delete', false], // lower case keeps the button disabled
    ['Delete', false],
    [' DELETE', false],
    ['DELETE ', false],
    ['', false],
  ])('"%s" confirms: %s', (typed, confirmed) => {
    expect(clear_confirmed(typed)).toBe(confirmed);
  });

  it('clears the program and the local storage, then reloads', async () => {
    window.localStorage.setItem(WORKSPACE_KEY, JSON.stringify({ courses: [course] }));
    const reload = vi.fn();
    expect(await clear_everything(reload)).toBeNull();
    expect(host.sent('clear_all_data')).toHaveLength(1);
    expect(window.localStorage.length).toBe(0);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('a failing command keeps the local storage and does not reload', async () => {
    window.localStorage.setItem(WORKSPACE_KEY, 'kept');
    host.fail.add('clear_all_data');
    const reload = vi.fn();
    expect(await clear_everything(reload)).toBe(CLEAR_FAILED);
    expect(window.localStorage.getItem(WORKSPACE_KEY)).toBe('kept');
    expect(reload).not.toHaveBeenCalled();
  });
});

describe('the backup file', () => {
  it('is named after the local date and holds the workspace with its export time', () => {
    const now = new Date(2026, 0, 5, 23, 30);
    expect(backup_file_name(now)).toBe('tessellon-backup-2026-01-05.json');
    const ws = normalise_workspace({ courses: [course] });
    const text = backup_text(ws, now);
    expect(text).toContain('\n  "courses": [');
    const parsed = JSON.parse(text) as Record<string, unknown>;
    expect(parsed.backupCreatedAt).toBe(now.toISOString());
    expect((parsed.courses as Array<{ topic: string }>)[0]!.topic).toBe('Tides');
  });

  it('is handed to the save dialog, and a cancelled save is no failure', async () => {
    const ws = normalise_workspace({ courses: [course] });
    const now = new Date(2026, 6, 1);
    host.answers.save_exported_bytes = () => '/home/ada/tessellon-backup-2026-07-01.json';
    expect(await export_backup(ws, now)).toEqual({ ok: true, fileName: 'tessellon-backup-2026-07-01.json' });
    const [args] = host.sent('save_exported_bytes');
    expect(args?.defaultName).toBe('tessellon-backup-2026-07-01.json');
    const text = new TextDecoder().decode(new Uint8Array(args?.contents as number[]));
    expect(JSON.parse(text).backupCreatedAt).toBe(now.toISOString());
    host.answers.save_exported_bytes = () => null;
    expect(await export_backup(ws, now)).toEqual({ ok: false, cancelled: true });
  });

  it.each([
    ['text that is not JSON', 'not json {'],
    ['a list', '[1, 2]'],
    ['a number', '42'],
    ['null', 'null'],
    // A course copy from the export menu is an object without a course list.
    ['a course copy', JSON.stringify(course)],
    ['courses that are not a list', '{"courses": {"c1": {}}}'],
  ])('%s is no backup, and nothing is saved', async (_name, text) => {
    expect(read_backup(text)).toEqual({ ok: false, message: BACKUP_REFUSED });
    const reload = vi.fn();
    expect(await import_backup(text, reload)).toBe(BACKUP_REFUSED);
    expect(host.sent('save_workspace')).toHaveLength(0);
    expect(reload).not.toHaveBeenCalled();
  });

  it('a backup is stored natively and locally, then every window reloads', async () => {
    const text = backup_text(normalise_workspace({ courses: [course], studentName: 'Ada' }), new Date());
    const reload = vi.fn();
    expect(await import_backup(text, reload)).toBeNull();
    const [args] = host.sent('save_workspace');
    expect(JSON.parse(String(args?.json)).courses[0].topic).toBe('Tides');
    expect(JSON.parse(window.localStorage.getItem(WORKSPACE_KEY)!).studentName).toBe('Ada');
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('a restore the program refuses is reported and nothing reloads', async () => {
    host.fail.add('save_workspace');
    const reload = vi.fn();
    const text = JSON.stringify({ courses: [course] });
    expect(await import_backup(text, reload)).toBe(BACKUP_REFUSED);
    expect(reload).not.toHaveBeenCalled();
  });
});

describe('after a clear, no learning window writes its old library back', () => {
  it('another window holds its saves, then reloads; this one never saves again before its reload', async () => {
    await workspace_session.start();
    workspace_session.update((ws) => ({ ...ws, courses: normalise_workspace({ courses: [course] }).courses }));
    const other_reload = vi.fn();
    const stop = follow_workspace_resets(other_reload);
    try {
      const reload = vi.fn();
      expect(await clear_everything(reload)).toBeNull();
      await vi.waitFor(() => expect(other_reload).toHaveBeenCalledTimes(1));
      // The unload and visibility saves of a window that still holds the course write nothing.
      workspace_session.save_now();
      window.dispatchEvent(new Event('beforeunload'));
      expect(window.localStorage.getItem(WORKSPACE_KEY)).toBeNull();
      expect(host.sent('save_workspace').filter((a) => String(a?.json).includes('Tides'))).toHaveLength(0);
    } finally {
      stop();
      workspace_session.hold_saves(false);
      workspace_session.stop();
    }
  });
});
