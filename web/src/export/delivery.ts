// How a file the page made leaves it: the web view's save picker, the program's native save
// dialog, a browser download, or sharing (the share sheet, or the program's share folder).

import { saveAs } from 'file-saver';
import { in_desktop_shell, invoke, listen } from '../host';
import { EXPORT_MIME_TYPES } from './document';

export type DeliveryMode = 'save' | 'share';
export type DeliveryMethod = 'picker' | 'native' | 'download' | 'share';

export interface DeliveryResult {
  method: DeliveryMethod;
  filename: string;
  path?: string;
  message: string;
}

export type ShareCapabilities = {
  hasShare: boolean;
  canShareFiles: boolean;
  secure: boolean;
  native: boolean;
  platform: 'android' | 'ios' | 'windows' | 'mac' | 'linux' | 'other';
};

/** The user closed a dialog or the share sheet: callers show nothing. */
export class ExportCancelled extends Error {
  constructor() {
    super('Export cancelled');
    this.name = 'ExportCancelled';
  }
}

export function is_cancellation(error: unknown): boolean {
  if (error instanceof ExportCancelled) return true;
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}

/** An error's own sentence (a native error arrives as text), or the fallback when it has none. */
export function error_message(error: unknown, fallback: string): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  return text || fallback;
}

// ---- the save picker's file types ----

const PICKER_TYPES: Readonly<Record<string, { description: string; mime: string }>> = {
  docx: { description: 'Word Document', mime: EXPORT_MIME_TYPES.word.mime },
  pptx: { description: 'PowerPoint Presentation', mime: EXPORT_MIME_TYPES.pptx.mime },
  xlsx: { description: 'Excel Workbook', mime: EXPORT_MIME_TYPES.excel.mime },
  pdf: { description: 'PDF Document', mime: EXPORT_MIME_TYPES.pdf.mime },
  csv: { description: 'CSV Spreadsheet', mime: 'text/csv' },
  ics: { description: 'iCalendar', mime: 'text/calendar' },
  md: { description: 'Markdown', mime: 'text/markdown' },
  json: { description: 'JSON', mime: 'application/json' },
};

export interface PickerFileType {
  description: string;
  accept: Record<string, string[]>;
}

/** The one file type the save picker offers for a name: the table's, or "Export file" with the caller's type. */
export function picker_file_type(name: string, mime: string): PickerFileType {
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  const known = PICKER_TYPES[extension];
  if (known) return { description: known.description, accept: { [known.mime]: [`.${extension}`] } };
  return { description: 'Export file', accept: { [mime]: [`.${extension || 'bin'}`] } };
}

// ---- what the web view offers ----

interface WritableFile {
  write(data: Blob): Promise<void>;
  close(): Promise<void>;
}
interface PickedFile {
  name?: string;
  createWritable(): Promise<WritableFile>;
}
type SavePicker = (options: {
  suggestedName: string;
  excludeAcceptAllOption: boolean;
  types: PickerFileType[];
}) => Promise<PickedFile>;

function save_picker(): SavePicker | undefined {
  const picker = (window as unknown as { showSaveFilePicker?: SavePicker }).showSaveFilePicker;
  return typeof picker === 'function' ? picker.bind(window) : undefined;
}

function platform_of(agent: string): ShareCapabilities['platform'] {
  if (/Android/i.test(agent)) return 'android';
  if (/iPhone|iPad|iPod/i.test(agent)) return 'ios';
  if (/Windows/i.test(agent)) return 'windows';
  if (/Mac OS X|Macintosh/i.test(agent)) return 'mac';
  if (/Linux/i.test(agent)) return 'linux';
  return 'other';
}

/** What sharing this file (or a small probe file) can do here. */
export function share_capabilities(file?: File): ShareCapabilities {
  const hasShare = typeof navigator.share === 'function';
  let canShareFiles = false;
  if (hasShare && typeof navigator.canShare === 'function') {
    try {
      const probe = file ?? new File(['ok'], 'tessellon.txt', { type: 'text/plain' });
      canShareFiles = navigator.canShare({ files: [probe] });
    } catch {
      canShareFiles = false; // a browser that throws on the probe cannot share files
    }
  }
  return {
    hasShare,
    canShareFiles,
    secure: window.isSecureContext === true,
    native: in_desktop_shell(),
    platform: platform_of(navigator.userAgent),
  };
}

const WINDOWS_SHARE =
  'Windows and this desktop app cannot open a phone-style share sheet for files. Chrome/Edge on a PC only shares links, not Word/PDF attachments. Use Save As, or share from a phone/tablet browser.';

/** Why sharing a file cannot (or did not) open the share sheet here. */
export function share_help_text(c: ShareCapabilities): string {
  const phone = c.platform === 'android' || c.platform === 'ios';
  if (c.platform === 'windows' || (c.native && !phone)) return WINDOWS_SHARE;
  if (c.platform === 'mac' && !c.canShareFiles)
    return 'This Mac browser cannot attach files to the system share sheet. Use Save As, then attach the file in Mail or Messages.';
  if (!c.secure) return 'Sharing needs a secure page (https). This session is not in a secure context.';
  if (!c.hasShare)
    return 'This browser does not include the Web Share API. File sharing works in Safari on iPhone/iPad and Chrome on Android.';
  if (!c.canShareFiles)
    return 'This browser can share text, but it refuses file attachments (Word, PDF, CSV). Use Save As, then attach the file yourself.';
  return 'The browser blocked the share sheet. Use Save As instead.';
}

