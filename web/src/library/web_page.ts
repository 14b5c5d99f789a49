// Reading a web page through the desktop app (fetch_web_page): the raw bytes with the final
// address, and their text. Outside the desktop app links cannot be read.

import { in_desktop_shell, invoke } from '../host';

export interface WebPage {
  /** The final address after redirects. */
  url: string;
  contentType: string;
  status: number;
  bytes: Uint8Array;
}

export type WebPageAnswer = { ok: true; page: WebPage } | { ok: false; message: string };

interface FetchedPageReply {
  url: string;
  content_type: string;
  status: number;
  body: number[];
}

export async function fetchWebPage(url: string): Promise<WebPageAnswer> {
  if (!in_desktop_shell()) return { ok: false, message: 'Links are read by the desktop app.' };
  try {
    const reply = await invoke<FetchedPageReply>('fetch_web_page', { url });
    return { ok: true, page: { url: reply.url, contentType: reply.content_type, status: reply.status, bytes: Uint8Array.from(reply.body) } };
  } catch (error) {
    return { ok: false, message: typeof error === 'string' ? error : String(error) };
  }
}

/** The bytes as UTF-8 text, ill-formed sequences replaced. */
export function pageText(bytes: Uint8Array): string {
  return new TextDecoder('utf-8', { fatal: false }).decode(bytes);
}
