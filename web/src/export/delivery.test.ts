import { Blob as NodeBlob, File as NodeFile } from 'node:buffer';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// jsdom's blobs cannot be read back; Node's are the ones the web view has.
vi.stubGlobal('Blob', NodeBlob);
vi.stubGlobal('File', NodeFile);

const saved = vi.hoisted(() => ({ calls: [] as Array<[Blob, string]>, fail: false, then: (_name: string) => {} }));
vi.mock('file-saver', () => ({
  saveAs: (file: Blob, name: string) => {
    if (saved.fail) throw new Error('no FileSaver here');
    saved.calls.push([file, name]);
    saved.then(name);
  },
}));

import {
  ExportCancelled,
  deliver_file,
  download_blob,
  DOWNLOAD_FINISHED_EVENT,
  is_cancellation,
  picker_file_type,
  save_natively_or_download,
  save_or_share,
  share_capabilities,
  share_help_text,
  share_note,
  type ShareCapabilities,
} from './delivery';
import { deliver, install_bridge, remove_bridge } from './testing/bridge';

/** A save picker: what it answers, and the writable file it hands out. */
function install_picker(pick: (options: unknown) => Promise<unknown>) {
  const picker = vi.fn(pick);
  Object.defineProperty(window, 'showSaveFilePicker', { value: picker, configurable: true });
  return picker;
}

function writable_file(name: string | undefined, write: (data: Blob) => Promise<void> = async () => {}) {
  const log: string[] = [];
  return {
    log,
    handle: {
      name,
      createWritable: async () => ({
        write: async (data: Blob) => {
          log.push(`write ${await data.text()}`);
          await write(data);
        },
        close: async () => void log.push('close'),
      }),
    },
  };
}

const abort = () => Object.assign(new Error('The user aborted a request.'), { name: 'AbortError' });
const text_blob = (text: string) => new Blob([text], { type: 'text/plain' });

beforeEach(() => {
  saved.calls.length = 0;
  saved.fail = false;
  saved.then = () => {};
});

afterEach(() => {
  remove_bridge();
  delete (window as { showSaveFilePicker?: unknown }).showSaveFilePicker;
  vi.restoreAllMocks();
});

describe('cancellations', () => {
  it.each([
    ['ExportCancelled', new ExportCancelled(), true],
    ['an AbortError', abort(), true],
    ['another error', new Error('Export cancelled'), false], // the text alone is not a cancellation
    ['a native error text', 'Could not write the file.', false],
    ['nothing', undefined, false],
  ])('%s', (_name, error, expected) => {
    expect(is_cancellation(error)).toBe(expected);
  });

  it('ExportCancelled carries its name and message', () => {
    const e = new ExportCancelled();
    expect([e.name, e.message]).toEqual(['ExportCancelled', 'Export cancelled']);
  });
});

describe('the save picker file types', () => {
  const WORD = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
  it.each([
    ['course.docx', 'x/y', 'Word Document', WORD, '.docx'],
    ['Course.PDF', 'x/y', 'PDF Document', 'application/pdf', '.pdf'], // the extension is lower-cased
    ['cards-anki.csv', 'x/y', 'CSV Spreadsheet', 'text/csv', '.csv'],
    ['plan.ics', 'x/y', 'iCalendar', 'text/calendar', '.ics'],
    ['copy.md', 'x/y', 'Markdown', 'text/markdown', '.md'],
    ['copy.json', 'x/y', 'JSON', 'application/json', '.json'],
    ['notes.txt', 'text/plain', 'Export file', 'text/plain', '.txt'], // unknown: the caller's type
    ['backup', 'application/zip', 'Export file', 'application/zip', '.bin'], // no extension
  ])('%s', (name, mime, description, type, extension) => {
    expect(picker_file_type(name, mime)).toEqual({ description, accept: { [type]: [extension] } });
  });
});

