import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, install_host, remove_host, type FakeHost } from '../generation/fake_host';

type Module = typeof import('./reading_prefs');

/** A fresh store module, as a window of the given mode loads it. */
async function fresh(mode = ''): Promise<Module> {
  window.history.replaceState(null, '', mode ? `/?mode=${mode}` : '/');
  vi.resetModules();
  return import('./reading_prefs');
}

beforeEach(() => window.localStorage.clear());
afterEach(() => {
  remove_host();
  window.history.replaceState(null, '', '/');
});

const DEFAULTS = {
  face: 'sans',
  scale: 1,
  measure: 90,
  lineHeight: 1.65,
  zoom: 1,
  focusMode: false,
  accent: '',
  continueOnLaunch: true,
  bindings: {},
  whisperModel: 'small.en',
  microphoneId: '',
};

describe('normalise_reading_prefs', () => {
  it.each<[string, unknown, Partial<typeof DEFAULTS>]>([
    ['nothing', undefined, {}],
    ['not a record', [1, 2], {}],
    ['a scale above the range is clamped', { scale: 3 }, { scale: 1.5 }],
    ['a measure is clamped and rounded', { measure: 87.4 }, { measure: 87 }],
    ['a measure below the range', { measure: 10 }, { measure: 55 }],
    ['a zoom stored as text', { zoom: '1.2' }, {}],
    ['an infinite line height', { lineHeight: Infinity }, {}],
    ['an unknown face', { face: 'mono' }, {}],
    ['focus mode only as true', { focusMode: 'true' }, {}],
    ['continue only refused as false', { continueOnLaunch: 0 }, {}],
    ['continue refused', { continueOnLaunch: false }, { continueOnLaunch: false }],
    ['an accent in capitals with a space', { accent: ' #AABBCC ' }, { accent: '#aabbcc' }],
    ['a three-digit accent', { accent: '#abc' }, {}],
    ['a named accent', { accent: 'red' }, {}],
    ['an unknown speech model', { whisperModel: 'large' }, {}],
    ['a microphone', { microphoneId: 'mic-2' }, { microphoneId: 'mic-2' }],
    [
      'bindings: a chord in normal form, a cleared one, a bare key dropped',
      { bindings: { 'tab.new': 'control+t', 'palette.open': '', 'tab.close': 'T', 'x.y': 'alt+r', 'tab.next': 4 } },
      { bindings: { 'tab.new': 'Ctrl+T', 'palette.open': '', 'x.y': 'Alt+R' } },
    ],
  ])('%s', async (_name, raw, changed) => {
    const m = await fresh();
    const prefs = m.normalise_reading_prefs(raw);
    expect(prefs).toEqual({ ...DEFAULTS, ...changed });
    expect(Object.keys(prefs)).toEqual(Object.keys(DEFAULTS));
  });

  it('the accent rule on its own', async () => {
    const m = await fresh();
    expect([m.normalise_accent('#5B5FE3'), m.normalise_accent(7), m.normalise_accent('#12345g')]).toEqual(['#5b5fe3', '', '']);
  });

  it('the root properties', async () => {
    const m = await fresh();
    expect(m.reading_css_properties(m.normalise_reading_prefs({ face: 'serif', measure: 90, zoom: 1.1 }))).toEqual({
      '--reading-face': 'Georgia, "Iowan Old Style", "Palatino Linotype", serif',
      '--reading-scale': '1',
      '--reading-measure': '90ch',
      '--reading-line-height': '1.65',
      '--app-zoom': '1.1',
    });
  });
});

describe('steps', () => {
  it('ten zoom-ins from 0.7 land exactly on 1.6, and one more stays there', async () => {
    const m = await fresh();
    let zoom = 0.7;
    const seen: number[] = [];
    for (let i = 0; i < 11; i += 1) seen.push((zoom = m.zoom_step(zoom, 0.1)));
    expect(seen).toEqual([0.8, 0.9, 1, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.6, 1.6]);
  });

  it('four narrower steps from 70 reach 55 and stop there', async () => {
    const m = await fresh();
    let measure = 70;
    const seen: number[] = [];
    for (let i = 0; i < 4; i += 1) seen.push((measure = m.measure_step(measure, -5)));
    expect(seen).toEqual([65, 60, 55, 55]);
  });

  it.each([
    ['sans', 'dyslexic'],
    ['serif', 'dyslexic'],
    ['dyslexic', 'sans'],
  ])('the dyslexic toggle from %s goes to %s', async (face, next) => {
    const m = await fresh();
    expect(m.dyslexic_toggle(face)).toBe(next);
  });
});

