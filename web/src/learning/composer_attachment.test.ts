// @vitest-environment node
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { ComposerAttachment, OPEN_A_CHAT_FIRST } from './composer_attachment';

// The bridge stand-in hangs on the window; files are read as in the web view, which jsdom cannot.
beforeAll(() => {
  (globalThis as { window?: unknown }).window ??= globalThis;
});
const { install_bridge, remove_bridge } = await import('../app/testing/fake_bridge');
afterEach(() => remove_bridge());

function composer(accepts = true, picture_notice = '') {
  return new ComposerAttachment({ accepts_files: () => accepts, picture_notice: () => picture_notice });
}

const dropped = (name: string, text: string) => ({ name, contents: [...Buffer.from(text)] });

describe('attaching from the chooser', () => {
  it('reads the file, shows "Reading file…" meanwhile and keeps it pending', async () => {
    const c = composer();
    const seen: boolean[] = [];
    c.state.subscribe((s) => seen.push(s.reading));
    await c.attach_file(new File(['print(1)'], 'a.py'));
    expect(seen[0]).toBe(true);
    expect(c.state.get()).toMatchObject({ reading: false, notice: '', pending: { attachment: { filename: 'a.py' }, extraction: { text: 'print(1)' } } });
  });

  it('an unsupported file shows its note and leaves the earlier attachment', async () => {
    const c = composer();
    await c.attach_file(new File(['one'], 'one.txt'));
    await c.attach_file(new File([''], 'empty.txt'));
    expect(c.state.get()).toMatchObject({ notice: 'empty.txt looks empty.', pending: { attachment: { filename: 'one.txt' } } });
  });

  it('a picture replaces the earlier attachment; the notice says whether the model can read it', async () => {
    const c = composer(true, 'llama3 cannot read images.');
    await c.attach_file(new File(['one'], 'one.txt'));
    await c.attach_file(new File([Uint8Array.from([1, 2])], 'p.png', { type: 'image/png' }));
    expect(c.state.get()).toMatchObject({ notice: 'llama3 cannot read images.', pending: { isImage: true, attachment: { filename: 'p.png' } } });
  });

  it('no file does nothing; removing clears the attachment and the notice; taking empties the composer', async () => {
    const c = composer();
    await c.attach_file(null);
    expect(c.state.get()).toEqual({ pending: null, reading: false, notice: '', dragging: false });
    await c.attach_file(new File(['x'], 'x.md'));
    expect(c.take_attachment()?.attachment.filename).toBe('x.md');
    expect(c.state.get().pending).toBeNull();
    expect(c.take_attachment()).toBeNull();
  });
});

describe('attaching by dropping', () => {
  it('the shell reports the drop; the first path is read and attached with its path and type', async () => {
    const bridge = install_bridge();
    bridge.replies.set('read_dropped_file', () => dropped('notes.md', '# Notes'));
    const c = composer();
    const stop = c.listen_to_drops();
    await Promise.resolve();
    bridge.deliver('webview:drag-enter', { paths: [] });
    expect(c.state.get().dragging).toBe(true);
    bridge.deliver('webview:drag-leave', null);
    expect(c.state.get().dragging).toBe(false);
    bridge.deliver('webview:drag-over', null);
    bridge.deliver('webview:drag-drop', { paths: ['/home/a/notes.md'] });
    expect(c.state.get().dragging).toBe(false);
    await expect.poll(() => c.state.get().pending?.attachment).toMatchObject({ filename: 'notes.md', mime: 'text/markdown', sourcePath: '/home/a/notes.md' });
    expect(bridge.calls.filter(([cmd]) => cmd === 'read_dropped_file')).toEqual([['read_dropped_file', { path: '/home/a/notes.md' }]]);
    stop();
    bridge.deliver('webview:drag-enter', null);
    expect(c.state.get().dragging).toBe(false);
  });

  it.each([
    [2, 'Attached a.txt; one file at a time — drop the other one after this.'],
    // The count shows even when the first file itself was refused.
    [3, 'Attached a.txt; one file at a time — drop the other 2 after this.'],
  ])('%i dropped files attach the first and say so', async (n, notice) => {
    const bridge = install_bridge();
    bridge.replies.set('read_dropped_file', () => dropped('a.txt', n === 3 ? '' : 'text'));
    const c = composer();
    await c.attach_dropped_paths(Array.from({ length: n }, (_, i) => `/d/${i}.txt`));
    expect(c.state.get().notice).toBe(notice);
  });

  it.each([
    ['the shell refuses the file', () => Promise.reject('That file is too large to attach (16 MB at most).'), 'That file is too large to attach (16 MB at most).'],
  ])('%s: the notice says why', async (_name, reply, notice) => {
    const bridge = install_bridge();
    bridge.replies.set('read_dropped_file', reply);
    const c = composer();
    await c.attach_dropped_paths(['/d/x']);
    expect(c.state.get()).toMatchObject({ notice, pending: null });
  });

  it('outside a chat or module nothing is read', async () => {
    const bridge = install_bridge();
    const c = composer(false);
    await c.attach_dropped_paths(['/d/x.txt']);
    await c.attach_dropped_paths([]);
    expect(c.state.get().notice).toBe(OPEN_A_CHAT_FIRST);
    expect(bridge.calls).toEqual([]);
  });

  it("a browser's own drop attaches its first file, without a path; inside the shell it is left to the shell", async () => {
    const c = composer();
    let prevented = 0;
    const event = { preventDefault: () => void prevented++, dataTransfer: { files: [new File(['hi'], 'hi.txt'), new File(['x'], 'x.txt')] } };
    c.attach_browser_drop(event as unknown as DragEvent);
    await expect.poll(() => c.state.get().pending?.attachment.filename).toBe('hi.txt');
    expect(c.state.get().pending?.attachment.sourcePath).toBeUndefined();
    install_bridge();
    c.clear_attachment();
    c.attach_browser_drop(event as unknown as DragEvent);
    expect(prevented).toBe(1);
    expect(c.state.get().pending).toBeNull();
  });
});
