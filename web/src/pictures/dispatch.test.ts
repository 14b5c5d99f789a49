// @vitest-environment node
// (Outside a browser document, recompress hands pictures back as they are.)
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import 'fake-indexeddb/auto';
import type { PictureDeps, PictureSettings } from './dispatch';

const PNG_B64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const JPEG_B64 = '/9j/4AAQSkZJRgABAQ==';

async function fresh() {
  vi.resetModules();
  return import('./dispatch');
}

interface Call {
  url: string;
  init: RequestInit;
}

function setup(options: { settings?: Partial<PictureSettings>; routes?: Record<string, () => Response>; signedIn?: boolean; cloud?: boolean; comfy?: 'ok' | 'fail' | 'outside' } = {}) {
  const calls: Call[] = [];
  const invoked: string[] = [];
  const settings: PictureSettings = { mode: 'auto', offlineOnly: false, openaiKey: '', geminiKey: '', ...options.settings };
  const deps: PictureDeps = {
    settings: async () => settings,
    currentSettings: () => settings,
    cloudSession: async () => (options.signedIn ? { address: 'https://cloud.test', clientKey: 'anon', accessToken: 'tok' } : null),
    cloudAvailable: () => options.cloud ?? true,
    address: (s) => (s === 'openai' ? 'https://openai.test' : 'https://gemini.test'),
    fetch: async (url, init) => {
      calls.push({ url, init: init ?? {} });
      const route = Object.keys(options.routes ?? {}).find((r) => url.startsWith(r));
      if (!route) throw new TypeError('Failed to fetch');
      return options.routes![route]();
    },
    inDesktop: () => options.comfy !== 'outside',
    invoke: async <T,>(cmd: string, args: Record<string, unknown>) => {
      invoked.push(`${cmd}:${String(args.prompt)}`);
      if (options.comfy === 'ok') return { dataUrl: 'data:image/png;base64,COMFY' } as T;
      throw 'ComfyUI is not running on port 8188.';
    },
    photographForDescription: async () => null,
  };
  return { deps, calls, invoked };
}

const json = (status: number, body: unknown) => () => new Response(JSON.stringify(body), { status });

describe('plainPictureError', () => {
  it.each([
    ['Your request was rejected by the safety system.', 'openai', "That picture was declined by the picture service's safety rules."],
    ['Rate-limit reached for requests', 'openai', 'The picture service behind your OpenAI key is over its limit right now — try again in a minute.'],
    ['error 14290 happened', 'gemini', 'The picture service behind your Gemini key is over its limit right now — try again in a minute.'],
    ['RESOURCE_EXHAUSTED', 'gemini', 'The picture service behind your Gemini key is over its limit right now — try again in a minute.'],
    ['Sign in to use Tessellon Cloud.', 'tessellon', 'Sign in to Tessellon Cloud to make pictures.'],
    ['Incorrect API key provided', 'openai', "The picture service didn't accept your OpenAI key — check it in Settings → Primary Model."],
    ['Failed to fetch', 'tessellon', "Couldn't reach the picture service behind Tessellon Cloud — try again in a minute."],
    ['The size is odd, see https://docs.test/x for more.  Second sentence here.', 'openai', 'The size is odd, see for more.'],
    [`${'Very long words '.repeat(12)}end. Next.`, 'comfy', "Couldn't make the picture with comfy right now."],
  ])('%s', async (message, provider, sentence) => {
    const { plainPictureError } = await fresh();
    expect(plainPictureError(message, provider)).toBe(sentence);
  });

  it('words a redraw with a note, and without one', async () => {
    const { refinePicturePrompt } = await fresh();
    expect(refinePicturePrompt(' A lighthouse ', ' at dusk ')).toBe(
      'A lighthouse\n\nChange for this version: at dusk. Keep everything else as described.\nNo text, captions, labels or watermarks anywhere in the image.',
    );
    expect(refinePicturePrompt('A lighthouse', '  ')).toBe(
      'A lighthouse\n\nA fresh attempt at the same scene.\nNo text, captions, labels or watermarks anywhere in the image.',
    );
  });
});

