// The generated-picture cache as the exports read it. Pictures are not cached in this build
// yet: every look-up answers nothing, so exports keep the picture's caption.

export interface CachedPicture {
  key: string;
  dataUrl: string;
  provider: string;
  at: number;
}

/** Two prompts that differ only in spacing or letter case share one entry. */
export function picture_cache_key(prompt: string): string {
  return `gen:${prompt.replace(/\s+/g, ' ').trim().toLowerCase()}`;
}

export async function get_cached_picture(key: string): Promise<CachedPicture | null> {
  void key;
  return null;
}
