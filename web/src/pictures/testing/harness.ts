// The pictures' test page for the browser tests: the picture functions on window.picturesHarness,
// with the collections' addresses pointed at the test page's own origin (the tests answer there).

import { create_picture_lookup, type PictureProvider } from '../../library/picture_lookup';
import { recompress } from '../dispatch';
import { drawMarks, pictureAsData, type MarkStyle, type Region } from '../image_marks';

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
  pictureAsData: (src: string) => pictureAsData(src).then((data) => ({ ok: true, data }), (e: Error) => ({ ok: false, message: e.message })),
};