describe('delivery through the save picker', () => {
  it('runs the producer only once a file was chosen and writes all of it', async () => {
    const file = writable_file('chosen.docx');
    const order: string[] = [];
    install_picker(async (options) => {
      order.push('picker');
      expect(options).toMatchObject({ suggestedName: 'course.docx', excludeAcceptAllOption: false });
      return file.handle;
    });
    const result = await deliver_file('course.docx', 'x/y', 'save', async () => {
      order.push('produce');
      return text_blob('bytes');
    });
    expect(order).toEqual(['picker', 'produce']);
    expect(file.log).toEqual(['write bytes', 'close']);
    expect(result).toEqual({ method: 'picker', filename: 'chosen.docx', path: 'chosen.docx', message: 'Saved chosen.docx.' });
  });

  it('names a chosen file without a name after the suggestion', async () => {
    install_picker(async () => writable_file(undefined).handle);
    const result = await deliver_file('course.md', 'text/markdown', 'save', async () => text_blob('x'));
    expect(result.message).toBe('Saved course.md.');
  });

  it('turns a closed picker into ExportCancelled without making the file', async () => {
    install_picker(async () => Promise.reject(abort()));
    const produce = vi.fn(async () => text_blob('x'));
    await expect(deliver_file('a.pdf', 'application/pdf', 'save', produce)).rejects.toBeInstanceOf(ExportCancelled);
    expect(produce).not.toHaveBeenCalled();
  });

  it('closes the file after a failed write and reports the failure, never "Saved"', async () => {
    const file = writable_file('a.pdf', async () => Promise.reject(new Error('The disk is full.')));
    install_picker(async () => file.handle);
    await expect(deliver_file('a.pdf', 'application/pdf', 'save', async () => text_blob('x'))).rejects.toThrow(
      'The disk is full.',
    );
    expect(file.log).toEqual(['write x', 'close']);
  });

  it('falls back to the native dialog when the picker fails otherwise, making the file once', async () => {
    install_picker(async () => Promise.reject(new Error('SecurityError')));
    const calls = install_bridge(async () => '/home/learner/a.pdf');
    const produce = vi.fn(async () => text_blob('AB'));
    const result = await deliver_file('a.pdf', 'application/pdf', 'save', produce);
    expect(produce).toHaveBeenCalledTimes(1);
    expect(calls).toEqual([['save_exported_bytes', { defaultName: 'a.pdf', contents: [65, 66] }]]);
    expect(result).toEqual({ method: 'native', filename: 'a.pdf', path: '/home/learner/a.pdf', message: 'Saved to /home/learner/a.pdf.' });
  });

  it('save_or_share with a file in hand: a cancelled picker is silent, a broken one falls through', async () => {
    install_picker(async () => Promise.reject(abort()));
    await expect(save_or_share(text_blob('x'), 'a.md', 'text/markdown', 'save')).rejects.toBeInstanceOf(ExportCancelled);
    install_picker(async () => Promise.reject(new Error('broken')));
    const result = await save_or_share(text_blob('x'), 'a.md', 'text/markdown', 'save');
    expect(result).toEqual({ method: 'download', filename: 'a.md', message: 'Downloaded a.md.' });
  });
});

