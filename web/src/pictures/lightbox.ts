// Opening a picture large: the lightbox view listens for this window event.

export const LIGHTBOX_EVENT = 'tessellon-lightbox';

export function open_lightbox(src: string, alt = ''): void {
  if (!src) return;
  window.dispatchEvent(new CustomEvent(LIGHTBOX_EVENT, { detail: { src, alt } }));
}

/** The name the picture views use for the same request. */
export const openLightbox = open_lightbox;
