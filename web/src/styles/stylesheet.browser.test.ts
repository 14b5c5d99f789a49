// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { chromium, type Browser, type Page } from 'playwright-core';

// The sheet as the bundle has it: the entry's imports inlined in order.
const node_fs = 'node:fs';
const fs = (await import(/* @vite-ignore */ node_fs)) as { readFileSync(file: string, encoding: 'utf8'): string };
const HERE = decodeURIComponent(import.meta.url.replace(/^file:\/\//, '').replace(/[^/]*$/, ''));
const SHEET = fs
  .readFileSync(HERE + 'index.css', 'utf8')
  .replace(/@import '\.\/([^']+)';/g, (_, file: string) => fs.readFileSync(HERE + file, 'utf8'));

const PAGE = `<!doctype html><html><head><style>${SHEET}</style></head><body><div id="root">
<div class="app-shell">
  <div class="app-wallpaper"></div>
  <aside class="app-sidebar"><div class="sidebar-panel">Library</div></aside>
  <div class="chat-workspace">
    <div class="browser-tabs"><div class="browser-tab is-active">Tab</div></div>
    <div class="chat-frame has-visual-panel">
      <div class="chat-frame-main">
        <div class="lesson-scroll"><div class="chat-log">
          <div class="chat-user">A question</div>
          <div class="chat-assistant"><div class="lesson-body"><p>Lesson text</p></div></div>
        </div></div>
        <form class="app-form"><button type="button" class="app-btn-primary">Send</button><button type="button" class="app-btn p-8">Plain</button></form>
        <div class="gen-stats">12 tokens</div>
      </div>
      <aside class="visual-panel is-open"></aside>
      <aside class="sources-rail is-open"></aside>
    </div>
  </div>
</div>
<div class="corner-stack"><div class="devmode-indicator">Developer Mode</div></div>
<div class="loading-lines"><div class="loading-line"></div></div>
</div></body></html>`;

let browser: Browser;
let page: Page;

beforeAll(async () => {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
}, 30_000);

afterAll(async () => {
  await browser?.close();
});

beforeEach(async () => {
  await page.emulateMedia({ media: 'screen', colorScheme: 'light', reducedMotion: 'no-preference' });
  await page.setContent(PAGE);
});

/** Sets root attributes and inline custom properties, as the window roots do, and lets the page settle. */
const set_root = (attributes: Record<string, string>, properties: Record<string, string> = {}) =>
  page.evaluate(
    ([attrs, props]) => {
      for (const [k, v] of Object.entries(attrs)) document.documentElement.setAttribute(k, v);
      for (const [k, v] of Object.entries(props)) document.documentElement.style.setProperty(k, v);
      // Jump every transition the change started to its end.
      void document.body.offsetHeight;
      for (const animation of document.getAnimations()) if (animation instanceof CSSTransition) animation.finish();
    },
    [attributes, properties] as const,
  );

const computed = (selector: string, property: string, pseudo?: string) =>
  page.evaluate(
    ([s, p, pe]) => getComputedStyle(document.querySelector(s)!, pe || null).getPropertyValue(p),
    [selector, property, pseudo ?? ''] as const,
  );

const REGIONS = ['sidebar', 'tabstrip', 'lesson', 'terms', 'sources', 'composer'];
const every_region = (treatment: string) => Object.fromEntries(REGIONS.map((r) => [`data-surface-${r}`, treatment]));

describe('themes in the browser', () => {
  it('shows the dark palette on a root without data-theme', async () => {
    expect(await computed('body', 'background-color')).toBe('rgb(2, 6, 23)');
    expect(await computed(':root', 'color-scheme')).toBe('dark');
  });

  it('follows the system preference live for the "system" theme', async () => {
    await set_root({ 'data-theme': 'system' });
    expect(await computed('body', 'background-color')).toBe('rgb(238, 242, 247)');
    await page.emulateMedia({ colorScheme: 'dark' });
    expect(await computed('body', 'background-color')).toBe('rgb(2, 6, 23)');
  });

  it('lets an inline accent recolour buttons and focus rings but not the hover, soft or contrast accents', async () => {
    await set_root({ 'data-theme': 'light' }, { '--app-accent': '#ff0000' });
    expect(await computed('.app-btn-primary', 'background-color')).toBe('rgb(255, 0, 0)');
    expect(await computed('.app-btn-primary', 'color')).toBe('rgb(255, 255, 255)');
    await page.keyboard.press('Tab');
    expect(await computed('.app-btn-primary', 'outline-color')).toBe('rgb(15, 23, 42)');
    await page.keyboard.press('Tab');
    expect(await computed('.app-btn', 'outline-style')).toBe('solid');
    expect(await computed('.app-btn', 'outline-color')).toBe('rgb(255, 0, 0)');
    expect((await computed(':root', '--app-accent-hover')).trim()).toBe('#4338ca');
    expect((await computed(':root', '--app-accent-soft')).trim()).toBe('#e0e7ff');
  });

  it('beats a utility class with an application rule for the same property', async () => {
    expect(await computed('.app-btn', 'padding-top')).toBe('6.4px');
  });
});

describe('wallpaper and surfaces', () => {
  it('changes nothing visible through a surface attribute while the wallpaper is off', async () => {
    await set_root({ 'data-wallpaper': 'off', ...every_region('transparent') });
    expect(await computed('.lesson-scroll', 'background-color')).toBe('rgb(11, 18, 32)');
    expect(await computed('.app-sidebar', 'background-color')).toBe('rgb(15, 23, 42)');
    expect(await computed('.app-shell', 'background-color')).toBe('rgb(2, 6, 23)');
  });

  it('shows the wallpaper behind everything when every region is transparent', async () => {
    await set_root({ 'data-wallpaper': 'on', ...every_region('transparent') }, { '--wallpaper-dim': '0.4' });
    for (const selector of [':root', 'body', '.app-shell', '.chat-frame-main', '.app-sidebar', '.browser-tabs', '.lesson-scroll', '.sources-rail', '.app-form'])
      expect(await computed(selector, 'background-color'), selector).toBe('rgba(0, 0, 0, 0)');
    expect(await computed('.app-wallpaper', 'z-index')).toBe('-1');
    expect(await computed('.app-wallpaper', 'opacity', '::after')).toBe('0.4');
  });

  it('keeps every region opaque when solid, as without a wallpaper', async () => {
    await set_root({ 'data-wallpaper': 'on', ...every_region('solid') });
    expect(await computed('.lesson-scroll', 'background-color')).toBe('rgb(11, 18, 32)');
    expect(await computed('.app-sidebar', 'background-color')).toBe('rgb(15, 23, 42)');
    expect(await computed('.app-form', 'background-color')).toBe('rgb(2, 6, 23)');
    expect(await computed('.lesson-scroll', 'backdrop-filter')).toBe('none');
  });

  it('mixes a translucent region at its own opacity over a blurred backdrop', async () => {
    await set_root({ 'data-wallpaper': 'on', ...every_region('translucent') }, { '--surface-lesson-opacity': '0.5' });
    expect(await computed('.lesson-scroll', 'background-color')).toMatch(/ \/ 0\.5\)$/);
    expect(await computed('.app-sidebar', 'background-color')).toMatch(/ \/ 0\.72\)$/);
    expect(await computed('.lesson-scroll', 'backdrop-filter')).toBe('blur(16px) saturate(1.1)');
  });
});

