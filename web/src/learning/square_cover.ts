/** Square pictures for covers and the teacher photo: the image centred and scaled to cover the square. */
import { load_image } from '../pictures/load_image';

export const COVER_SIZE = 256;
export const COVER_UNREADABLE = 'Could not read image';

/** The scale and offsets that make an image of the given size cover a square, centred. */
export function cover_geometry(width: number, height: number, size: number): { scale: number; x: number; y: number } {
  const scale = Math.max(size / width, size / height);
  return { scale, x: (size - width * scale) / 2, y: (size - height * scale) / 2 };
}

function load_file_image(file: Blob): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(file);
  return load_image(url, { failure: COVER_UNREADABLE }).finally(() => URL.revokeObjectURL(url));
}

/** The file as a size × size JPEG data URL (quality 0.82); an unreadable image fails with "Could not read image". */
export async function make_square_cover(file: Blob, size: number = COVER_SIZE): Promise<string> {
  const image = await load_file_image(file);
  if (!image.naturalWidth || !image.naturalHeight) throw new Error(COVER_UNREADABLE);
  const canvas = document.createElement('canvas');
  canvas.width = size;
  canvas.height = size;
  const context = canvas.getContext('2d');
  if (!context) throw new Error(COVER_UNREADABLE);
  const { scale, x, y } = cover_geometry(image.naturalWidth, image.naturalHeight, size);
  context.drawImage(image, x, y, image.naturalWidth * scale, image.naturalHeight * scale);
  return canvas.toDataURL('image/jpeg', 0.82);
}
