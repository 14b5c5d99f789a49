import { Blob as NodeBlob, File as NodeFile } from 'node:buffer';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.stubGlobal('Blob', NodeBlob);
vi.stubGlobal('File', NodeFile);

// The builders themselves are read back elsewhere; here only where and how often they run matters.
const built = vi.hoisted(() => ({ kinds: [] as string[] }));
vi.mock('./build_file', () => ({
  export_file_name: (kind: string, title: string) => `${title}.${kind}`,
  build_export_file: async (kind: string) => {
    built.kinds.push(kind);
    return kind === 'pdf'
      ? { mime: 'application/pdf', filename: 'x.pdf', blob: new Blob(['%PDF'], { type: 'application/pdf' }) }
      : { mime: `mime/${kind}`, filename: `main.${kind}`, buffer: new Uint8Array([1]) };
  },
}));
const downloads = vi.hoisted(() => [] as string[]);
vi.mock('file-saver', () => ({ saveAs: (_file: Blob, name: string) => void downloads.push(name) }));
const cache = vi.hoisted(() => ({ entries: new Map<string, string>() }));
vi.mock('./picture_cache', () => ({
  picture_cache_key: (prompt: string) => `gen:${prompt}`,
  get_cached_picture: async (key: string) => (cache.entries.has(key) ? { key, dataUrl: cache.entries.get(key)!, provider: 'p', at: 0 } : null),
}));

import type { ExportWorkerReply, ExportWorkerRequest } from './export_worker_protocol';
import { provide_export_helpers } from './export_helpers';
import { build_in_worker, export_lesson, main_thread_build_count, resolve_export_pictures } from './pipeline';
import { export_document } from './testing/documents';
import type { ExportBlock, LessonExportDocument } from './document';

/** A stand-in for the module worker; each test says how it answers a request. */
class FakeWorker {
  static made: FakeWorker[] = [];
  static answer: (worker: FakeWorker, request: ExportWorkerRequest) => void = () => {};
  onmessage: ((event: { data: ExportWorkerReply }) => void) | null = null;
  onerror: (() => void) | null = null;
  terminated = false;
  constructor(
    readonly url: URL,
    readonly options: WorkerOptions,
  ) {
    FakeWorker.made.push(this);
  }
  postMessage(request: ExportWorkerRequest) {
    FakeWorker.answer(this, request);
  }
  reply(data: ExportWorkerReply) {
    if (!this.terminated) this.onmessage?.({ data });
  }
  terminate() {
    this.terminated = true;
  }
}

const ok = (id: number, filename = 'worker.docx'): ExportWorkerReply => ({ id, ok: true, mime: 'mime/w', filename, buffer: new Uint8Array([7, 7]) });

beforeEach(() => {
  FakeWorker.made = [];
  built.kinds = [];
  cache.entries.clear();
  vi.stubGlobal('Worker', FakeWorker);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.stubGlobal('Blob', NodeBlob);
  vi.stubGlobal('File', NodeFile);
});

describe('building in the worker', () => {
  it('starts a module worker for the file, ignores replies with another id and takes the matching one', async () => {
    FakeWorker.answer = (w, request) =>
      queueMicrotask(() => {
        w.reply(ok(request.id + 1, 'stranger.docx'));
        w.reply(ok(request.id));
      });
    const before = main_thread_build_count();
    const result = await build_in_worker('word', export_document());
    expect(result).toEqual({ mime: 'mime/w', filename: 'worker.docx', buffer: new Uint8Array([7, 7]) });
    expect(FakeWorker.made).toHaveLength(1);
    expect(FakeWorker.made[0]!.options).toEqual({ type: 'module' });
    expect(FakeWorker.made[0]!.terminated).toBe(true);
    expect(built.kinds).toEqual([]);
    expect(main_thread_build_count()).toBe(before);
  });

  // [case, how the worker misbehaves]
  it.each([
    ['the worker answers with an error', (w: FakeWorker, r: ExportWorkerRequest) => queueMicrotask(() => w.reply({ id: r.id, ok: false, error: 'boom' }))],
    ['the worker fails', (w: FakeWorker) => queueMicrotask(() => w.onerror?.())],
    [
      'posting fails',
      () => {
        throw new DOMException('could not be cloned', 'DataCloneError');
      },
    ],
  ])('%s: the same file is built once on the page', async (_name, answer) => {
    FakeWorker.answer = answer;
    const before = main_thread_build_count();
    const result = await build_in_worker('excel', export_document());
    expect(result.filename).toBe('main.excel');
    expect(built.kinds).toEqual(['excel']);
    expect(main_thread_build_count()).toBe(before + 1);
    expect(FakeWorker.made[0]!.terminated).toBe(true);
  });

  it('a worker silent for 90 s is ended and the file built on the page; a late reply is lost', async () => {
    vi.useFakeTimers();
    let late: (() => void) | undefined;
    FakeWorker.answer = (w, r) => (late = () => w.reply(ok(r.id)));
    const result = build_in_worker('pptx', export_document());
    await vi.advanceTimersByTimeAsync(89_999);
    expect(built.kinds).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    late!();
    await vi.advanceTimersByTimeAsync(1); // the page's build waits for an idle moment
    expect((await result).filename).toBe('main.pptx');
    expect(built.kinds).toEqual(['pptx']);
  });

  it('without workers the file is built on the page', async () => {
    vi.stubGlobal('Worker', undefined);
    expect((await build_in_worker('word', export_document())).filename).toBe('main.word');
  });

  it('a PDF never starts a worker', async () => {
    FakeWorker.answer = () => {
      throw new Error('no worker expected');
    };
    const result = await export_lesson('pdf', export_document(), { download: false });
    expect(FakeWorker.made).toHaveLength(0);
    expect(built.kinds).toEqual(['pdf']);
    expect(result).toMatchObject({ filename: 'Tides.pdf', mime: 'application/pdf' });
    expect(result.delivery).toBeUndefined();
  });
});

