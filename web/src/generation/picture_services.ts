// The page's picture module wired to the desktop app: its commands, the browser's fetch, the
// services' addresses of this build and the provider settings. Lesson views, the chat's
// picture tool and the redraw buttons reach picture making only through here.

import { build_value, in_desktop_shell, invoke, outside_address } from '../host';
import { create_picture_dispatch } from '../pictures/dispatch';
import { photographForDescription } from '../library/picture_lookup';
import { current_provider_settings, load_page_provider_settings } from './provider_settings';
import { current_service_state, probe_services } from './services';

export const page_pictures = create_picture_dispatch({
  settings: () => load_page_provider_settings(),
  currentSettings: () => current_provider_settings(),
  // The cloud sign-in is not in this build: no session, so the cloud candidate fails signed out.
  cloudSession: async () => null,
  cloudAvailable: () => build_value('cloudClientKey') !== '',
  fetch: (url, init) => fetch(url, init),
  address: (service) => outside_address(service),
  inDesktop: in_desktop_shell,
  invoke: async <T,>(cmd: string, args: Record<string, unknown>) => {
    const answer = await invoke<T>(cmd, args);
    // ComfyUI answered: if it came up after the last probe, every view showing it learns so now.
    if (cmd === 'generate_comfy_image' && !current_service_state().status.comfyui) void probe_services();
    return answer;
  },
  photographForDescription,
});

export const generatePicture = page_pictures.generatePicture;
export const canMakePictures = page_pictures.canMakePictures;
export const pictureForPrompt = page_pictures.pictureForPrompt;
export const comfyPicture = page_pictures.comfyPicture;
// The names the lesson view calls them by.
export const picture_for_description = pictureForPrompt;
export {
  picture_cache_key,
  put_cached_picture as store_cached_picture,
  get_cached_picture as getCachedPicture,
  put_cached_picture as putCachedPicture,
} from '../export/picture_cache';
export { pictureProviderLabels, plainPictureError, recompress, refinePicturePrompt } from '../pictures/dispatch';
