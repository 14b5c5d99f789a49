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
  /** The Tessellon cloud project; like the native configuration's, a placeholder in this build. */
  tessellon: 'https://cloud.example.invalid',
  /** whisper.cpp's server on this machine. */
  speech: 'http://127.0.0.1:8910',
  /** OpenAI's API, for dictation with the learner's own key. */
  openai: 'https://api.openai.com',
  /** The updater's release manifest: a copy of the native configuration's, only for telling placeholders. */
  updater: 'https://example.invalid/releases/latest.json',
  /** Wikimedia Commons: its API under "/w/api.php", its file pages under "/wiki/". */
  commons: 'https://commons.wikimedia.org',
  /** NASA's image library interface: "/search". */
  nasa: 'https://images-api.nasa.gov',
  /** The Metropolitan Museum's collection interface: "/public/collection/v1/...". */
  met: 'https://collectionapi.metmuseum.org',
  /** Google's Generative Language interface: "/v1beta/models/...". */
  gemini: 'https://generativelanguage.googleapis.com',
} as const;

/** Values of the build that are not addresses. */
const BUILD_VALUES = {
  /** The cloud project's public client key: empty, as accounts are not set up in this build. */
  cloudClientKey: '',
  /** The maker's page that confirmation and password-reset e-mails lead back to. */
  authPage: 'https://tessellon.example.invalid/auth',
  /** A copy of the updater's public key (base64 of the minisign key file), a placeholder here. */
  updaterPubkey:
    'dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgUExBQ0VIT0xERVIKUldRUExBQ0VIT0xERVJQTEFDRUhPTERFUlBMQUNFSE9MREVSUExBQ0VIT0xERVI=',
} as const;

export type BuildValue = keyof typeof BUILD_VALUES;

function automation_value(name: string): string | undefined {
  if (typeof window === 'undefined' || window.__TESSELLON_AUTOMATION__ !== true) return undefined;
  const given = window.__TESSELLON_ENDPOINTS__?.[name];
  return typeof given === 'string' && given !== '' ? given : undefined;
}

/** A value of the build; only automation mode swaps in the test's. */
export function build_value(name: BuildValue): string {
  return automation_value(name) ?? BUILD_VALUES[name];
}

export type OutsideService = keyof typeof BUILD_ADDRESSES;

/** The base address of a service (scheme, host and port, no trailing "/"). */
export function outside_address(service: OutsideService): string {
  return (automation_value(service) ?? BUILD_ADDRESSES[service]).replace(/\/+$/, '');
}