describe('the store', () => {
  let host: FakeHost;

  it('a study window reads the main record and saves under its own key only', async () => {
    host = install_host({ readingPrefs: { zoom: 1.3, accent: '#112233' } });
    const m = await fresh('study');
    expect((await m.load_reading_prefs()).zoom).toBe(1.3);
    await m.set_reading_pref('zoom', 0.9);
    expect(host.file.readingPrefs).toEqual({ zoom: 1.3, accent: '#112233' });
    expect(host.file['readingPrefs::study']).toMatchObject({ zoom: 0.9, accent: '#112233' });
    expect(JSON.parse(window.localStorage.getItem('quillmoor-reading::study')!)).toMatchObject({ zoom: 0.9 });
    expect(window.localStorage.getItem('quillmoor-reading')).toBeNull();
  });

  it('a study window with a record of its own does not read the main one', async () => {
    host = install_host({ readingPrefs: { zoom: 1.3 }, 'readingPrefs::study': { zoom: 0.8 } });
    const m = await fresh('study');
    expect((await m.load_reading_prefs()).zoom).toBe(0.8);
  });

  it('a save during a running load stands when the load ends', async () => {
    host = install_host({ readingPrefs: { zoom: 1.4 } });
    const gate = deferred<void>();
    host.gate = (cmd) => (cmd === 'plugin:store|get' ? gate.promise : undefined);
    const m = await fresh();
    const heard: number[] = [];
    m.on_reading_prefs_change((p) => heard.push(p.zoom));
    const loading = m.load_reading_prefs();
    const saving = m.save_reading_prefs({ ...m.current_reading_prefs(), zoom: 0.8 });
    gate.resolve();
    await Promise.all([loading, saving]);
    expect(m.current_reading_prefs().zoom).toBe(0.8);
    expect(heard).toEqual([0.8]);
    expect(host.file.readingPrefs).toMatchObject({ zoom: 0.8 });
  });

  it('two quick changes of different fields both survive', async () => {
    host = install_host({ readingPrefs: { measure: 100 } });
    const m = await fresh();
    await Promise.all([m.set_reading_pref('zoom', 1.2), m.set_reading_pref('focusMode', true)]);
    expect(m.current_reading_prefs()).toMatchObject({ zoom: 1.2, focusMode: true, measure: 100 });
    expect(host.file.readingPrefs).toMatchObject({ zoom: 1.2, focusMode: true, measure: 100 });
  });

  it('after a failed read, a change stays in memory and the mirror and the stored record is never written', async () => {
    const stored = { readingPrefs: { zoom: 1.3, bindings: { 'tab.new': 'Ctrl+Y' }, accent: '#112233' } };
    host = install_host(stored);
    host.fail.add('plugin:store|get');
    const m = await fresh();
    await m.load_reading_prefs();
    await m.set_reading_pref('zoom', 1.1);
    expect(m.current_reading_prefs().zoom).toBe(1.1);
    expect(JSON.parse(window.localStorage.getItem('quillmoor-reading')!)).toMatchObject({ zoom: 1.1 });
    expect(host.sent('plugin:store|set')).toEqual([]);
    expect(host.sent('plugin:store|save')).toEqual([]);
    expect(host.file).toEqual(stored);
  });

  it('outside the shell the mirror is the record', async () => {
    window.localStorage.setItem('quillmoor-reading', JSON.stringify({ face: 'serif' }));
    const m = await fresh();
    expect((await m.load_reading_prefs()).face).toBe('serif');
    await m.set_reading_pref('face', 'dyslexic');
    expect(JSON.parse(window.localStorage.getItem('quillmoor-reading')!).face).toBe('dyslexic');
  });

  it.each<[string, string | null, boolean]>([
    ['no mirror', null, true],
    ['a mirror saying false', '{"continueOnLaunch":false}', false],
    ['a mirror that is not JSON', '{"continueOn', true],
    ['a mirror with another value', '{"continueOnLaunch":"no"}', true],
  ])('continue_on_launch before a load: %s', async (_name, mirror, expected) => {
    if (mirror !== null) window.localStorage.setItem('quillmoor-reading', mirror);
    const m = await fresh();
    expect(m.continue_on_launch()).toBe(expected);
  });

  it('continue_on_launch after a load gives the loaded value, not the mirror', async () => {
    window.localStorage.setItem('quillmoor-reading', '{"continueOnLaunch":true}');
    host = install_host({ readingPrefs: { continueOnLaunch: false } });
    const m = await fresh();
    await m.load_reading_prefs();
    expect(m.continue_on_launch()).toBe(false);
  });
});
