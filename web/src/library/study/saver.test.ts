import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { default_sidecar, type StudyNode, type StudySidecar } from './document';
import { SAVE_FAILED, StudySaver, type StudySaverOptions } from './saver';
import { save_health } from '../../model/save_health';

const body = (t: string): StudyNode => ({ type: 'doc', content: [{ type: 'paragraph', content: t ? [{ type: 'text', text: t }] : undefined }] });

interface Write {
  doc: StudyNode;
  sidecar: StudySidecar;
  snapshot: boolean;
}

function saver(options: Partial<StudySaverOptions> = {}) {
  const writes: Write[] = [];
  const dirty: boolean[] = [];
  const s = new StudySaver({
    doc: body(''),
    sidecar: default_sidecar(),
    readable: true,
    now: () => Date.now(),
    write: async (doc, sidecar, snapshot) => {
      writes.push({ doc, sidecar, snapshot });
      return Date.now();
    },
    on_dirty: (d) => dirty.push(d),
    ...options,
  });
  return { s, writes, dirty };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_800_000_000_000);
});
afterEach(() => {
  vi.useRealTimers();
  // the window-wide record of failing saves is shared between tests
  save_health.reset();
});

describe('saving while typing', () => {
  it('ten seconds of typing writes once, 1.2 s after the last key, without a snapshot', async () => {
    const { s, writes, dirty } = saver();
    let typed = '';
    for (let ms = 0; ms < 10_000; ms += 100) {
      typed += 'a';
      s.change(body(typed));
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(writes).toHaveLength(0);
    expect(s.status.kind).toBe('dirty');
    await vi.advanceTimersByTimeAsync(1099);
    expect(writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes).toEqual([{ doc: body(typed), sidecar: default_sidecar(), snapshot: false }]);
    expect(s.status).toEqual({ kind: 'clean', at: Date.now() });
    expect(dirty).toEqual([...Array(100).fill(true), false]);
  });

  it('takes a snapshot only once 90 s have passed since opening, then 90 s after that', async () => {
    const { s, writes } = saver();
    const at = async (ms: number, t: string) => {
      vi.setSystemTime(1_800_000_000_000 + ms);
      s.change(body(t));
      await vi.advanceTimersByTimeAsync(1200);
    };
    await at(0, 'a'); // write at 1.2 s
    await at(88_799, 'b'); // write at 89.999 s
    await at(88_800, 'c'); // write at 90.0 s
    await at(100_000, 'd'); // 11.2 s after the snapshot
    await at(178_800, 'e'); // 90 s after the snapshot
    expect(writes.map((w) => w.snapshot)).toEqual([false, false, true, false, true]);
  });

  it('a letter typed and undone in the pause still saves, and writes the undone text', async () => {
    const { s, writes } = saver({ doc: body('Hello') });
    s.change(body('Hellox'));
    await vi.advanceTimersByTimeAsync(500);
    s.change(body('Hello'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(writes.map((w) => w.doc)).toEqual([body('Hello')]);
  });

  it('a change back to the saved text touches nothing', async () => {
    const { s, writes } = saver({ doc: body('Hello') });
    s.change(body('Hello'));
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes).toHaveLength(0);
    expect(s.status.kind).toBe('clean');
  });

  it.each([
    ['a native text', 'That document is too large to save.', 'That document is too large to save.'],
    ['no text', new Error('x'), SAVE_FAILED],
    ['an empty text', '', SAVE_FAILED],
  ])('a failed save shows %s and is retried by Ctrl+S', async (_name, reason, message) => {
    let fail = true;
    const { s } = saver({
      write: async () => {
        if (fail) throw reason;
        return 7;
      },
    });
    s.change(body('x'));
    await vi.advanceTimersByTimeAsync(1200);
    expect(s.status).toEqual({ kind: 'failed', message });
    fail = false;
    await s.save_now();
    expect(s.status).toEqual({ kind: 'clean', at: 7 });
  });

  it('Ctrl+S writes at once and cancels the pending write', async () => {
    const { s, writes } = saver();
    s.change(body('x'));
    await s.save_now();
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes).toHaveLength(1);
  });
});

const comment = { id: 'c', body: 'Clear?', quote: 'q', at: 1, grounding: [], resolved: false };

describe('side data and closing', () => {
  it('closing half a second after typing writes the text with comments, sources and cards', async () => {
    const { s, writes } = saver();
    await s.set_side({ ...default_sidecar(), comments: [comment] }, true);
    s.change(body('last words'));
    await vi.advanceTimersByTimeAsync(500);
    await s.close();
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes).toHaveLength(2);
    expect(writes[1]).toEqual({ doc: body('last words'), sidecar: { ...default_sidecar(), comments: [comment] }, snapshot: false });
  });

  it('a kept source does not mark the document unsaved, but closing writes it', async () => {
    const { s, writes, dirty } = saver({ doc: body('text') });
    const sources = [{ id: 's', title: 'A paper' }];
    await s.set_side({ ...default_sidecar(), sources, style: 'mla' });
    expect(s.status.kind).toBe('clean');
    expect(dirty).toEqual([]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes).toHaveLength(0);
    await s.close();
    expect(writes).toEqual([{ doc: body('text'), sidecar: { ...default_sidecar(), sources, style: 'mla' }, snapshot: false }]);
  });

  it('closing with nothing changed writes nothing', async () => {
    const { s, writes } = saver();
    await s.close();
    expect(writes).toHaveLength(0);
  });

  it('side data kept during typing goes with the next write', async () => {
    const { s, writes } = saver();
    s.change(body('a'));
    await s.set_side({ ...default_sidecar(), style: 'chicago' });
    await vi.advanceTimersByTimeAsync(1200);
    expect(writes[0].sidecar.style).toBe('chicago');
    await s.close();
    expect(writes).toHaveLength(1);
  });
});

