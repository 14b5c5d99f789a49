import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, install_host, remove_host } from './fake_host';

type Module = typeof import('./voice');
let m: Module;

/** A fetch that answers from a table and records what was sent. */
function serve(answer: (url: string, init?: RequestInit) => Response | Promise<Response>) {
  const sent: Array<{ url: string; init?: RequestInit }> = [];
  vi.stubGlobal('fetch', (url: string, init?: RequestInit) => {
    sent.push({ url, init });
    return Promise.resolve(answer(url, init));
  });
  return sent;
}
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

function with_microphone(on: boolean) {
  vi.stubGlobal('MediaRecorder', on ? class { static isTypeSupported = (t: string) => t === 'audio/webm'; } : undefined);
  Object.defineProperty(navigator, 'mediaDevices', { value: on ? { getUserMedia: () => Promise.reject(new Error('x')), enumerateDevices: () => Promise.resolve([]) } : undefined, configurable: true });
}

beforeEach(async () => {
  vi.resetModules();
  m = await import('./voice');
});
afterEach(() => {
  vi.unstubAllGlobals();
  remove_host();
});

describe('cleaning and appending transcripts', () => {
  it.each([
    ['tags and noises go, other groups stay', '[BLANK_AUDIO] (music) so (the first) part', 'so (the first) part'],
    ['a noise word in any case', 'hello (Clears   Throat) there', 'hello there'],
    ['a group with other characters stays', 'see (music 2) here', 'see (music 2) here'],
    ['lower-case brackets stay', '[note] text', '[note] text'],
    ['white space runs become one blank', '  a\n\tb  ', 'a b'],
  ])('%s', (_name, raw, cleaned) => expect(m.clean_transcript(raw)).toBe(cleaned));

  it.each([
    ['after a full stop the text starts upper-case', 'Dear tutor.', 'hello world', 'Dear tutor. Hello world'],
    ['punctuation joins without a blank', 'ok', ', thanks', 'ok, thanks'],
    ['an empty box takes the text alone', '   ', 'hi there', 'hi there'],
    ['an empty text leaves the box as it was', 'keep  ', '   ', 'keep  '],
    ['trailing blanks of the box go', 'so  ', 'then', 'so then'],
  ])('%s', (_name, existing, added, result) => expect(m.append_dictation(existing, added)).toBe(result));
});

describe('the speech server', () => {
  it.each<[string, number | 'down', string]>([
    ['an ok answer', 200, 'ready'],
    ['404 at its root still counts', 404, 'ready'],
    ['a server error', 500, 'absent'],
    ['nothing listening', 'down', 'absent'],
  ])('%s gives %s', async (_name, status, expected) => {
    serve(() => (status === 'down' ? Promise.reject(new TypeError('Failed to fetch')) : new Response('', { status })) as Response);
    expect(await m.check_speech_server()).toBe(expected);
  });

  it('keeps its answer for 5 s unless forced', async () => {
    const sent = serve(() => new Response('', { status: 200 }));
    await m.check_speech_server();
    await m.check_speech_server();
    expect(sent).toHaveLength(1);
    await m.check_speech_server(undefined, true);
    expect(sent).toHaveLength(2);
    expect(sent[0].url).toBe('http://127.0.0.1:8910/');
  });

  it('sends the form in order with the model id, and reads the text', async () => {
    const sent = serve(() => json(200, { text: ' [BLANK_AUDIO] hello ' }));
    expect(await m.transcribe_locally(new Blob(['x'], { type: 'audio/webm' }), 'medium.en')).toBe('hello');
    const form = sent[0].init?.body as FormData;
    expect(sent[0].url).toBe('http://127.0.0.1:8910/inference');
    expect([...form.keys()]).toEqual(['file', 'temperature', 'response_format', 'model']);
    expect((form.get('file') as File).name).toBe('speech.webm');
    expect(form.get('model')).toBe('medium.en');
  });

  it.each<[string, Response, string]>([
    ['an error status', new Response('', { status: 503 }), 'The speech server answered 503. Check it is running with a model loaded.'],
    // the server's refusal of audio it cannot read comes as an ok answer with only an error
    ['an ok answer holding only an error', json(200, { error: 'failed to read audio data' }), 'failed to read audio data'],
  ])('%s fails with its text', async (_name, response, message) => {
    serve(() => response);
    await expect(m.transcribe_locally(new Blob(['x']), 'small.en')).rejects.toThrow(message);
  });
});

