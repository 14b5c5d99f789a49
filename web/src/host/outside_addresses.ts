// The addresses of the outside services the page calls itself, as this build knows them.
// Only the program's automation mode (the end-to-end tests) points them at stand-ins: the
// host then hands the page its TESSELLON_ENDPOINT_* values before any page script runs.

declare global {
  interface Window {
    readonly __TESSELLON_AUTOMATION__?: boolean;
    readonly __TESSELLON_ENDPOINTS__?: Readonly<Record<string, string>>;
    readonly __TESSELLON_SKIP_FIRST_RUN__?: boolean;
  }
}

/** Automation mode only: tests of other features start without meeting the first-run set-up. */
export function automation_skips_first_run(): boolean {
  return typeof window !== 'undefined' && window.__TESSELLON_AUTOMATION__ === true && window.__TESSELLON_SKIP_FIRST_RUN__ === true;
}

const BUILD_ADDRESSES = {
  /** English Wikipedia: its API under "/w/api.php", its articles under "/wiki/". */
  wikipedia: 'https://en.wikipedia.org',
  /** Wikimedia Commons: its API under "/w/api.php", its file pages under "/wiki/". */
  commons: 'https://commons.wikimedia.org',
  /** NASA's image library interface: "/search". */
  nasa: 'https://images-api.nasa.gov',
  /** The Metropolitan Museum's collection interface: "/public/collection/v1/...". */
  met: 'https://collectionapi.metmuseum.org',
  /** OpenAI's interface: "/v1/images/generations". */
  openai: 'https://api.openai.com',
  /** Google's Generative Language interface: "/v1beta/models/...". */
  gemini: 'https://generativelanguage.googleapis.com',
} as const;

export type OutsideService = keyof typeof BUILD_ADDRESSES;

/** The base address of a service (scheme, host and port, no trailing "/"). */
export function outside_address(service: OutsideService): string {
  if (typeof window !== 'undefined' && window.__TESSELLON_AUTOMATION__ === true) {
    const given = window.__TESSELLON_ENDPOINTS__?.[service];
    if (typeof given === 'string' && given !== '') return given.replace(/\/+$/, '');
  }
  return BUILD_ADDRESSES[service];
}
