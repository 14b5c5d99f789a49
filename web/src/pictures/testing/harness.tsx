// The pictures' test page for the browser tests: the picture functions on window.picturesHarness,
// with the collections' addresses pointed at the test page's own origin (the tests answer there),
// and the lightbox and the image editor mounted on their own (the tests stand in for the desktop
// app's bridge when they need its commands).

import { create_picture_lookup, type PictureProvider } from '../../library/picture_lookup';
import { recompress } from '../dispatch';
import { drawMarks, paintMarks, pictureAsData, type MarkStyle, type Region } from '../image_marks';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { put_cached_picture, picture_cache_key } from '../../export/picture_cache';
import { GeneratedPictureFigure } from '../../learning/lesson_pictures';
import { ImageEditor, paint_mask } from '../views/ImageEditor';
import { Lightbox } from '../views/Lightbox';
import { open_lightbox } from '../lightbox';
import { probe_services } from '../../generation/services';

let root: Root | null = null;

/** Mounts the given view and resolves when every picture in it has been drawn. */
function mount(view: React.ReactNode): void {
  root?.unmount();
  const host = document.getElementById('root')!;
  host.innerHTML = '';
  root = createRoot(host);
  // Rendered at once, effects included, so a view's listeners are there when the next call comes.
  const made = root;
  flushSync(() => made.render(view));
}

/** What the editor mounted alone handed back: each kept result and each close. */
const editor_calls: { kept: string[]; closed: number } = { kept: [], closed: 0 };

function mount_and_draw(view: React.ReactNode, count: number): Promise<number> {
  root?.unmount();
  const host = document.getElementById('root')!;
  host.innerHTML = '';
  root = createRoot(host);
  const start = performance.now();
  root.render(view);
  return new Promise((resolve) => {
    const check = async () => {
      const images = [...host.querySelectorAll('img')];
      if (images.length === count && images.every((img) => img.complete && img.naturalWidth > 0)) {
        await Promise.all(images.map((img) => img.decode().catch(() => {})));
        requestAnimationFrame(() => resolve(performance.now() - start));
      } else requestAnimationFrame(() => void check());
    };
    requestAnimationFrame(() => void check());
  });
}

const lookup = (offline: boolean) =>
  create_picture_lookup({
    offlineOnly: () => offline,
    pictureLookupEnabled: async () => true,
    fetch: (url, init) => fetch(url, init),
    address: (service) => `${location.origin}/${service}`,
    storage: () => localStorage,
  });

declare global {
  interface Window {
    picturesHarness: unknown;
  }
}

window.picturesHarness = {
  search: (provider: PictureProvider, term: string, topic = '') => lookup(false).searchPictureProvider(provider, term, topic),
  termPhoto: (term: string, topic = '', offline = false) => lookup(offline).termPhoto(term, topic),
  studyTermCard: (term: string, topic = '', offline = false) => lookup(offline).studyTermCard(term, topic, true),
  photographForDescription: (text: string, offline = false) => lookup(offline).photographForDescription(text, ''),
  recompress,
  drawMarks: (src: string, regions: Region[], style: MarkStyle) => drawMarks(src, regions, style),
  cachePicture: (description: string, dataUrl: string) => put_cached_picture(picture_cache_key(description), dataUrl, 'comfy'),
  mountFigures: (descriptions: string[]) =>
    mount_and_draw(
      <>
        {descriptions.map((d) => (
          <GeneratedPictureFigure key={d} description={d} />
        ))}
      </>,
      descriptions.length,
    ),
  mountImages: (urls: string[]) =>
    mount_and_draw(
      <>
        {urls.map((u, i) => (
          <figure key={i}>
            <img src={u} alt="" />
          </figure>
        ))}
      </>,
      urls.length,
    ),
  paintMask: paint_mask,
  /** The lightbox, after the local services were probed; `openLightbox` shows a picture in it. */
  mountLightbox: async () => {
    await probe_services();
    mount(<Lightbox />);
  },
  openLightbox: open_lightbox,
  /** The editor alone for a picture and a model, after the local services were probed. */
  mountEditor: async (src: string, model: string) => {
    await probe_services();
    editor_calls.kept = [];
    editor_calls.closed = 0;
    mount(
      <ImageEditor
        src={src}
        model={model}
        onClose={() => (editor_calls.closed += 1)}
        onResult={(dataUrl) => editor_calls.kept.push(dataUrl)}
      />,
    );
  },
  editorCalls: () => ({ ...editor_calls, kept: [...editor_calls.kept] }),
  paintMarks,
  pictureAsData: (src: string) => pictureAsData(src).then((data) => ({ ok: true, data }), (e: Error) => ({ ok: false, message: e.message })),
};
