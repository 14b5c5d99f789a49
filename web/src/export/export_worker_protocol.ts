// The messages between the page and the export worker.

import type { ExportKind, LessonExportDocument } from './document';

export type ExportWorkerRequest = { id: number; kind: ExportKind; lesson: LessonExportDocument };

export type ExportWorkerReply =
  | { id: number; ok: true; mime: string; filename: string; buffer: Uint8Array }
  | { id: number; ok: false; error: string };