describe('export_lesson', () => {
  beforeEach(() => {
    FakeWorker.answer = (w, r) => queueMicrotask(() => w.reply(ok(r.id)));
  });

  it('builds only when asked not to deliver, under the given file name', async () => {
    const result = await export_lesson('word', export_document(), { download: false, filename: 'tool.docx' });
    expect(result.filename).toBe('tool.docx');
    expect(result.delivery).toBeUndefined();
    expect(result.blob.type).toBe('mime/w');
    expect(Array.from(new Uint8Array(await result.blob.arrayBuffer()))).toEqual([7, 7]);
  });

  it('delivers the built file and reports the delivery', async () => {
    const result = await export_lesson('excel', export_document({ title: 'Ocean' }));
    expect(downloads).toEqual(['Ocean.excel']);
    expect(result.delivery).toEqual({ method: 'download', filename: 'Ocean.excel', message: 'Downloaded Ocean.excel.' });
    expect(result.mime).toBe('application/vnd.openxmlformats-officedocument.spreadsheetml.sheet');
  });

  it('Excel and PowerPoint fetch no pictures; Word does', async () => {
    const render = vi.fn(async () => Promise.reject(new Error('not drawable')));
    provide_export_helpers({ render_mermaid_for_print: render });
    const doc = export_document({ sections: [{ title: 'S', blocks: [{ type: 'image', caption: 'c', source: { kind: 'mermaid', key: 'graph TD;A-->B' } }] }] });
    await export_lesson('excel', doc, { download: false });
    await export_lesson('pptx', doc, { download: false });
    expect(render).not.toHaveBeenCalled();
    await export_lesson('word', doc, { download: false });
    expect(render).toHaveBeenCalledTimes(1);
  });
});

describe('pictures in exports', () => {
  const CAPTION = 'Figure — open this module in Tessellon to view the diagram.';
  const image = (kind: 'mermaid' | 'svg' | 'picture' | 'photo', key: string): ExportBlock => ({ type: 'image', caption: CAPTION, source: { kind, key } });
  const doc = (...blocks: ExportBlock[]): LessonExportDocument => export_document({ sections: [{ title: 'S', blocks }] });

  /** Image elements that load any SVG at 120 × 60 and a canvas that encodes to a fixed PNG. */
  function drawable_svgs() {
    vi.stubGlobal(
      'Image',
      class {
        naturalWidth = 120;
        naturalHeight = 60;
        onload: (() => void) | null = null;
        onerror: (() => void) | null = null;
        set src(_url: string) {
          queueMicrotask(() => this.onload?.());
        }
      },
    );
    Object.assign(URL, { createObjectURL: () => 'blob:svg', revokeObjectURL: () => {} });
    const drawn: Array<[number, number]> = [];
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      const canvas = this;
      return { fillRect() {}, drawImage: () => void drawn.push([canvas.width, canvas.height]), fillStyle: '' } as never;
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((done: BlobCallback) => done(new Blob([new Uint8Array([137, 80])], { type: 'image/png' }) as never));
    return drawn;
  }

  it('a drawn diagram is embedded as PNG at its natural size, drawn at twice it, and loses its caption; a failed one keeps it', async () => {
    const drawn = drawable_svgs();
    provide_export_helpers({
      render_mermaid_for_print: async (source) => {
        if (source.includes('broken')) throw new Error('Diagram failed');
        return '<svg width="120" height="60"></svg>';
      },
    });
    const result = await resolve_export_pictures(doc(image('mermaid', 'graph TD;A-->B'), image('mermaid', 'broken'), { type: 'paragraph', text: 'p' }));
    const [good, bad, paragraph] = result.sections[0]!.blocks;
    expect(good).toMatchObject({ caption: '', format: 'png', width: 120, height: 60, data: new Uint8Array([137, 80]) });
    expect(bad).toEqual(image('mermaid', 'broken'));
    expect(paragraph).toEqual({ type: 'paragraph', text: 'p' });
    expect(drawn).toEqual([[240, 120]]);
  });

  it.each([
    ['a cached WebP picture', 'data:image/webp;base64,UklGRg==', false],
    ['a cached GIF picture', 'data:image/gif;base64,R0lGOD==', false],
  ])('%s is not embedded and keeps its caption', async (_name, url, embedded) => {
    cache.entries.set('gen:a fox', url);
    const result = await resolve_export_pictures(doc(image('picture', 'a fox')));
    expect('data' in result.sections[0]!.blocks[0]!).toBe(embedded);
    expect(result.sections[0]!.blocks[0]).toEqual(image('picture', 'a fox'));
  });

  it('a prompt never drawn and a term without a photo keep their blocks; a document without pictures is returned as it is', async () => {
    const plain = doc({ type: 'paragraph', text: 'p' });
    expect(await resolve_export_pictures(plain)).toBe(plain);
    const result = await resolve_export_pictures(doc(image('picture', 'never'), image('photo', 'Saturn')));
    expect(result.sections[0]!.blocks).toEqual([image('picture', 'never'), image('photo', 'Saturn')]);
  });

  it('fetches at most four pictures at a time', async () => {
    let running = 0;
    let most = 0;
    provide_export_helpers({
      render_mermaid_for_print: async () => {
        running++;
        most = Math.max(most, running);
        await new Promise((r) => setTimeout(r, 0));
        running--;
        throw new Error('no');
      },
    });
    await resolve_export_pictures(doc(...Array.from({ length: 9 }, (_, i) => image('mermaid', `g${i}`))));
    expect(most).toBe(4);
  });
});
