// The export worker: builds one Word, Excel or PowerPoint file per request off the page's thread.

import { build_export_file } from './build_file';
import type { ExportWorkerReply, ExportWorkerRequest } from './export_worker_protocol';

type WorkerScope = {
  onmessage: ((event: MessageEvent<ExportWorkerRequest>) => void) | null;
  postMessage(message: ExportWorkerReply, transfer?: Transferable[]): void;
};

export async function answer_export_request(request: ExportWorkerRequest): Promise<ExportWorkerReply> {
  const { id } = request;
  try {
    if (request.kind === 'pdf') throw new Error('PDF export must run on the main thread');
    const built = await build_export_file(request.kind, request.lesson);
    if (!built.buffer) throw new Error('Export worker received no binary payload');
    return { id, ok: true, mime: built.mime, filename: built.filename, buffer: built.buffer };
  } catch (error) {
    return { id, ok: false, error: error instanceof Error ? error.message : String(error) };
  }
}

/** Posts the reply, handing the bytes' memory over; a refused hand-over sends a copy. */
export function post_reply(scope: WorkerScope, reply: ExportWorkerReply): void {
  if (!reply.ok) return scope.postMessage(reply);
  try {
    scope.postMessage(reply, [reply.buffer.buffer as ArrayBuffer]);
  } catch {
    scope.postMessage(reply);
  }
}

const scope = globalThis as unknown as WorkerScope;
const worker_scope = (globalThis as { WorkerGlobalScope?: abstract new () => unknown }).WorkerGlobalScope;
// Loaded as a worker only: imported elsewhere (tests), it answers nothing.
if (worker_scope !== undefined && globalThis instanceof worker_scope) {
  scope.onmessage = (event) => void answer_export_request(event.data).then((reply) => post_reply(scope, reply));
}
