// The page's picture module: pictures made from a description by the first service that can
// (the vendor cloud, the learner's OpenAI key, their Gemini key, then the local ComfyUI server),
// every service failure told in one plain sentence, and the lesson-picture resolver that looks
// in the picture cache first and for a web photograph last.

import type { TermPhoto } from '../library/picture_lookup';
import { get_cached_picture, picture_cache_key, put_cached_picture } from '../export/picture_cache';
import { load_image } from './load_image';

export type PictureSize = 'square' | 'portrait' | 'landscape';
export type PictureServiceId = 'tessellon' | 'openai' | 'gemini' | 'comfy';

export interface PictureResult {
  dataUrl: string;
  provider: PictureServiceId;
}

export type PictureOutcome = { ok: true; picture: PictureResult } | { ok: false; message: string };

export const pictureSizes: Record<PictureSize, string> = {
  square: '1024x1024',
  portrait: '1024x1536',
  landscape: '1536x1024',
};

export const pictureProviderLabels: Record<string, string> = {
  tessellon: 'Made by Tessellon Cloud',
  openai: 'Made with your OpenAI key',
  gemini: 'Made with your Gemini key',
  comfy: 'Made locally (ComfyUI)',
};

/** `ComfyImage` as `generate_comfy_image` answers it. */
export interface ComfyImage {
  dataUrl: string;
  [field: string]: unknown;
}

/** A picture for a lesson: a generated one ("comfy", whichever service made it) or a web photograph. */
export type LessonPicture =
  | { url: string; source: 'comfy'; title: string; generator: string }
  | ({ url: string; source: 'web'; title: string } & Pick<TermPhoto, 'extract' | 'sourceUrl' | 'provider' | 'creator' | 'license'>);

export interface PictureSettings {
  mode: string;
  offlineOnly: boolean;
  openaiKey: string;
  geminiKey: string;
}

export interface PictureCloudSession {
  /** The cloud project's address, the base of "/functions/v1/ai-proxy/...". */
  address: string;
  /** The project's client key for apps, sent as `apikey`. */
  clientKey: string;
  accessToken: string;
}

/** What the picture module needs from its surroundings; tests pass stand-ins. */
export interface PictureDeps {
  /** The provider settings, loaded. */
  settings(): Promise<PictureSettings>;
  /** The provider settings as the page knows them now. */
  currentSettings(): PictureSettings;
  cloudSession(): Promise<PictureCloudSession | null>;
  /** Whether this build can reach the cloud at all (it has the project's client key). */
  cloudAvailable(): boolean;
  fetch(url: string, init?: RequestInit): Promise<Response>;
  address(service: 'openai' | 'gemini'): string;
  inDesktop(): boolean;
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  photographForDescription(description: string, topic: string): Promise<TermPhoto | null>;
}

const NO_LOCAL_TOOL = 'no local image tool';
/** Nothing could even be asked: no cloud in this build, no key, and ComfyUI not answering. */
export const NO_PICTURE_SERVICE =
  'Nothing here can make pictures: start ComfyUI on port 8188, or add an OpenAI or Gemini key in Settings → Primary Model.';
const NO_PICTURE = 'The image model returned no picture.';
const SAFETY = "That picture was declined by the picture service's safety rules.";

// ---- sentences ----

const SERVICE_NAMES: Record<string, string> = {
  tessellon: 'Tessellon Cloud',
  openai: 'your OpenAI key',
  gemini: 'your Gemini key',
};

const ERROR_RULES: ReadonlyArray<readonly [RegExp, (service: string) => string]> = [
  [/safety|declined|policy|moderation/i, () => SAFETY],
  [
    /quota|rate.?limit|too many requests|resource.?exhausted|429/i,
    (s) => `The picture service behind ${s} is over its limit right now — try again in a minute.`,
  ],
  [/sign in|expired/i, () => 'Sign in to Tessellon Cloud to make pictures.'],
  [
    /api key|invalid key|unauthori[sz]ed|401|403/i,
    (s) => `The picture service didn't accept ${s} — check it in Settings → Primary Model.`,
  ],
  [/network|fetch|timeout|timed out|ECONN|502|503|504/i, (s) => `Couldn't reach the picture service behind ${s} — try again in a minute.`],
];

export function plainPictureError(message: string, provider: string): string {
  const text = message.replace(/\s+/g, ' ').trim();
  const service = SERVICE_NAMES[provider] ?? provider;
  for (const [pattern, sentence] of ERROR_RULES) if (pattern.test(text)) return sentence(service);
  const first = text.split(/(?<=[.!?])\s/)[0] ?? '';
  const bare = first.replace(/https?:\/\/\S*/g, '').replace(/\s+/g, ' ').trim();
  return bare.length >= 1 && bare.length <= 160 ? bare : `Couldn't make the picture with ${service} right now.`;
}

export function refinePicturePrompt(description: string, note: string): string {
  const change = note.trim()
    ? `Change for this version: ${note.trim()}. Keep everything else as described.`
    : 'A fresh attempt at the same scene.';
  return `${description.trim()}\n\n${change}\nNo text, captions, labels or watermarks anywhere in the image.`;
}

