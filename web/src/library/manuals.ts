// Reference manuals on the page: pdf.js renders each page to a PNG and extracts its text, the
// native side stores both; a question finds its page by meaning (else by words); a tutor's
// manual-answer block points at a place on that page, drawn as a circle over the picture.
import { in_desktop_shell, invoke } from '../host';
import { strip_manual_answer } from '../text/lesson_text';
import { embedTexts, isUsableEmbedding, rankBySimilarity } from './embeddings';

export { strip_manual_answer };

export interface Manual {
  id: string;
  title: string;
  filename: string;
  pageCount: number;
  createdAt: number;
}

export interface ManualPage {
  pageNumber: number;
  extractedText: string;
}

export interface NormalizedBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface ManualAnswer {
  found: boolean;
  boundingBox: NormalizedBox | null;
  reasoning: string;
  citedText: string;
  confidence: 'high' | 'medium' | 'low';
}

export type ImportResult = { ok: true; manualId: string; pageCount: number } | { ok: false; message: string };
export type ImportProgress = { page: number; total: number };

export const MAX_PAGE_PIXELS = 1600;
export const PAGE_TEXT_FOR_MATCHING = 1500;
export const MIN_PAGE_MATCH_SCORE = 0.35;
export const DESKTOP_ONLY = 'Reference manuals are only available in the desktop app.';
const UNREADABLE_PDF = 'Could not read that PDF.';

// The legacy build carries its own polyfills: the system web view lacks some of the newest script features.
type PdfJs = typeof import('pdfjs-dist/legacy/build/pdf.mjs');
type PdfPage = {
  getViewport(options: { scale: number }): { width: number; height: number };
  streamTextContent(): ReadableStream<{ items: Array<{ str?: unknown }> }>;
  render(options: { canvasContext: CanvasRenderingContext2D; viewport: unknown; canvas: HTMLCanvasElement }): { promise: Promise<void> };
};

let pdfjs: Promise<PdfJs> | null = null;

/** pdf.js with its worker, loaded once; a failed load is shared too. */
export function loadPdfJs(): Promise<PdfJs> {
  pdfjs ??= Promise.all([import('pdfjs-dist/legacy/build/pdf.mjs'), import('pdfjs-dist/legacy/build/pdf.worker.min.mjs?url')]).then(([lib, worker]) => {
    lib.GlobalWorkerOptions.workerSrc = (worker as { default: string }).default;
    return lib;
  });
  return pdfjs;
}

async function openPdf(file: Blob) {
  const lib = await loadPdfJs();
  const data = new Uint8Array(await file.arrayBuffer());
  return lib.getDocument({ data, isEvalSupported: false }).promise;
}

export function pdf_page_viewport(page: PdfPage) {
  const { width, height } = page.getViewport({ scale: 1 });
  const scale = Math.max(Math.min(MAX_PAGE_PIXELS / Math.max(width, height), 2), 0.25);
  return page.getViewport({ scale });
}

export async function render_pdf_page_png(page: PdfPage): Promise<string> {
  const viewport = pdf_page_viewport(page);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(viewport.width));
  canvas.height = Math.max(1, Math.round(viewport.height));
  const context = canvas.getContext('2d');
  if (!context) throw new Error('Canvas 2D context unavailable');
  await page.render({ canvasContext: context, viewport, canvas }).promise;
  return canvas.toDataURL('image/png');
}

/** The page's text items, read from pdf.js's stream piece by piece (the web view cannot iterate a stream with for await). */
async function text_items(page: PdfPage): Promise<Array<{ str?: unknown }>> {
  const reader = page.streamTextContent().getReader();
  const items: Array<{ str?: unknown }> = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return items;
    items.push(...value.items);
  }
}

export async function extractPageText(page: PdfPage): Promise<string> {
  return (await text_items(page))
    .map((item) => (typeof item.str === 'string' ? item.str : ''))
    .join(' ')
    .replace(/\s+/g, ' ')
    .trim();
}

export async function extractPdfPages(file: Blob): Promise<string[]> {
  const pdf = await openPdf(file);
  const texts: string[] = [];
  for (let n = 1; n <= pdf.numPages; n++) texts.push(await extractPageText((await pdf.getPage(n)) as unknown as PdfPage));
  return texts;
}

export async function extractPdfText(file: Blob): Promise<string> {
  return (await extractPdfPages(file)).filter((t) => t !== '').join('\n\n');
}

/** The file name without a final ".pdf" in any case, or the name itself when nothing is left. */
export function manual_title(name: string): string {
  return name.replace(/\.pdf$/i, '').trim() || name;
}

export async function importManualFromFile(file: File, onProgress?: (progress: ImportProgress) => void): Promise<ImportResult> {
  if (!in_desktop_shell()) return { ok: false, message: DESKTOP_ONLY };
  try {
    const pdf = await openPdf(file);
    const total = pdf.numPages;
    const manualId = await invoke<string>('create_manual', { title: manual_title(file.name), filename: file.name, pageCount: total });
    for (let n = 1; n <= total; n++) {
      const page = (await pdf.getPage(n)) as unknown as PdfPage;
      const [imageBase64, extractedText] = await Promise.all([render_pdf_page_png(page), extractPageText(page)]);
      await invoke('save_manual_page', { manualId, pageNumber: n, imageBase64, extractedText });
      onProgress?.({ page: n, total });
    }
    return { ok: true, manualId, pageCount: total };
  } catch (reason) {
    const message = reason instanceof Error && reason.message ? reason.message : UNREADABLE_PDF;
    return { ok: false, message };
  }
}

