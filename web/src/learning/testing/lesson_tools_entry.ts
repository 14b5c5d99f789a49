// Under --automation only: end-to-end tests read what the lesson tools handed to the web view's
// speech synthesiser (each chunk is passed on to it unchanged) and choose a wallpaper as the
// settings pickers do, through window.__TESSELLON_LESSON_TOOLS__. A normal start never loads this.

import { page_speech_synth, set_speech_synth } from '../speech';
import { current_surfaces, type SurfaceConfig } from '../surfaces';
import { choose_wallpaper } from '../wallpaper';

export function install_lesson_tools_entry(): void {
  const page = page_speech_synth();
  const spoken: string[] = [];
  if (page) {
    set_speech_synth({
      get speaking() {
        return page.speaking;
      },
      get paused() {
        return page.paused;
      },
      speak(text, rate, on_end, on_error) {
        spoken.push(text);
        page.speak(text, rate, on_end, on_error);
      },
      cancel: () => page.cancel(),
      pause: () => page.pause(),
      resume: () => page.resume(),
    });
  }
  const entry = Object.freeze({
    /** Whether the web view offers speech synthesis. */
    speech: page !== null,
    /** The chunks handed to the synthesiser so far, in order. */
    spoken: (): string[] => [...spoken],
    /** Chooses a wallpaper from a file's bytes; the message when it is refused. */
    choose_wallpaper: async (bytes: number[], type: string): Promise<{ ok: true } | { ok: false; message: string }> => {
      const result = await choose_wallpaper(new Blob([new Uint8Array(bytes)], { type }));
      return result.ok ? { ok: true } : result;
    },
    surfaces: (): SurfaceConfig => current_surfaces(),
  });
  Object.defineProperty(window, '__TESSELLON_LESSON_TOOLS__', { value: entry, configurable: false, writable: false });
}
