// Encyclopedia cards for a lesson's study terms, looked up in the open collections.

export interface TermCard {
  term: string;
  title: string;
  extract: string;
  sourceUrl: string;
  /** A picture, only for a term that needs a photo. */
  url?: string;
  needsPhoto: boolean;
  provider: string;
  creator?: string;
  license?: string;
}

/**
 * The card for a term, or null. The collection look-ups are not part of this build yet,
 * so every term answers "no match", as it does in offline-only mode. Never fails.
 */
export async function lookup_term_card(term: string, _topic = '', _needsPhoto = false): Promise<TermCard | null> {
  void term;
  return null;
}

const PROVIDER_LABELS: Record<string, string> = {
  wikipedia: 'Wikipedia',
  commons: 'Wikimedia Commons',
  nasa: 'NASA',
  met: 'The Met',
};

export function picture_provider_label(provider: string | null | undefined): string {
  return provider && Object.prototype.hasOwnProperty.call(PROVIDER_LABELS, provider) ? PROVIDER_LABELS[provider] : '';
}

export interface TermPhoto {
  term: string;
  url: string;
  title: string;
  extract: string;
  sourceUrl: string;
  provider: string;
  creator?: string;
  license?: string;
}

/** The photograph for a term, or null. Like the term cards, it finds nothing in this build yet. */
export async function find_term_photo(term: string, _topic = ''): Promise<TermPhoto | null> {
  void term;
  return null;
}
