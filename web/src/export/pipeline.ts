// The one way into the four document exports: the document, its pictures, the build (in a
// worker where possible) and the delivery.

import { find_term_photo } from '../library/picture_lookup';
import type { Course } from '../model/workspace';
import { build_export_file, export_file_name, type BuiltFile } from './build_file';
import { to_export_document } from './course_document';
import { deliver_file, type DeliveryMode, type DeliveryResult } from './delivery';
import { EXPORT_MIME_TYPES, type ExportBlock, type ExportImageBlock, type ExportKind, type LessonExportDocument } from './document';
import { export_helpers } from './export_helpers';
import type { ExportWorkerReply, ExportWorkerRequest } from './export_worker_protocol';
import { get_cached_picture, picture_cache_key } from './picture_cache';
import { load_image } from '../pictures/load_image';

export interface ExportOptions {
  delivery?: DeliveryMode;
  filename?: string;
  /** False: build only and return the file, neither saved nor shared. */
  download?: boolean;
}

export interface ExportResult {
  blob: Blob;
  filename: string;
  mime: string;
  delivery?: DeliveryResult;
}

type PictureData = Required<Pick<ExportImageBlock, 'data' | 'format' | 'width' | 'height'>>;

export const NO_BINARY_DATA = 'Export did not return binary data';

export async function export_lesson(kind: ExportKind, source: Course | LessonExportDocument, options: ExportOptions = {}): Promise<ExportResult> {
  const document = to_export_document(source);
  const { mime } = EXPORT_MIME_TYPES[kind];
  const produce = async (): Promise<Blob> => {
    const ready = kind === 'word' || kind === 'pdf' ? await resolve_export_pictures(document) : document;
    if (kind === 'pdf') return (await build_export_file('pdf', ready)).blob!;
    const built = await build_in_worker(kind, ready);
    if (!built.buffer) throw new Error(NO_BINARY_DATA);
    return new Blob([built.buffer.buffer as ArrayBuffer], { type: built.mime || mime });
  };
  return export_with_delivery(export_file_name(kind, document.title), mime, produce, options);
}

/** Builds only, or lets the delivery decide when the file is made. */
export async function export_with_delivery(
  default_name: string,
  mime: string,
  produce: () => Promise<Blob>,
  options: ExportOptions = {},
): Promise<ExportResult> {
  const filename = options.filename || default_name;
  if (options.download === false) return { blob: await produce(), filename, mime };
  let blob: Blob | undefined;
  const delivery = await deliver_file(filename, mime, options.delivery ?? 'save', async () => (blob = await produce()));
  return { blob: blob ?? new Blob([], { type: mime }), filename: delivery.filename, mime, delivery };
}

// ---- pictures ----

const MAX_PICTURE_FETCHES = 4;

/** The document with picture data filled in where a picture was found; drawn figures lose their placeholder caption. */
export async function resolve_export_pictures(document: LessonExportDocument, topic = document.title): Promise<LessonExportDocument> {
  const wanted: ExportImageBlock[] = [];
  for (const section of document.sections)
    for (const block of section.blocks) if (block.type === 'image' && block.source && !block.data) wanted.push(block);
  if (wanted.length === 0) return document;

  const found = new Map<ExportImageBlock, PictureData>();
  let next = 0;
  const loop = async () => {
    while (next < wanted.length) {
      const block = wanted[next++]!;
      const picture = await fetch_picture(block, topic).catch(() => null); // a missing picture keeps its caption
      if (picture) found.set(block, picture);
    }
  };
  await Promise.all(Array.from({ length: Math.min(MAX_PICTURE_FETCHES, wanted.length) }, loop));

  const merged = (block: ExportBlock): ExportBlock => {
    if (block.type !== 'image') return block;
    const picture = found.get(block);
    if (!picture) return block;
    const drawn = block.source!.kind === 'mermaid' || block.source!.kind === 'svg';
    return { ...block, ...picture, ...(drawn ? { caption: '' } : {}) };
  };
  return { ...document, sections: document.sections.map((s) => ({ ...s, blocks: s.blocks.map(merged) })) };
}

async function fetch_picture(block: ExportImageBlock, topic: string): Promise<PictureData | null> {
  const { kind, key } = block.source!;
  switch (kind) {
    case 'photo': {
      const photo = await find_term_photo(key, topic);
      if (!photo?.url) return null;
      const response = await fetch(photo.url);
      return response.ok ? picture_from_blob(await response.blob()) : null;
    }
    case 'picture': {
      const entry = await get_cached_picture(picture_cache_key(key));
      return entry ? picture_from_blob(data_url_blob(entry.dataUrl)) : null;
    }
    case 'svg':
      return rasterize_svg(key);
    case 'mermaid':
      return rasterize_svg(await export_helpers().render_mermaid_for_print(key));
  }
}