describe('the native save dialog and the download', () => {
  it.each([
    ['a chosen path', async () => '/tmp/out/a.csv', { method: 'native', filename: 'a.csv', path: '/tmp/out/a.csv', message: 'Saved to /tmp/out/a.csv.' }],
    ['a native write failure', async () => Promise.reject('Could not write /tmp/out/a.csv.'), { method: 'download', filename: 'a.csv', message: 'Downloaded a.csv.' }],
  ])('%s', async (_name, answer, expected) => {
    install_bridge(answer);
    saved.then = (name) => deliver(DOWNLOAD_FINISHED_EVENT, { name, path: `/home/l/Downloads/${name}`, ok: true, message: '' });
    expect(await save_natively_or_download(text_blob('x'), 'a.csv')).toEqual(expected);
    expect(saved.calls.map(([, name]) => name)).toEqual(expected.method === 'download' ? ['a.csv'] : []);
  });

  it('inside the program a download is reported once its file is written, and a failed one as its error', async () => {
    install_bridge(async () => Promise.reject('Could not write /tmp/out/a.csv.'));
    let settled = false;
    const done = save_natively_or_download(text_blob('x'), 'a.csv').finally(() => (settled = true));
    await vi.waitFor(() => expect(saved.calls).toHaveLength(1));
    // another file finishing says nothing about this one
    deliver(DOWNLOAD_FINISHED_EVENT, { name: 'b.csv', path: '/home/l/Downloads/b.csv', ok: true, message: '' });
    await Promise.resolve();
    expect(settled).toBe(false);
    deliver(DOWNLOAD_FINISHED_EVENT, { name: 'a.csv', path: '', ok: false, message: 'The download failed: No space left on device' });
    await expect(done).rejects.toThrow('The download failed: No space left on device');
  });

  it('a closed dialog is a cancellation and downloads nothing', async () => {
    install_bridge(async () => null);
    await expect(save_natively_or_download(text_blob('x'), 'a.csv')).rejects.toBeInstanceOf(ExportCancelled);
    expect(saved.calls).toEqual([]);
  });

  it('outside the program, saving downloads', async () => {
    expect(await deliver_file('a.ics', 'text/calendar', 'save', async () => text_blob('x'))).toEqual({
      method: 'download',
      filename: 'a.ics',
      message: 'Downloaded a.ics.',
    });
    expect(await saved.calls[0]![0].text()).toBe('x');
  });

  it('download_blob clicks a download link when FileSaver throws, and releases it 1500 ms later', async () => {
    vi.useFakeTimers();
    try {
      saved.fail = true;
      const revoke = vi.fn();
      Object.assign(URL, { createObjectURL: () => 'blob:fake', revokeObjectURL: revoke });
      const clicked: Array<[string, string]> = [];
      vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
        clicked.push([this.download, this.getAttribute('href') ?? '']);
      });
      void download_blob(text_blob('x'), 'a.json');
      expect(clicked).toEqual([['a.json', 'blob:fake']]);
      vi.advanceTimersByTime(1499);
      expect(revoke).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(revoke).toHaveBeenCalledWith('blob:fake');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('sharing', () => {
  const WINDOWS =
    'Windows and this desktop app cannot open a phone-style share sheet for files. Chrome/Edge on a PC only shares links, not Word/PDF attachments. Use Save As, or share from a phone/tablet browser.';
  const MAC = 'This Mac browser cannot attach files to the system share sheet. Use Save As, then attach the file in Mail or Messages.';
  const INSECURE = 'Sharing needs a secure page (https). This session is not in a secure context.';
  const NO_API =
    'This browser does not include the Web Share API. File sharing works in Safari on iPhone/iPad and Chrome on Android.';
  const NO_FILES =
    'This browser can share text, but it refuses file attachments (Word, PDF, CSV). Use Save As, then attach the file yourself.';
  const BLOCKED = 'The browser blocked the share sheet. Use Save As instead.';
  const DESKTOP_NOTE =
    'Share / Email cannot open Mail or WhatsApp from this desktop app. Windows only shares links, not Word/PDF files. Tapping Share saves the file and selects it in Explorer so you can right-click Share.';

  const caps = (c: Partial<ShareCapabilities>): ShareCapabilities => ({
    hasShare: false,
    canShareFiles: false,
    secure: true,
    native: false,
    platform: 'other',
    ...c,
  });

  // [case, capabilities, help text, note]
  it.each([
    ['Windows browser', caps({ platform: 'windows', hasShare: true }), WINDOWS, WINDOWS],
    ['the program on Windows', caps({ platform: 'windows', native: true }), WINDOWS, DESKTOP_NOTE],
    ['the program on Linux', caps({ platform: 'linux', native: true }), WINDOWS, DESKTOP_NOTE],
    ['the program on a Mac', caps({ platform: 'mac', native: true }), WINDOWS, WINDOWS], // the note names only windows, linux, other
    ['the program on Android', caps({ platform: 'android', native: true, secure: false }), INSECURE, INSECURE],
    ['Mac browser without file sharing', caps({ platform: 'mac', hasShare: true }), MAC, MAC],
    ['Mac browser with file sharing', caps({ platform: 'mac', hasShare: true, canShareFiles: true }), BLOCKED, ''],
    ['insecure page', caps({ platform: 'linux', secure: false, hasShare: true }), INSECURE, INSECURE],
    ['no share function', caps({ platform: 'android' }), NO_API, NO_API],
    ['text-only share', caps({ platform: 'android', hasShare: true }), NO_FILES, NO_FILES],
    ['files shareable', caps({ platform: 'ios', hasShare: true, canShareFiles: true }), BLOCKED, ''],
  ])('%s', (_name, c, help, note) => {
    expect(share_help_text(c)).toBe(help);
    expect(share_note(c)).toBe(note);
  });

  it.each([
    ['Mozilla/5.0 (Linux; Android 14) Chrome/120', 'android'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', 'ios'], // an iPad also says Mac OS X
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'mac'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
    ['curl/8.0', 'other'],
  ])('reads the platform of %s', (agent, platform) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent);
    expect(share_capabilities().platform).toBe(platform);
  });

  it('probes file sharing with a small text file and counts a throwing probe as no', () => {
    const probes: File[] = [];
    Object.assign(navigator, {
      share: async () => {},
      canShare: (data: { files: File[] }) => {
        probes.push(data.files[0]!);
        if (probes.length > 1) throw new Error('odd browser');
        return true;
      },
    });
    try {
      expect(share_capabilities().canShareFiles).toBe(true);
      expect([probes[0]!.name, probes[0]!.type]).toEqual(['tessellon.txt', 'text/plain']);
      expect(share_capabilities().canShareFiles).toBe(false);
    } finally {
      delete (navigator as { share?: unknown }).share;
      delete (navigator as { canShare?: unknown }).canShare;
    }
  });

  it('inside the program writes to the share folder and explains how to share from there', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Windows NT 10.0; Win64; x64)');
    const calls = install_bridge(async () => 'C:\\Temp\\Tessellon Exports\\a.docx');
    const result = await deliver_file('a.docx', 'x/y', 'share', async () => text_blob('Z'));
    expect(calls).toEqual([['share_exported_bytes', { defaultName: 'a.docx', contents: [90] }]]);
    expect(result).toEqual({
      method: 'share',
      filename: 'a.docx',
      path: 'C:\\Temp\\Tessellon Exports\\a.docx',
      message: `${WINDOWS} Saved to C:\\Temp\\Tessellon Exports\\a.docx and selected it in your file manager. Right-click the file and choose Share to send it through Mail, OneDrive, or another app.`,
    });
  });

  it('passes a failure of the share folder up', async () => {
    install_bridge(async () => Promise.reject('Could not write the shared file.'));
    await expect(deliver_file('a.pdf', 'application/pdf', 'share', async () => text_blob('x'))).rejects.toBe(
      'Could not write the shared file.',
    );
  });

  it('opens the share sheet where files can be shared; a dismissed sheet is silent', async () => {
    const shared: unknown[] = [];
    let dismiss = false;
    Object.assign(navigator, {
      canShare: () => true,
      share: async (data: { files: File[]; title: string; text: string }) => {
        if (dismiss) throw abort();
        shared.push([data.files[0]!.name, data.files[0]!.type, data.title, data.text]);
      },
    });
    try {
      const result = await save_or_share(new Blob(['x']), 'a.pdf', '', 'share');
      expect(shared).toEqual([['a.pdf', 'application/octet-stream', 'a.pdf', 'Tessellon export: a.pdf']]);
      expect(result).toEqual({ method: 'share', filename: 'a.pdf', message: 'Shared a.pdf with the OS share sheet.' });
      dismiss = true;
      await expect(save_or_share(new Blob(['x']), 'a.pdf', '', 'share')).rejects.toBeInstanceOf(ExportCancelled);
    } finally {
      delete (navigator as { share?: unknown }).share;
      delete (navigator as { canShare?: unknown }).canShare;
    }
  });

  it('outside the program without file sharing fails with the explanation', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (X11; Linux x86_64)');
    Object.defineProperty(window, 'isSecureContext', { value: true, configurable: true });
    await expect(save_or_share(text_blob('x'), 'a.csv', 'text/csv', 'share')).rejects.toThrow(
      `${NO_API} Use Save As to pick a folder, then attach the file.`,
    );
  });
});
