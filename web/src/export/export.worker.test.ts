// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { answer_export_request, post_reply } from './export.worker';
import { export_document } from './testing/documents';

describe('the export worker', () => {
  it('refuses a PDF and builds a Word file under the page naming', async () => {
    const lesson = export_document({ title: 'Ocean Tides' });
    expect(await answer_export_request({ id: 3, kind: 'pdf', lesson })).toEqual({ id: 3, ok: false, error: 'PDF export must run on the main thread' });
    const reply = await answer_export_request({ id: 4, kind: 'word', lesson });
    expect(reply).toMatchObject({ id: 4, ok: true, filename: 'tessellon-ocean-tides.docx', mime: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document' });
    expect(reply.ok && Buffer.from(reply.buffer.subarray(0, 2)).toString()).toBe('PK');
  });

  it('answers a builder failure with its message', async () => {
    const reply = await answer_export_request({ id: 5, kind: 'excel', lesson: null as never });
    expect(reply).toMatchObject({ id: 5, ok: false });
    expect(reply.ok ? '' : reply.error).not.toBe('');
  });

  it('hands the bytes over, or sends a copy when the hand-over is refused', () => {
    const sent: unknown[][] = [];
    const refusing = {
      onmessage: null,
      postMessage: (message: unknown, transfer?: unknown[]) => {
        if (transfer) throw new DOMException('no', 'DataCloneError');
        sent.push([message]);
      },
    };
    const reply = { id: 1, ok: true as const, mime: 'm', filename: 'f', buffer: new Uint8Array([1]) };
    post_reply(refusing, reply);
    expect(sent).toEqual([[reply]]);
  });
});
