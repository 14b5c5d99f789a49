// One way to load a picture on the page: loaded and decoded before it is handed back, so that
// drawing it on a canvas does not decode it on the page's thread.

export interface LoadImageOptions {
  /** The error's text when the picture cannot be loaded. */
  failure?: string;
  /** Asks for the picture without credentials, so a canvas it is drawn on can still be read. */
  cross_origin?: boolean;
}

/** The picture at `src` (an address, a `data:` or a `blob:` URL), loaded and decoded. */
export function load_image(src: string, { failure = 'That image could not be opened.', cross_origin = false }: LoadImageOptions = {}): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    if (cross_origin) image.crossOrigin = 'anonymous';
    image.onerror = () => reject(new Error(failure));
    image.onload = () => {
      image.onerror = null;
      if (typeof image.decode !== 'function') resolve(image);
      else image.decode().then(() => resolve(image), () => resolve(image));
    };
    image.src = src;
  });
}
