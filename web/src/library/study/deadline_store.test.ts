import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { install_host, remove_host } from '../../generation/fake_host';

async function fresh(): Promise<typeof import('./deadline_store')> {
  vi.resetModules();
  return import('./deadline_store');
}

const deadline = (id: string) => ({ id, title: `Essay ${id}`, dueAt: 1_800_000_000_000, documentId: null, course: '', done: false, createdAt: 1 });

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  remove_host();
  vi.restoreAllMocks();
  window.history.replaceState(null, '', '/');
});

describe('the deadline store', () => {
  it('reads the settings file when the mirror is empty, dropping elements without a due time', async () => {
    install_host({ studyAssignments: [deadline('a'), { id: 'b', title: 'No date' }] });
    const m = await fresh();
    expect(await m.load_deadlines()).toEqual([deadline('a')]);
  });

  it('after a failed read of the settings file, saves stay in memory and the mirror', async () => {
    const host = install_host({ studyAssignments: [deadline('old')] });
    host.fail.add('plugin:store|get');
    const m = await fresh();
    expect(await m.load_deadlines()).toEqual([]);
    await m.save_deadlines([deadline('new')]);
    expect(host.sent('plugin:store|set')).toEqual([]);
    expect(host.file.studyAssignments).toEqual([deadline('old')]);
    expect(JSON.parse(window.localStorage.getItem('quillmoor-study-assignments')!)).toEqual([deadline('new')]);
  });

  it("the study window keeps its deadlines under its own keys", async () => {
    window.history.replaceState(null, '', '/?mode=study');
    const host = install_host({ studyAssignments: [deadline('main')], 'studyAssignments::study': [deadline('own')] });
    const m = await fresh();
    expect(await m.load_deadlines()).toEqual([deadline('own')]);
    await m.save_deadlines([deadline('own'), deadline('newer')]);
    expect(host.file['studyAssignments::study']).toEqual([deadline('own'), deadline('newer')]);
    expect(host.file.studyAssignments).toEqual([deadline('main')]);
    expect(JSON.parse(window.localStorage.getItem('quillmoor-study-assignments::study')!)).toEqual([deadline('own'), deadline('newer')]);
    expect(window.localStorage.getItem('quillmoor-study-assignments')).toBeNull();
  });

  it('inside the shell a mirror that cannot be written is removed, and the file holds the list', async () => {
    const host = install_host({});
    window.localStorage.setItem('quillmoor-study-assignments', JSON.stringify([deadline('old')]));
    const m = await fresh();
    await m.load_deadlines();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    await m.save_deadlines([deadline('old'), deadline('newer')]);
    expect(window.localStorage.getItem('quillmoor-study-assignments')).toBeNull();
    expect(host.file.studyAssignments).toEqual([deadline('old'), deadline('newer')]);
  });
});