// ---- picture bytes ----


/** A WebP copy of the picture when that is shorter, else the picture as given. */
export async function recompress(dataUrl: string): Promise<string> {
  if (typeof document === 'undefined') return dataUrl;
  try {
    const image = await load_image(dataUrl);
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    if (!context) return dataUrl;
    context.drawImage(image, 0, 0);
    const webp = canvas.toDataURL('image/webp', 0.82);
    return webp.startsWith('data:image/webp') && webp.length < dataUrl.length ? webp : dataUrl;
  } catch {
    return dataUrl;
  }
}

const PICTURE_TYPES = new Set(['image/png', 'image/jpeg', 'image/webp', 'image/gif']);

/** The picture type the first bytes of base64 data show, or null for bytes that are no picture. */
export function sniffPictureType(base64: string): string | null {
  let head: string;
  try {
    head = atob(base64.slice(0, 24).replace(/[^A-Za-z0-9+/]/g, '').replace(/^((?:.{4})*).*$/, '$1'));
  } catch {
    return null;
  }
  const bytes = [...head].map((c) => c.charCodeAt(0));
  const starts = (...sig: number[]) => sig.every((b, i) => bytes[i] === b);
  if (starts(0x89, 0x50, 0x4e, 0x47)) return 'image/png';
  if (starts(0xff, 0xd8, 0xff)) return 'image/jpeg';
  if (starts(0x47, 0x49, 0x46, 0x38)) return 'image/gif';
  if (starts(0x52, 0x49, 0x46, 0x46) && head.slice(8, 12) === 'WEBP') return 'image/webp';
  return null;
}