describe('generatePicture', () => {
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
  });

  it('asks for nothing for an empty description or while Local + Offline is on', async () => {
    const { create_picture_dispatch } = await fresh();
    const a = setup();
    expect(await create_picture_dispatch(a.deps).generatePicture('   ')).toEqual({ ok: false, message: 'Describe the picture you want.' });
    const b = setup({ settings: { mode: 'local', offlineOnly: true } });
    const pictures = create_picture_dispatch(b.deps);
    expect(await pictures.generatePicture('a fox')).toEqual({ ok: false, message: "Pictures aren't generated while Local + Offline is on." });
    expect(pictures.canMakePictures()).toBe(false);
    expect([...a.calls, ...b.calls, ...a.invoked, ...b.invoked]).toEqual([]);
  });

  it('reports the signed-out cloud first when nothing else can make it', async () => {
    const { create_picture_dispatch } = await fresh();
    const { deps, invoked } = setup();
    expect(await create_picture_dispatch(deps).generatePicture('a fox')).toEqual({ ok: false, message: 'Sign in to Tessellon Cloud to make pictures.' });
    expect(invoked).toEqual(['generate_comfy_image:a fox']);
  });

  it('without the cloud in this build, asks only what can answer and names what is missing', async () => {
    const { create_picture_dispatch, NO_PICTURE_SERVICE } = await fresh();
    const none = setup({ cloud: false, signedIn: true });
    expect(await create_picture_dispatch(none.deps).generatePicture('a fox')).toEqual({ ok: false, message: NO_PICTURE_SERVICE });
    expect(none.calls).toEqual([]);
    expect(none.invoked).toEqual(['generate_comfy_image:a fox']);
    // A key's own failure is what the learner hears, not the list of what is missing.
    const keyed = setup({ cloud: false, settings: { openaiKey: 'sk-x' }, routes: { 'https://openai.test': json(401, { error: { message: 'Incorrect API key provided' } }) } });
    expect(await create_picture_dispatch(keyed.deps).generatePicture('a fox')).toEqual({
      ok: false,
      message: "The picture service didn't accept your OpenAI key — check it in Settings → Primary Model.",
    });
    expect(keyed.calls.map((c) => c.url)).toEqual(['https://openai.test/v1/images/generations']);
    const comfy = setup({ cloud: false, comfy: 'ok' });
    expect((await create_picture_dispatch(comfy.deps).generatePicture('a fox')).ok).toBe(true);
  });

  it('sends the cloud proxy its token and reads its picture, and its error shape', async () => {
    const { create_picture_dispatch } = await fresh();
    const ok = setup({ signedIn: true, routes: { 'https://cloud.test/functions/v1/ai-proxy/v1/images/generations': json(200, { data: [{ b64_json: 'AAAA' }] }) } });
    expect(await create_picture_dispatch(ok.deps).generatePicture('a fox', 'landscape')).toEqual({ ok: true, picture: { dataUrl: 'data:image/webp;base64,AAAA', provider: 'tessellon' } });
    const sent = ok.calls[0];
    expect(sent.init.headers).toMatchObject({ apikey: 'anon', Authorization: 'Bearer tok' });
    expect(JSON.parse(String(sent.init.body))).toEqual({ prompt: 'a fox', size: '1536x1024' });
    expect(sent.init.redirect).toBe('error');
    const failing = setup({ signedIn: true, routes: { 'https://cloud.test': json(402, { error: { message: 'Monthly quota used up.' } }) } });
    expect((await create_picture_dispatch(failing.deps).generatePicture('a fox')).ok).toBe(false);
  });

  it('goes on to OpenAI with the key, and stops at a safety refusal before Gemini and ComfyUI', async () => {
    const { create_picture_dispatch } = await fresh();
    const refused = setup({
      settings: { openaiKey: ' sk-1 ', geminiKey: 'g-1' },
      routes: { 'https://openai.test/v1/images/generations': json(400, { error: { message: 'Your request was rejected as a result of our safety system.', type: 'image_generation_user_error' } }) },
    });
    expect(await create_picture_dispatch(refused.deps).generatePicture('a fox')).toEqual({
      ok: false,
      message: "That picture was declined by the picture service's safety rules.",
    });
    expect(refused.calls.map((c) => new URL(c.url).host)).toEqual(['openai.test']);
    expect(refused.calls[0].init.headers).toMatchObject({ Authorization: 'Bearer sk-1' });
    expect(refused.invoked).toEqual([]);

    const made = setup({ settings: { openaiKey: 'sk-1' }, routes: { 'https://openai.test': json(200, { data: [{ b64_json: 'UklG' }] }) } });
    expect(await create_picture_dispatch(made.deps).generatePicture('a fox')).toEqual({ ok: true, picture: { dataUrl: 'data:image/webp;base64,UklG', provider: 'openai' } });
    expect(JSON.parse(String(made.calls[0].init.body))).toEqual({
      model: 'gpt-image-1',
      prompt: 'a fox',
      n: 1,
      size: '1024x1024',
      quality: 'medium',
      output_format: 'webp',
      output_compression: 80,
    });
  });

  it.each([
    ['a given png type', { mimeType: 'image/png', data: PNG_B64 }, `data:image/png;base64,${PNG_B64}`],
    ['no type: the bytes tell', { data: JPEG_B64 }, `data:image/jpeg;base64,${JPEG_B64}`],
    ['a type that is no picture type: the bytes tell', { mimeType: 'text/html', data: PNG_B64 }, `data:image/png;base64,${PNG_B64}`],
    ['bytes that are no picture', { mimeType: 'application/octet-stream', data: btoa('<html>') }, null],
  ])('reads Gemini’s picture with %s', async (_name, inlineData, dataUrl) => {
    const { create_picture_dispatch } = await fresh();
    const { deps, calls } = setup({
      settings: { geminiKey: 'g-key' },
      routes: { 'https://gemini.test/v1beta/models/gemini-2.5-flash-image:generateContent': json(200, { candidates: [{ content: { parts: [{ text: 'Here' }, { inlineData }] } }] }) },
    });
    const outcome = await create_picture_dispatch(deps).generatePicture('a fox');
    const gemini = calls.find((c) => c.url.includes('gemini.test'))!;
    expect(gemini.url).not.toContain('g-key');
    expect(gemini.init.headers).toMatchObject({ 'x-goog-api-key': 'g-key' });
    if (dataUrl) expect(outcome).toEqual({ ok: true, picture: { dataUrl, provider: 'gemini' } });
    else expect(outcome).toEqual({ ok: false, message: 'Sign in to Tessellon Cloud to make pictures.' });
  });

  it('asks ComfyUI once per description for the page’s life, failure included', async () => {
    const { create_picture_dispatch } = await fresh();
    const { deps, invoked } = setup({ comfy: 'fail' });
    const pictures = create_picture_dispatch(deps);
    await Promise.all([pictures.comfyPicture('A Fox'), pictures.comfyPicture('a fox ')]);
    expect(await pictures.comfyPicture('a fox')).toBeNull();
    expect(invoked).toHaveLength(1);
  });
});