/** The note under the export menu; empty where files can be shared. */
export function share_note(c: ShareCapabilities): string {
  if (c.canShareFiles) return '';
  if (c.native && (c.platform === 'windows' || c.platform === 'linux' || c.platform === 'other'))
    return 'Share / Email cannot open Mail or WhatsApp from this desktop app. Windows only shares links, not Word/PDF files. Tapping Share saves the file and selects it in Explorer so you can right-click Share.';
  return share_help_text(c);
}

// ---- delivery ----

async function file_bytes(file: Blob): Promise<number[]> {
  return Array.from(new Uint8Array(await file.arrayBuffer()));
}

/** Writes the file into the picked file; the file is closed even when the write fails, and the failure passes on. */
async function write_picked(picked: PickedFile, file: Blob, suggested: string): Promise<DeliveryResult> {
  const writable = await picked.createWritable();
  try {
    await writable.write(file);
  } catch (error) {
    await writable.close().catch(() => {}); // the write's own failure is the one to report
    throw error;
  }
  await writable.close();
  const filename = picked.name || suggested;
  return { method: 'picker', filename, path: filename, message: `Saved ${filename}.` };
}

function open_picker(picker: SavePicker, name: string, mime: string): Promise<PickedFile> {
  return picker({ suggestedName: name, excludeAcceptAllOption: false, types: [picker_file_type(name, mime)] });
}

/**
 * Delivers a file made by `produce`, which runs at most once and, where a picker asks first,
 * only once the destination is chosen.
 */
export async function deliver_file(
  name: string,
  mime: string,
  mode: DeliveryMode,
  produce: () => Promise<Blob>,
): Promise<DeliveryResult> {
  const picker = mode === 'save' ? save_picker() : undefined;
  if (!picker) return save_or_share(await produce(), name, mime, mode);
  let picked: PickedFile;
  try {
    picked = await open_picker(picker, name, mime);
  } catch (error) {
    if (is_cancellation(error)) throw new ExportCancelled();
    return save_natively_or_download(await produce(), name);
  }
  return write_picked(picked, await produce(), name);
}

export async function save_or_share(file: Blob, name: string, mime: string, mode: DeliveryMode): Promise<DeliveryResult> {
  if (mode === 'share') {
    const type = mime || file.type || 'application/octet-stream';
    return share_file(new File([file], name, { type }), file, name);
  }
  const picker = save_picker();
  if (picker) {
    try {
      return await write_picked(await open_picker(picker, name, mime), file, name);
    } catch (error) {
      if (is_cancellation(error)) throw new ExportCancelled();
      // any other failure of the picker falls through to the native dialog or a download
    }
  }
  return save_natively_or_download(file, name);
}

export async function save_natively_or_download(file: Blob, name: string): Promise<DeliveryResult> {
  if (in_desktop_shell()) {
    let path: string | null | undefined;
    let failed = false;
    try {
      path = await invoke<string | null>('save_exported_bytes', { defaultName: name, contents: await file_bytes(file) });
    } catch {
      failed = true; // a native write failure is not shown: the browser download follows
    }
    if (!failed) {
      if (!path) throw new ExportCancelled();
      return { method: 'native', filename: name, path, message: `Saved to ${path}.` };
    }
  }
  await download_blob(file, name);
  return { method: 'download', filename: name, message: `Downloaded ${name}.` };
}

export async function share_file(file_object: File, file: Blob, name: string): Promise<DeliveryResult> {
  const caps = share_capabilities(file_object);
  if (caps.hasShare && caps.canShareFiles) {
    try {
      await navigator.share({ files: [file_object], title: name, text: `Tessellon export: ${name}` });
      return { method: 'share', filename: name, message: `Shared ${name} with the OS share sheet.` };
    } catch (error) {
      if (is_cancellation(error)) throw new ExportCancelled();
      // a refused share sheet falls through to the desktop path or the explanation
    }
  }
  if (caps.native) {
    const path = await invoke<string>('share_exported_bytes', { defaultName: name, contents: await file_bytes(file) });
    return {
      method: 'share',
      filename: name,
      path,
      message: `${share_help_text(caps)} Saved to ${path} and selected it in your file manager. Right-click the file and choose Share to send it through Mail, OneDrive, or another app.`,
    };
  }
  throw new Error(`${share_help_text(caps)} Use Save As to pick a folder, then attach the file.`);
}

const RELEASE_LINK_AFTER_MS = 1500;

/** What the program tells a window once a download it started is written, or has failed. */
export const DOWNLOAD_FINISHED_EVENT = 'tessellon-download-finished';
interface DownloadOutcome {
  name: string;
  path: string;
  ok: boolean;
  message: string;
}

/**
 * A browser download of the file under the name. Inside the program it settles once the file is
 * written to the download folder, or rejects with the reason it was not; elsewhere the browser
 * says no more than that it took the file.
 */
export async function download_blob(file: Blob, name: string): Promise<void> {
  let settle: (outcome: DownloadOutcome) => void = () => {};
  const outcome = new Promise<DownloadOutcome>((resolve) => (settle = resolve));
  const unlisten = in_desktop_shell()
    ? await listen<DownloadOutcome>(DOWNLOAD_FINISHED_EVENT, ({ payload }) => {
        if (payload && payload.name === name) settle(payload);
      })
    : null;
  try {
    start_download(file, name);
    if (!unlisten) return;
    const { ok, message } = await outcome;
    if (!ok) throw new Error(message || DOWNLOAD_FAILED);
  } finally {
    unlisten?.();
  }
}

export const DOWNLOAD_FAILED = 'The download failed.';

function start_download(file: Blob, name: string): void {
  try {
    saveAs(file, name);
  } catch {
    const url = URL.createObjectURL(file);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.rel = 'noopener';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), RELEASE_LINK_AFTER_MS);
  }
}