async function read_json(response: Response): Promise<Record<string, unknown>> {
  try {
    const body = (await response.json()) as unknown;
    return typeof body === 'object' && body !== null ? (body as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const error_message = (body: Record<string, unknown>): string => {
  const error = body.error;
  const message = typeof error === 'object' && error !== null ? (error as Record<string, unknown>).message : undefined;
  return typeof message === 'string' ? message : '';
};

const first_b64 = (body: Record<string, unknown>): string => {
  const first = Array.isArray(body.data) ? (body.data[0] as Record<string, unknown> | undefined) : undefined;
  return typeof first?.b64_json === 'string' ? first.b64_json : '';
};

export function create_picture_dispatch(deps: PictureDeps) {
  // Requests that carry a key or a token follow no redirect, so the secret goes nowhere else.
  const post = (url: string, headers: Record<string, string>, body: unknown) =>
    deps.fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body), redirect: 'error' });

  async function cloudPicture(description: string, size: PictureSize): Promise<PictureResult> {
    const session = await deps.cloudSession();
    if (!session) throw new Error('Sign in to use Tessellon Cloud.');
    const response = await post(
      `${session.address}/functions/v1/ai-proxy/v1/images/generations`,
      { apikey: session.clientKey, Authorization: `Bearer ${session.accessToken}` },
      { prompt: description, size: pictureSizes[size] },
    );
    const body = await read_json(response);
    if (!response.ok) throw new Error(error_message(body) || "Tessellon Cloud couldn't make that picture.");
    const b64 = first_b64(body);
    if (!b64) throw new Error('Tessellon Cloud returned no picture.');
    return { dataUrl: `data:image/webp;base64,${b64}`, provider: 'tessellon' };
  }

  async function openaiPicture(description: string, size: PictureSize, key: string): Promise<PictureResult> {
    const response = await post(
      `${deps.address('openai')}/v1/images/generations`,
      { Authorization: `Bearer ${key}` },
      { model: 'gpt-image-1', prompt: description, n: 1, size: pictureSizes[size], quality: 'medium', output_format: 'webp', output_compression: 80 },
    );
    const body = await read_json(response);
    if (!response.ok) throw new Error(error_message(body) || `Image request failed (${response.status}).`);
    const b64 = first_b64(body);
    if (!b64) throw new Error(NO_PICTURE);
    return { dataUrl: `data:image/webp;base64,${b64}`, provider: 'openai' };
  }

  async function geminiPicture(description: string, key: string): Promise<PictureResult> {
    // The key goes in a header, as the model list and embeddings send it: never in a URL.
    const response = await post(
      `${deps.address('gemini')}/v1beta/models/gemini-2.5-flash-image:generateContent`,
      { 'x-goog-api-key': key },
      { contents: [{ parts: [{ text: description }] }], generationConfig: { responseModalities: ['IMAGE'] } },
    );
    const body = await read_json(response);
    if (!response.ok) throw new Error(error_message(body) || `Image request failed (${response.status}).`);
    const candidate = Array.isArray(body.candidates) ? (body.candidates[0] as Record<string, unknown> | undefined) : undefined;
    const content = candidate?.content as { parts?: unknown } | undefined;
    const parts = Array.isArray(content?.parts) ? (content.parts as Record<string, unknown>[]) : [];
    const inline = parts.map((p) => p?.inlineData as Record<string, unknown> | undefined).find((d) => typeof d?.data === 'string');
    if (!inline) throw new Error(NO_PICTURE);
    const data = inline.data as string;
    // The given type is trusted only when it names a picture type; else the bytes tell.
    const given = typeof inline.mimeType === 'string' ? inline.mimeType.toLowerCase() : '';
    const type = PICTURE_TYPES.has(given) ? given : sniffPictureType(data);
    if (!type) throw new Error(NO_PICTURE);
    return { dataUrl: await recompress(`data:${type};base64,${data}`), provider: 'gemini' };
  }

  const comfy_done = new Map<string, ComfyImage | 'error'>();
  const comfy_running = new Map<string, Promise<ComfyImage | null>>();

  async function comfyPicture(description: string): Promise<ComfyImage | null> {
    const key = description.trim().toLowerCase();
    if (!key) return null;
    const done = comfy_done.get(key);
    if (done) return done === 'error' ? null : done;
    const running = comfy_running.get(key);
    if (running) return running;
    if (!deps.inDesktop()) return null;
    const request = deps
      .invoke<ComfyImage>('generate_comfy_image', { prompt: description })
      .then(
        (image) => {
          comfy_done.set(key, image);
          return image;
        },
        () => {
          // The command's own words are dropped: ComfyUI failures never speak for themselves.
          comfy_done.set(key, 'error');
          return null;
        },
      )
      .finally(() => comfy_running.delete(key));
    comfy_running.set(key, request);
    return request;
  }

  function canMakePictures(): boolean {
    const s = deps.currentSettings();
    return !(s.mode === 'local' && s.offlineOnly);
  }

  async function generatePicture(description_in: string, size: PictureSize = 'square'): Promise<PictureOutcome> {
    const description = description_in.trim();
    if (!description) return { ok: false, message: 'Describe the picture you want.' };
    let settings: PictureSettings;
    try {
      settings = await deps.settings();
    } catch {
      settings = { mode: 'auto', offlineOnly: false, openaiKey: '', geminiKey: '' };
    }
    if (settings.mode === 'local' && settings.offlineOnly) {
      return { ok: false, message: "Pictures aren't generated while Local + Offline is on." };
    }
    const openai = settings.openaiKey.trim();
    const gemini = settings.geminiKey.trim();
    // A build without the cloud's client key cannot sign in, so the cloud is no candidate there.
    const candidates: Array<[PictureServiceId, () => Promise<PictureResult>]> = [];
    if (deps.cloudAvailable()) candidates.push(['tessellon', () => cloudPicture(description, size)]);
    if (openai) candidates.push(['openai', () => openaiPicture(description, size, openai)]);
    if (gemini) candidates.push(['gemini', () => geminiPicture(description, gemini)]);
    candidates.push([
      'comfy',
      async () => {
        const image = await comfyPicture(description);
        if (!image || typeof image.dataUrl !== 'string') throw new Error(NO_LOCAL_TOOL);
        return { dataUrl: image.dataUrl, provider: 'comfy' };
      },
    ]);
    let remembered = '';
    for (const [provider, attempt] of candidates) {
      try {
        return { ok: true, picture: await attempt() };
      } catch (failure) {
        const message = failure instanceof Error ? failure.message : String(failure);
        const sentence = plainPictureError(message, provider);
        if (sentence.includes('safety')) return { ok: false, message: sentence };
        if (!remembered && message !== NO_LOCAL_TOOL) remembered = sentence;
      }
    }
    if (remembered) return { ok: false, message: remembered };
    return { ok: false, message: candidates.length === 1 ? NO_PICTURE_SERVICE : "Couldn't make that picture right now." };
  }

  const as_lesson_picture = (dataUrl: string, provider: string): LessonPicture => ({
    url: dataUrl,
    source: 'comfy',
    title: pictureProviderLabels[provider || 'comfy'] ?? provider,
    generator: provider,
  });

  const resolving = new Map<string, Promise<LessonPicture | null>>();

  async function resolve_picture(description: string, context: string, allow_photo: boolean, key: string): Promise<LessonPicture | null> {
    const made = await generatePicture(description);
    if (made.ok) {
      await put_cached_picture(key, made.picture.dataUrl, made.picture.provider);
      return as_lesson_picture(made.picture.dataUrl, made.picture.provider);
    }
    if (!allow_photo) return null;
    const photo = await deps.photographForDescription(description, context).catch(() => null);
    if (!photo) return null;
    const { url, title, extract, sourceUrl, provider, creator, license } = photo;
    return { url, source: 'web', title, extract, sourceUrl, provider, creator, license };
  }

  async function pictureForPrompt(description: string, context = '', allow_photo = true): Promise<LessonPicture | null> {
    const key = picture_cache_key(description);
    const cached = await get_cached_picture(key);
    if (cached) return as_lesson_picture(cached.dataUrl, cached.provider);
    const running = resolving.get(key);
    if (running) return running;
    const lookup = resolve_picture(description, context, allow_photo, key).finally(() => resolving.delete(key));
    resolving.set(key, lookup);
    return lookup;
  }

  return { generatePicture, canMakePictures, comfyPicture, cloudPicture, openaiPicture, geminiPicture, pictureForPrompt };
}

export type PictureDispatch = ReturnType<typeof create_picture_dispatch>;
