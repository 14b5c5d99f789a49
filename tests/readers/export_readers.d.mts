// Types of export_readers.mjs for the page tests.
export interface PdfWord {
  page: number;
  xMin: number;
  yMin: number;
  xMax: number;
  yMax: number;
  text: string;
}
export interface PdfImage {
  page: number;
  type: string;
  width: number;
  height: number;
  xppi: number;
  yppi: number;
}
export function qpdfCheck(file: string): { ok: boolean; output: string };
export function pdfInfo(file: string): { info: Record<string, string>; pages: number; sizes: [number, number][] };
export function pdfPages(file: string, options?: { layout?: boolean }): string[];
export function pdfWords(file: string): PdfWord[];
export function pdfImages(file: string): PdfImage[];
export function officeFacts(file: string): any;
export function libreOfficeToPdf(files: string[]): (string | null)[];
export function libreOfficeConvert(files: string[], target: string, options?: { openWith?: string }): (string | null)[];
export function csvRows(file: string): string[][];
export interface CalendarEvent {
  uid: string;
  summary: string;
  description: string | null;
  start: string;
  minutes: number;
}
export function calendarFacts(file: string, zone?: string): { name: string; events: CalendarEvent[] };
