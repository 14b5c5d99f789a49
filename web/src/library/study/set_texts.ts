/** The reading room's set texts: a manual's pages opened beside the draft and passages quoted from them. */
import { in_desktop_shell, invoke } from '../../host';
import type { ManualPage } from '../manuals';

export const TEXT_NOT_OPENED = 'Could not open that text.';

/** The pages of a set text, in order; a failure is passed on as its text. */
export async function open_set_text(manualId: string): Promise<ManualPage[]> {
  if (!in_desktop_shell()) return [];
  let pages: unknown;
  try {
    pages = await invoke<unknown>('list_manual_pages', { manualId });
  } catch (reason) {
    throw typeof reason === 'string' && reason !== '' ? reason : TEXT_NOT_OPENED;
  }
  return Array.isArray(pages) ? (pages as ManualPage[]) : [];
}

/** The chosen passage as shown under the buttons: its first 120 characters between curly quotes. */
export function quote_preview(passage: string): string {
  return `“${passage.slice(0, 120)}${passage.length > 120 ? '…' : ''}”`;
}

/** "{i} of {n} · p. {page}", with "—" when there is no page. */
export function page_position_text(index: number, pages: readonly ManualPage[]): string {
  const page = pages[index];
  return `${pages.length === 0 ? 0 : index + 1} of ${pages.length} · p. ${page ? page.pageNumber : '—'}`;
}