describe('reading and focus attributes', () => {
  it('hides the tab strip, rails and statistics in focus mode but keeps the lesson, sidebar and indicator', async () => {
    await set_root({ 'data-focus-mode': 'on' });
    for (const selector of ['.browser-tabs', '.sources-rail', '.visual-panel', '.gen-stats'])
      expect(await computed(selector, 'display'), selector).toBe('none');
    for (const selector of ['.lesson-scroll', '.app-sidebar', '.corner-stack', '.devmode-indicator'])
      expect(await computed(selector, 'display'), selector).not.toBe('none');
  });

  it('widens spacing for the dyslexic face in lessons and answers only', async () => {
    await set_root({ 'data-reading-face': 'dyslexic' });
    expect(parseFloat(await computed('.lesson-body', 'letter-spacing'))).toBeCloseTo(17 * 0.035, 3);
    expect(await computed('.chat-assistant', 'word-spacing')).not.toBe('0px');
    expect(await computed('.chat-user', 'letter-spacing')).toBe('normal');
  });

  it('scales lesson text with the reading scale and the whole interface with the zoom', async () => {
    await set_root({}, { '--reading-scale': '1.5' });
    expect(await computed('.lesson-body', 'font-size')).toBe('25.5px');
    expect(await computed('.chat-user', 'font-size')).toBe('15px');
    const width = () => page.evaluate(() => document.querySelector('.app-btn-primary')!.getBoundingClientRect().width);
    const before = await width();
    await set_root({}, { '--app-zoom': '1.6' });
    expect((await width()) / before).toBeCloseTo(1.6, 1);
    const shell = await page.evaluate(() => document.querySelector('.app-shell')!.getBoundingClientRect().height);
    expect(shell).toBeCloseTo(800, 0);
  });

  it('leaves room for the title bar when it shows', async () => {
    await set_root({ 'data-titlebar': 'show' });
    expect(await computed('.app-shell', 'padding-top')).toBe('32px');
  });
});

describe('print and reduced motion in the browser', () => {
  it('prints the lesson alone, unscrolled', async () => {
    await page.emulateMedia({ media: 'print' });
    for (const selector of ['.app-sidebar', '.browser-tabs', '.app-form', '.sources-rail', '.visual-panel'])
      expect(await computed(selector, 'display'), selector).toBe('none');
    expect(await computed('.lesson-scroll', 'overflow-y')).toBe('visible');
    expect(await computed('.lesson-body', 'color')).toBe('rgb(17, 17, 17)');
  });

  it('stops the shimmer and shortens transitions under reduced motion', async () => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    expect(await computed('.loading-line', 'animation-name')).toBe('none');
    expect(await computed('.app-btn', 'transition-duration')).toBe('1e-05s');
  });
});