describe('pictureForPrompt', () => {
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
  });

  it('makes a picture once, keeps it in the cache, and labels it by its maker', async () => {
    const { create_picture_dispatch } = await fresh();
    const { deps, invoked } = setup({ comfy: 'ok' });
    const pictures = create_picture_dispatch(deps);
    const [a, b] = await Promise.all([pictures.pictureForPrompt('A lighthouse'), pictures.pictureForPrompt('a  lighthouse')]);
    expect(a).toEqual({ url: 'data:image/png;base64,COMFY', source: 'comfy', title: 'Made locally (ComfyUI)', generator: 'comfy' });
    expect(b).toEqual(a);
    expect(invoked).toHaveLength(1);
    const { get_cached_picture } = await import('../export/picture_cache');
    expect((await get_cached_picture('gen:a lighthouse'))?.provider).toBe('comfy');
  });

  it('falls back to a web photograph only when allowed', async () => {
    const { create_picture_dispatch } = await fresh();
    const { deps } = setup();
    deps.photographForDescription = async (d) => ({ term: d, url: 'https://img/l.jpg', title: 'Lighthouse', extract: 'x', sourceUrl: 'https://wp/l', provider: 'wikipedia' });
    const pictures = create_picture_dispatch(deps);
    expect(await pictures.pictureForPrompt('Lighthouse', 'coasts', false)).toBeNull();
    expect(await pictures.pictureForPrompt('Lighthouse', 'coasts')).toMatchObject({ url: 'https://img/l.jpg', source: 'web', title: 'Lighthouse', sourceUrl: 'https://wp/l' });
  });
});