describe('naming a recording by its type', () => {
  it.each<[string, string]>([
    ['audio/ogg;codecs=opus', 'speech.ogg'],
    // what WebKitGTK records
    ['audio/mp4', 'speech.m4a'],
    ['audio/webm;codecs=opus', 'speech.webm'],
  ])('sends a %s recording to the speech server as %s', async (type, name) => {
    const sent = serve(() => json(200, { text: 'hi' }));
    await m.transcribe_locally(new Blob(['x'], { type }), 'small.en');
    expect(((sent[0].init?.body as FormData).get('file') as File).name).toBe(name);
  });
});

describe('the cloud routes', () => {
  it.each<[string, string, string]>([
    ['audio/ogg;codecs=opus', 'speech.ogg', 'ogg'],
    ['audio/mp4', 'speech.m4a', 'mp4'],
    ['audio/webm', 'speech.webm', 'webm'],
  ])('names a %s recording %s', async (type, name) => {
    const sent = serve(() => json(200, { text: 'hi' }));
    await m.transcribe_in_cloud('https://x/t', {}, new Blob(['x'], { type }), 'fast');
    expect(((sent[0].init?.body as FormData).get('file') as File).name).toBe(name);
  });

  it.each<[string, Response, string]>([
    ['the service message', json(401, { error: { message: 'Invalid key' } }), 'Invalid key'],
    ['a body that is not JSON', new Response('<html>', { status: 502 }), 'Transcription failed (502).'],
  ])('a refusal gives %s', async (_name, response, message) => {
    serve(() => response);
    await expect(m.transcribe_in_cloud('https://x/t', {}, new Blob(['x']), 'fast')).rejects.toThrow(message);
  });

  it('refuses the cloud route without a session, and sends nothing', async () => {
    const sent = serve(() => json(200, { text: 'hi' }));
    await expect(m.transcribe('tessellon', new Blob(['x']), 'medium.en')).rejects.toThrow('Sign in to use Tessellon Cloud dictation.');
    expect(sent).toEqual([]);
  });

  it("sends OpenAI's model, not the button's", async () => {
    install_host({ providerSettings: { mode: 'cloud' } });
    const provider = await import('./provider_settings');
    await provider.load_page_provider_settings();
    const sent = serve(() => json(200, { text: 'hi' }));
    await m.transcribe('openai', new Blob(['x']), 'medium.en');
    expect(sent[0].url).toBe('https://api.openai.com/v1/audio/transcriptions');
    expect((sent[0].init?.body as FormData).get('model')).toBe('gpt-4o-mini-transcribe');
  });
});

describe('choosing a route', () => {
  it.each<[string, boolean, number | 'down', Record<string, unknown>, Record<string, string>, string]>([
    ['no microphone access', false, 200, {}, {}, 'none'],
    ['a speech server', true, 404, {}, {}, 'local'],
    ['no server, an OpenAI key', true, 'down', { mode: 'cloud' }, { openai: 'sk-1' }, 'openai'],
    // offline only wins over a saved key
    ['offline only with a key', true, 'down', { mode: 'local', offlineOnly: true }, { openai: 'sk-1' }, 'none'],
    ['nothing at all', true, 'down', {}, {}, 'none'],
  ])('%s gives %s', async (_name, microphone, server, settings, keys, route) => {
    with_microphone(microphone);
    const host = install_host({ providerSettings: settings });
    Object.assign(host.keychain, keys);
    serve(() => (server === 'down' ? Promise.reject(new TypeError('Failed to fetch')) : new Response('', { status: server })) as Response);
    expect(await m.choose_dictation_route()).toBe(route);
  });
});

describe('dictation order', () => {
  it('appends chunk 1 first even when its answer comes last, and a failure does not stop later chunks', async () => {
    const order = new m.DictationOrder();
    const one = deferred<string>();
    const two = deferred<string>();
    const three = deferred<string>();
    let box = '';
    const failures: unknown[] = [];
    const apply = (t: string) => (box = m.append_dictation(box, t));
    order.add(one.promise, apply, (e) => failures.push(e));
    order.add(two.promise, apply, (e) => failures.push(e));
    const last = order.add(three.promise, apply, (e) => failures.push(e));
    three.resolve('three');
    two.reject(new Error('The speech server answered 500. Check it is running with a model loaded.'));
    await Promise.resolve();
    expect(box).toBe('');
    one.resolve('one');
    await last;
    expect(box).toBe('one three');
    expect(failures).toHaveLength(1);
  });
});