describe('keeping earlier text', () => {
  it('the first write of a file that did not read as a document keeps the original as a version', async () => {
    const { s, writes } = saver({ readable: false });
    s.change(body('new'));
    await vi.advanceTimersByTimeAsync(1200);
    s.change(body('newer'));
    await vi.advanceTimersByTimeAsync(1200);
    expect(writes.map((w) => w.snapshot)).toEqual([true, false]);
  });

  it('closing an unreadable file keeps the original as a version too', async () => {
    const { s, writes } = saver({ readable: false });
    await s.set_side({ ...default_sidecar(), style: 'mla' });
    await s.close();
    expect(writes.map((w) => w.snapshot)).toEqual([true]);
  });

  it('restoring writes the unsaved text with a snapshot first, then the restored text with today\'s side data and a snapshot that keeps that text', async () => {
    const { s, writes } = saver({ doc: body('old') });
    await s.set_side({ ...default_sidecar(), comments: [comment] }, true);
    s.change(body('current work'));
    await vi.advanceTimersByTimeAsync(300);
    const put = vi.fn();
    await s.replace(body('version text'), put);
    expect(put).toHaveBeenCalledWith(body('version text'));
    expect(writes.slice(1)).toEqual([
      // this snapshot keeps the file as it was before the unsaved text reached it …
      { doc: body('current work'), sidecar: { ...default_sidecar(), comments: [comment] }, snapshot: true },
      // … and this one keeps the unsaved text itself
      { doc: body('version text'), sidecar: { ...default_sidecar(), comments: [comment] }, snapshot: true },
    ]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes).toHaveLength(3);
    expect(s.status.kind).toBe('clean');
  });

  it('restoring over saved text keeps it with the first write alone', async () => {
    const { s, writes } = saver({ doc: body('saved work') });
    await s.replace(body('version text'), () => undefined);
    expect(writes.map((w) => [w.doc, w.snapshot])).toEqual([
      [body('saved work'), true],
      [body('version text'), false],
    ]);
  });

  it('when the safety write fails, the text on screen is not replaced', async () => {
    const put = vi.fn();
    const { s } = saver({ write: async () => Promise.reject('Could not save: disk full') });
    await s.replace(body('version'), put);
    expect(put).not.toHaveBeenCalled();
    expect(s.status).toEqual({ kind: 'failed', message: 'Could not save: disk full' });
  });
});

describe('a document another program changed, and saves that fail', () => {
  it('tells the learner the other version is in History, with the next clean status', async () => {
    let outside = true;
    const { s } = saver({
      write: async () => {
        const reply = { at: Date.now(), changed_outside: outside };
        outside = false;
        return reply;
      },
    });
    s.change(body('mine'));
    await vi.advanceTimersByTimeAsync(1200);
    expect(s.status).toEqual({ kind: 'clean', at: Date.now(), changed_outside: true });
    s.change(body('mine, more'));
    await vi.advanceTimersByTimeAsync(1200);
    expect(s.status).toEqual({ kind: 'clean', at: Date.now() });
  });

  it('a failed save is told window-wide and retried on its own until it goes through', async () => {
    let fail = true;
    const written: string[] = [];
    const { s } = saver({
      write: async (doc) => {
        if (fail) throw 'Could not save: No space left on device';
        written.push(JSON.stringify(doc));
        return Date.now();
      },
    });
    s.change(body('kept'));
    await vi.advanceTimersByTimeAsync(1200);
    expect(s.status).toEqual({ kind: 'failed', message: 'Could not save: No space left on device' });
    expect(save_health.sentence.get()).toBe('Your last changes are not saved: the disk is full.');
    fail = false;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(written).toEqual([JSON.stringify(body('kept'))]);
    expect(s.status.kind).toBe('clean');
    expect(save_health.sentence.get()).toBeNull();
  });
});