/** A data URL as a blob of its type; base64 or percent-encoded. */
export function data_url_blob(url: string): Blob {
  const match = /^data:([^,]*?)(;base64)?,(.*)$/is.exec(url);
  if (!match) throw new Error('Not a data URL');
  const type = match[1] || 'application/octet-stream';
  if (!match[2]) return new Blob([decodeURIComponent(match[3]!)], { type });
  const binary = atob(match[3]!.replace(/\s+/g, ''));
  return new Blob([Uint8Array.from(binary, (c) => c.charCodeAt(0))], { type });
}

/** PNG and JPEG pictures with their pixel size; any other type (WebP, GIF, SVG) gives none. */
export async function picture_from_blob(blob: Blob): Promise<PictureData | null> {
  const type = blob.type.toLowerCase();
  const format = type.includes('jpeg') || type.includes('jpg') ? 'jpg' : type.includes('png') ? 'png' : null;
  if (!format) return null;
  const { width, height } = await picture_size(blob);
  return { data: new Uint8Array(await blob.arrayBuffer()), format, width, height };
}

async function picture_size(blob: Blob): Promise<{ width: number; height: number }> {
  if (typeof createImageBitmap === 'function') {
    try {
      const bitmap = await createImageBitmap(blob);
      const size = { width: bitmap.width, height: bitmap.height };
      bitmap.close();
      return size;
    } catch {
      throw new Error('Unreadable image');
    }
  }
  const url = URL.createObjectURL(blob);
  try {
    const image = await load_image(url, { failure: 'Unreadable image' });
    return { width: image.naturalWidth, height: image.naturalHeight };
  } finally {
    URL.revokeObjectURL(url);
  }
}

const SVG_SCALE = 2;

/** SVG text drawn at twice its size on white, as PNG; laid out at its natural size. Nothing inside a worker. */
export async function rasterize_svg(svg: string): Promise<PictureData | null> {
  if (typeof document === 'undefined') return null;
  const text = svg.includes('xmlns=') ? svg : svg.replace(/<svg\b/i, '<svg xmlns="http://www.w3.org/2000/svg"');
  const url = URL.createObjectURL(new Blob([text], { type: 'image/svg+xml;charset=utf-8' }));
  try {
    const image = await load_image(url, { failure: 'SVG did not load' });
    const width = Math.max(1, Math.round(image.naturalWidth || 800));
    const height = Math.max(1, Math.round(image.naturalHeight || 400));
    const canvas = document.createElement('canvas');
    canvas.width = width * SVG_SCALE;
    canvas.height = height * SVG_SCALE;
    const context = canvas.getContext('2d');
    if (!context) throw new Error('SVG could not be drawn');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    const png = await new Promise<Blob>((resolve, reject) =>
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('SVG could not be encoded'))), 'image/png'),
    );
    return { data: new Uint8Array(await png.arrayBuffer()), format: 'png', width, height };
  } finally {
    URL.revokeObjectURL(url);
  }
}

// ---- building ----

const WORKER_SILENCE_MS = 90_000;
const IDLE_WAIT_MS = 200;

let main_thread_builds = 0;

/** How many Word, Excel or PowerPoint files were built on the page's thread instead of a worker. */
export function main_thread_build_count(): number {
  return main_thread_builds;
}

function idle_moment(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(() => resolve(), { timeout: IDLE_WAIT_MS });
    else setTimeout(resolve, 0);
  });
}

async function build_on_main_thread(kind: ExportKind, document: LessonExportDocument): Promise<BuiltFile> {
  if (kind !== 'pdf') main_thread_builds++;
  await idle_moment();
  return build_export_file(kind, document);
}

function start_worker(): Worker | null {
  if (typeof Worker === 'undefined') return null;
  try {
    return new Worker(new URL('./export.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
}

/**
 * Builds the file in a worker of its own; any worker trouble (refusal, error, crash, 90 s of
 * silence) builds the same file on the page's thread instead, so it costs time, not the file.
 */
export function build_in_worker(kind: ExportKind, document: LessonExportDocument): Promise<BuiltFile> {
  if (kind === 'pdf') return build_on_main_thread(kind, document);
  const worker = start_worker();
  if (!worker) return build_on_main_thread(kind, document);

  return new Promise<BuiltFile>((resolve, reject) => {
    const id = Date.now() + Math.floor(Math.random() * 1000);
    let done = false;
    const finish = (reply: ExportWorkerReply | null) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      worker.terminate();
      if (reply?.ok) resolve({ mime: reply.mime, filename: reply.filename, buffer: reply.buffer });
      else build_on_main_thread(kind, document).then(resolve, reject);
    };
    const timer = setTimeout(() => finish(null), WORKER_SILENCE_MS);
    worker.onmessage = (event: MessageEvent<ExportWorkerReply>) => {
      if (event.data?.id === id) finish(event.data);
    };
    worker.onerror = () => finish(null);
    try {
      worker.postMessage({ id, kind, lesson: document } satisfies ExportWorkerRequest);
    } catch {
      finish(null); // the document could not be copied to the worker
    }
  });
}