async function listOr<T>(command: string, args: Record<string, unknown>): Promise<T[]> {
  if (!in_desktop_shell()) return [];
  try {
    const list = await invoke<T[] | null>(command, args);
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

export function listManuals(): Promise<Manual[]> {
  return listOr<Manual>('list_manuals', {});
}

export function list_pages_with_text(manualId: string): Promise<ManualPage[]> {
  return listOr<ManualPage>('list_manual_pages', { manualId });
}

export function findRelevantPagesByKeyword(manualId: string, question: string): Promise<ManualPage[]> {
  const query = question.trim();
  if (query === '') return Promise.resolve([]);
  return listOr<ManualPage>('find_manual_pages', { manualId, query });
}

export async function findRelevantPages(manualId: string, question: string, chatModel = ''): Promise<ManualPage[]> {
  const q = question.trim();
  if (q === '') return [];
  try {
    const pages = await list_pages_with_text(manualId);
    if (pages.length === 0) return findRelevantPagesByKeyword(manualId, q);
    const reply = await embedTexts([q, ...pages.map((p) => p.extractedText.slice(0, PAGE_TEXT_FOR_MATCHING))], chatModel);
    if (!isUsableEmbedding(reply)) return findRelevantPagesByKeyword(manualId, q);
    const [question_vector, ...page_vectors] = reply.vectors;
    const ranked = rankBySimilarity(
      question_vector,
      pages.map((page, i) => ({ item: page, vector: page_vectors[i] ?? [] })),
      { limit: 3, minScore: MIN_PAGE_MATCH_SCORE },
    );
    if (ranked.length === 0) return findRelevantPagesByKeyword(manualId, q);
    return ranked.map((r) => r.item);
  } catch {
    return findRelevantPagesByKeyword(manualId, q);
  }
}

export async function readManualPageImage(manualId: string, pageNumber: number): Promise<string | null> {
  if (!in_desktop_shell()) return null;
  try {
    const url = await invoke<string | null>('read_manual_page_image', { manualId, pageNumber });
    return typeof url === 'string' ? url : null;
  } catch {
    return null;
  }
}

export async function deleteManual(manualId: string): Promise<boolean> {
  if (!in_desktop_shell()) return false;
  try {
    await invoke('delete_manual', { manualId });
    return true;
  } catch {
    return false;
  }
}

const manual_answer_pattern = /```manual-answer\s*\n?([\s\S]*?)```/i;

export function parse_manual_answer(text: string): ManualAnswer | null {
  const block = manual_answer_pattern.exec(text);
  if (!block) return null;
  let value: unknown;
  try {
    value = JSON.parse(block[1].trim());
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  if (typeof record.reasoning !== 'string' || record.reasoning.trim() === '') return null;
  const found = record.found === true;
  const confidence = record.confidence === 'high' || record.confidence === 'medium' || record.confidence === 'low' ? record.confidence : 'low';
  const box = record.boundingBox as Record<string, unknown> | null | undefined;
  const is_box =
    found && typeof box === 'object' && box !== null && ['x', 'y', 'w', 'h'].every((k) => typeof box[k] === 'number');
  return {
    found,
    boundingBox: is_box ? { x: box.x as number, y: box.y as number, w: box.w as number, h: box.h as number } : null,
    reasoning: record.reasoning,
    citedText: typeof record.citedText === 'string' ? record.citedText.trim() : '',
    confidence,
  };
}

const attribute = (text: string) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

/** The page picture with a red circle around the box, if any, as SVG text. */
export function annotated_page_svg(picture: string, width: number, height: number, box: NormalizedBox | null): string {
  const W = Math.max(1, Math.round(width));
  const H = Math.max(1, Math.round(height));
  let mark = '';
  if (box) {
    const cx = (box.x + box.w / 2) * W;
    const cy = (box.y + box.h / 2) * H;
    const r = Math.max(box.w, box.h) * Math.max(W, H) * 0.6;
    const s = Math.max(3, W * 0.006);
    mark = `<circle cx="${cx.toFixed(1)}" cy="${cy.toFixed(1)}" r="${r.toFixed(1)}" fill="none" stroke="#ff3b30" stroke-width="${s.toFixed(1)}"/>`;
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${W} ${H}"><image href="${attribute(picture)}" width="${W}" height="${H}"/>${mark}</svg>`;
}

function image_natural_size(picture: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
    image.onerror = () => reject(new Error('Could not read the manual page image.'));
    image.src = picture;
  });
}

export async function annotate_manual_page(picture: string, box: NormalizedBox | null): Promise<string> {
  const { width, height } = await image_natural_size(picture);
  return annotated_page_svg(picture, width, height, box);
}
