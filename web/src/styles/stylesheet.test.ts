import { describe, expect, it } from 'vitest';

// The sheet's own source, file by file, read from disk (the test runner stubs CSS imports).
const node_fs = 'node:fs';
const fs = (await import(/* @vite-ignore */ node_fs)) as {
  readdirSync(dir: string): string[];
  readFileSync(file: string, encoding: 'utf8'): string;
};
const HERE = decodeURIComponent(import.meta.url.replace(/^file:\/\//, '').replace(/[^/]*$/, ''));
const FILES: Record<string, string> = Object.fromEntries(
  fs
    .readdirSync(HERE)
    .filter((f) => f.endsWith('.css'))
    .map((f) => [`./${f}`, fs.readFileSync(HERE + f, 'utf8')]),
);

interface Rule {
  prelude: string;
  selectors: string[];
  declarations: [string, string][];
  /** Enclosing at-rules, outermost first ("@layer utilities", "@media print"). */
  context: string[];
}

interface Sheet {
  statements: string[];
  rules: Rule[];
}

const squash = (text: string) => text.replace(/\s+/g, ' ').trim();

function split_top(text: string, sep: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let quote = '';
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quote) {
      if (ch === quote) quote = '';
    } else if (ch === '"' || ch === "'") quote = ch;
    else if (ch === '(' || ch === '[') depth++;
    else if (ch === ')' || ch === ']') depth--;
    else if (ch === sep && depth === 0) {
      out.push(text.slice(start, i));
      start = i + 1;
    }
  }
  out.push(text.slice(start));
  return out;
}

// Enough of a CSS reader for our own files: statements, nested at-rules and style rules.
function parse(css: string): Sheet {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const sheet: Sheet = { statements: [], rules: [] };
  let pos = 0;
  const block = (context: string[]) => {
    let start = pos;
    let quote = '';
    while (pos < text.length) {
      const ch = text[pos++];
      if (quote) {
        if (ch === quote) quote = '';
      } else if (ch === '"' || ch === "'") quote = ch;
      else if (ch === ';') {
        if (context.length === 0) sheet.statements.push(squash(text.slice(start, pos - 1)));
        start = pos;
      } else if (ch === '{') {
        const prelude = squash(text.slice(start, pos - 1));
        const body_start = pos;
        if (prelude.startsWith('@')) block([...context, prelude]);
        else {
          while (text[pos] !== '}') pos++;
          pos++;
          const declarations = split_top(text.slice(body_start, pos - 1), ';')
            .map((d) => [d.slice(0, d.indexOf(':')).trim(), squash(d.slice(d.indexOf(':') + 1))] as [string, string])
            .filter(([name]) => name !== '');
          const selectors = split_top(prelude, ',').map((s) => squash(s).replace(/"/g, "'"));
          sheet.rules.push({ prelude, selectors, declarations, context });
        }
        start = pos;
      } else if (ch === '}') return;
    }
  };
  block([]);
  return sheet;
}

const SHEETS = Object.fromEntries(Object.entries(FILES).map(([path, css]) => [path.slice(2), parse(css)]));
const ALL_RULES = Object.values(SHEETS).flatMap((s) => s.rules);

const value_of = (rule: Rule, name: string) => rule.declarations.filter(([k]) => k === name).pop()?.[1];
const top_level = (rule: Rule) => rule.context.length === 0;
const in_media = (rule: Rule, media: string) => rule.context.some((c) => c === `@media ${media}`);

/** The rules whose selector list holds exactly this selector. */
const rules_for = (selector: string, where: (r: Rule) => boolean = () => true) =>
  ALL_RULES.filter((r) => where(r) && r.selectors.includes(selector));

/** The last value the rules give to a property for a selector (source order within a file). */
function last_value(selector: string, name: string, where: (r: Rule) => boolean = () => true) {
  let value: string | undefined;
  for (const r of rules_for(selector, where)) value = value_of(r, name) ?? value;
  return value;
}

describe('cascade layers and files', () => {
  it('declares the five layers in order before anything else and imports every file of the sheet', () => {
    const entry = SHEETS['index.css'];
    expect(entry.statements[0]).toBe('@layer properties, theme, base, components, utilities');
    expect(entry.rules).toEqual([]);
    const imported = entry.statements.slice(1).map((s) => s.match(/^@import '\.\/(.+)'$/)?.[1]);
    const others = Object.keys(FILES)
      .map((p) => p.slice(2))
      .filter((f) => f !== 'index.css');
    expect(imported.sort()).toEqual(others.sort());
  });

  it('keeps layered rules to the foundation and utility files and leaves application rules unlayered', () => {
    const layered = ALL_RULES.filter((r) => r.context.some((c) => c.startsWith('@layer')));
    const layers_by_file = Object.fromEntries(
      Object.entries(SHEETS).map(([f, s]) => [
        f,
        [...new Set(s.rules.flatMap((r) => r.context.filter((c) => c.startsWith('@layer'))))].sort(),
      ]),
    );
    expect(layered.length).toBeGreaterThan(0);
    expect(layers_by_file).toEqual({
      'index.css': [],
      'foundation.css': ['@layer base', '@layer properties', '@layer theme'],
      'utilities.css': ['@layer utilities'],
      'themes.css': [],
      'layout.css': [],
      'controls.css': [],
      'reading.css': [],
      'lesson_blocks.css': [],
      'lesson_view.css': [],
      'sidebar.css': [],
      'main_window.css': [],
      'palette.css': [],
      'study_cards.css': [],
      'study_tools.css': [],
      'study_window.css': [],
      'study_side.css': [],
      'study_files.css': [],
      'study_side_tools.css': [],
      'export.css': [],
      'settings.css': [],
      'surfaces.css': [],
      'media.css': [],
      'library.css': [],
      'workspace.css': [],
    });
  });
});

const PALETTE_TOKENS = [
  'color-scheme', '--app-bg', '--app-sidebar', '--app-panel', '--app-input', '--app-hover', '--app-border',
  '--app-text', '--app-body', '--app-muted', '--app-subtle', '--app-accent', '--app-accent-hover',
  '--app-accent-text', '--app-accent-contrast', '--app-accent-soft', '--app-danger', '--app-selection-bg',
  '--app-selection-text', '--app-shadow', '--figure-paper', '--figure-ink', '--app-reading-font',
] as const;

const SANS = "Inter, 'Segoe UI', sans-serif";
// Columns follow PALETTE_TOKENS.
const PALETTES: Record<string, string[]> = {
  dark: ['dark', '#020617', '#0f172a', '#0b1220', '#0f172a', '#1e293b', '#334155', '#f8fafc', '#e2e8f0', '#cbd5e1', '#94a3b8', '#5b5fe3', '#818cf8', '#818cf8', '#fff', '#312e81', '#fb7185', '#818cf8', '#0f172a', '0 12px 32px #00000059', '#111827', 'dark', SANS],
  light: ['light', '#eef2f7', '#fff', '#fff', '#fff', '#e2e8f0', '#94a3b8', '#0f172a', '#1e293b', '#334155', '#475569', '#3730a3', '#4338ca', '#3730a3', '#fff', '#e0e7ff', '#be123c', '#3730a3', '#fff', '0 12px 32px #0f172a1f', '#fff', 'light', SANS],
  blue: ['dark', '#071525', '#0b2744', '#0a2038', '#0b2744', '#12365c', '#2b6cb0', '#f0f7ff', '#d7e9ff', '#b6d4f5', '#8bb4de', '#38bdf8', '#7dd3fc', '#38bdf8', '#062033', '#0c4a6e', '#fda4af', '#38bdf8', '#062033', '0 12px 32px #02102073', '#0e2a45', 'dark', SANS],
  grey: ['dark', '#1a1a1a', '#262626', '#222', '#2c2c2c', '#3a3a3a', '#6b6b6b', '#f5f5f5', '#e8e8e8', '#d0d0d0', '#b0b0b0', '#e5e5e5', '#fff', '#e5e5e5', '#171717', '#3f3f3f', '#fca5a5', '#d4d4d4', '#171717', '0 12px 32px #0006', '#242424', 'dark', SANS],
  oled: ['dark', '#000', '#000', '#0c0c0c', '#161616', '#222', '#ffffff2e', '#fff', '#f3f3f3', '#d6d6d6', 'silver', '#93c5fd', '#bfdbfe', '#93c5fd', '#000', '#111827', '#fb7185', '#93c5fd', '#000', '0 0 0 1px #ffffff1f', '#131313', 'dark', SANS],
  paper: ['light', '#f3e6c9', '#efe0b8', '#fff8e8', '#fffaf0', '#e6d3a3', '#b0894f', '#2b2115', '#3b2f1e', '#5c4a2e', '#6e5936', '#1d4e89', '#163b68', '#1d4e89', '#fff8e8', '#d9e4f2', '#9f1239', '#1d4e89', '#fff8e8', '0 12px 28px #50371429', '#fffdf6', 'light', "Georgia, 'Iowan Old Style', 'Palatino Linotype', serif"],
};

const outside_media = (r: Rule) => !r.context.some((c) => c.startsWith('@media'));
const prefers_dark = (r: Rule) => in_media(r, '(prefers-color-scheme: dark)');

/** What a theme's palette declares, as seen for one selector in one kind of place. */
function palette(selector: string, where: (r: Rule) => boolean) {
  const declared: Record<string, string> = {};
  for (const r of rules_for(selector, where))
    for (const [k, v] of r.declarations) if (k === 'color-scheme' || k.startsWith('--app-') || k.startsWith('--figure-')) declared[k] = v;
  return declared;
}

const expected = (theme: string) => Object.fromEntries(PALETTE_TOKENS.map((t, i) => [t, PALETTES[theme][i]]));

describe('theme palettes', () => {
  it.each(Object.keys(PALETTES))('the %s theme sets every token of its palette and nothing else', (theme) => {
    expect(palette(`[data-theme='${theme}']`, outside_media)).toEqual(expected(theme));
  });

  it('gives a root without data-theme the dark palette', () => {
    expect(palette(':root', outside_media)).toEqual(expected('dark'));
  });

  it('makes "system" light by default and dark when the system prefers dark', () => {
    expect(palette("[data-theme='system']", outside_media)).toEqual(expected('light'));
    expect(palette("[data-theme='system']", prefers_dark)).toEqual(expected('dark'));
  });

  it('defines the application tokens once, the same for every theme', () => {
    const tokens = {
      '--fs-2xs': '0.6875rem', '--fs-xs': '0.75rem', '--fs-sm': '0.8125rem', '--fs-base': '0.9375rem',
      '--fs-md': '1.0625rem', '--fs-lg': '1.25rem', '--fs-xl': '1.5rem', '--fs-2xl': '2.4rem',
      '--r-sm': '0.375rem', '--r-md': '0.5625rem', '--r-lg': '0.75rem', '--r-xl': '0.9375rem',
      '--r-2xl': '1.125rem', '--r-full': '999px',
    };
    for (const [token, value] of Object.entries(tokens)) {
      const setters = ALL_RULES.filter((r) => value_of(r, token) !== undefined);
      expect(setters.map((r) => r.prelude), token).toEqual([':root']);
      expect(value_of(setters[0], token), token).toBe(value);
    }
  });

  it('never derives the hover, soft or contrast accents from --app-accent, so an inline accent leaves them alone', () => {
    for (const r of ALL_RULES)
      for (const [k, v] of r.declarations)
        if (/^--app-accent-(hover|soft|contrast|text)$/.test(k)) expect(v, `${r.prelude} ${k}`).not.toContain('--app-accent');
  });
});

describe('root attributes', () => {
  const attribute_uses = ALL_RULES.flatMap((r) =>
    r.selectors.flatMap((s) => [...s.matchAll(/\[data-([a-z-]+)='([^']*)'\]/g)].map((m) => ({ rule: r, selector: s, name: m[1], value: m[2] }))),
  );

  it('keys only on the attribute names and values the window roots write', () => {
    const allowed: Record<string, string[]> = {
      theme: ['system', 'light', 'dark', 'blue', 'grey', 'oled', 'paper'],
      wallpaper: ['on'],
      'focus-mode': ['on'],
      'reading-face': ['dyslexic'],
      titlebar: ['show'],
    };
    for (const region of ['sidebar', 'tabstrip', 'lesson', 'terms', 'sources', 'composer'])
      allowed[`surface-${region}`] = ['solid', 'translucent', 'transparent'];
    for (const use of attribute_uses) expect(allowed[use.name], use.selector).toContain(use.value);
    const used = new Set(attribute_uses.map((u) => `${u.name}=${u.value}`));
    for (const [name, values] of Object.entries(allowed))
      for (const value of values) expect(used.has(`${name}=${value}`), `${name}=${value}`).toBe(true);
  });

  it('applies a surface treatment only while the wallpaper is on', () => {
    for (const use of attribute_uses.filter((u) => u.name.startsWith('surface-')))
      expect(use.selector.startsWith(`[data-wallpaper='on'][data-${use.name}=`), use.selector).toBe(true);
  });

  it.each([
    ['sidebar', '.app-sidebar', '--app-sidebar'],
    ['tabstrip', '.browser-tabs', '--app-panel'],
    ['lesson', '.lesson-scroll', '--app-panel'],
    ['terms', '.terms-rail', '--app-panel'],
    ['sources', '.sources-rail', '--app-panel'],
    ['composer', '.app-form', '--app-bg'],
  ])('the %s region mixes its translucent colour at its own opacity and blurs behind it', (region, element, colour) => {
    const selector = `[data-wallpaper='on'][data-surface-${region}='translucent'] ${element}`;
    const mixed = last_value(selector, 'background', (r) => r.context.some((c) => c.includes('color-mix')));
    expect(mixed).toBe(`color-mix(in srgb, var(${colour}) calc(var(--surface-${region}-opacity, 0.72) * 100%), transparent)`);
    expect(last_value(selector, 'background', top_level)).toBe(`var(${colour})`);
    expect(last_value(selector, 'backdrop-filter')).toBe('blur(16px) saturate(1.1)');
    const clear = `[data-wallpaper='on'][data-surface-${region}='transparent'] ${element}`;
    expect(last_value(clear, 'background')).toBe('none');
    expect(last_value(clear, 'backdrop-filter')).toBe('none');
  });
});

describe('stacking order', () => {
  const z_tokens = Object.fromEntries(
    rules_for(':root', top_level).flatMap((r) => r.declarations.filter(([k]) => k.startsWith('--z-'))),
  );
  const z_of = (selector: string) => {
    const raw = ALL_RULES.filter((r) => r.selectors.some((s) => s === selector || s.includes(`:is(`) && s.includes(selector)))
      .map((r) => value_of(r, 'z-index'))
      .filter((v) => v !== undefined)
      .pop();
    const token = raw?.match(/^var\((--z-[a-z-]+)\)$/)?.[1];
    return Number(token ? z_tokens[token] : raw);
  };

  it('puts each layer at its level', () => {
    const levels: [string, number][] = [
      ['.app-wallpaper', -1], ['.lesson-diagram', 0], ['.sources-rail', 0], ['.browser-tab.is-active', 1],
      ['.chat-frame-main', 1], ['.visual-panel', 2], ['.checkpoint-quiz', 4], ['.chat-jump', 5], ['.app-sidebar', 30],
      ['.settings-gear', 40], ['.export-menu', 40], ['.album-viewer', 40], ['.icon-action[data-tooltip]::after', 60],
      ['.concept-popover', 80], ['.find-bar', 80], ['.setup-screen', 80], ['.settings-dialog', 90],
      ['.confirm-dialog', 90], ['.export-notice', 90], ['.workspace-tour', 90], ['.drop-overlay', 95],
      ['.context-menu', 200], ['.window-titlebar', 400], ['.corner-stack', 800], ['.ws-view.is-standalone', 880],
      ['.update-banner', 890], ['.surface-editor', 900], ['.workspace-settings', 920], ['.palette', 950],
      ['.study-cards-dialog', 950], ['.study-ctx-menu', 960], ['.lightbox', 990],
    ];
    expect(levels.map(([selector]) => [selector, z_of(selector)])).toEqual(levels);
  });
});

describe('utility classes', () => {
  const utility_selectors = new Set(
    SHEETS['utilities.css'].rules.flatMap((r) => r.selectors.map((s) => s.replace(/^:where\((.*)\)$/, '$1'))),
  );
  const LISTED = [
    'flex grid hidden block inline-flex contents',
    'flex-1 flex-col flex-wrap items-center justify-between justify-center justify-end shrink-0 gap-1 gap-2 gap-3',
    'h-screen w-full min-w-0 min-h-0 max-h-48 max-w-md h-4 h-8 w-4 w-11',
    'p-2 px-1 px-8 py-0.5 py-3 mt-0.5 mt-6 mb-2 mb-4 ml-6 pl-2 pr-3 pt-4',
    'text-xs text-sm text-lg text-xl text-2xl font-medium font-semibold font-bold font-mono font-sans',
    'leading-relaxed leading-snug tracking-wider uppercase lowercase italic underline truncate text-left text-center',
    'rounded rounded-md rounded-lg rounded-xl rounded-full border border-l',
    'cursor-not-allowed opacity-60 transition-colors transition-transform sr-only',
  ].flatMap((line) => line.split(' '));

  it('has every listed class', () => {
    expect(LISTED.filter((name) => !utility_selectors.has(`.${name.replace(/\./g, '\\.')}`))).toEqual([]);
  });

  it('has space-y, hover forms only where the device can hover, and token backgrounds', () => {
    expect(utility_selectors.has('.space-y-1 > :not(:last-child)')).toBe(true);
    expect(utility_selectors.has('.space-y-2 > :not(:last-child)')).toBe(true);
    const hover = SHEETS['utilities.css'].rules.filter((r) => r.selectors.some((s) => s.includes(':hover')));
    expect(hover.map((r) => r.prelude).sort()).toEqual(['.hover\\:opacity-80:hover', '.hover\\:underline:hover']);
    for (const r of hover) expect(r.context).toContain('@media (hover: hover)');
    expect(utility_selectors.has('.focus\\:outline-none:focus')).toBe(true);
    expect(utility_selectors.has('.bg-\\[var\\(--app-accent\\)\\]')).toBe(true);
  });
});

describe('print and reduced motion', () => {
  const print = (r: Rule) => in_media(r, 'print');

  it('leaves the chrome off the printed page', () => {
    for (const selector of [
      '.window-titlebar', '.browser-tabs', '.app-sidebar', '.service-banner', '.export-menu', '.app-form',
      '.visual-panel', '.sources-rail', '.course-progress', '.album-viewer-bar', '.continue-thought',
      '.setup-screen', '.workspace-tour', '.lesson-snippet-note',
    ])
      expect(last_value(selector, 'display', print), selector).toBe('none !important');
  });

  it('lets the whole lesson flow onto pages in dark ink with diagrams unclipped and quizzes unbroken', () => {
    for (const selector of ['.app-shell', '.lesson-scroll']) {
      expect(last_value(selector, 'height', print), selector).toBe('auto !important');
      expect(last_value(selector, 'overflow', print), selector).toBe('visible !important');
    }
    expect(last_value('.lesson-body', 'color', print)).toBe('#111');
    expect(last_value(':is(.lesson-diagram, .lesson-mermaid-scroll, .lesson-svg-wrap)', 'overflow', print)).toBe('visible !important');
    expect(last_value('.checkpoint-quiz', 'break-inside', print)).toBe('avoid');
  });

  it('stops motion when the user asks for less', () => {
    const reduce = (r: Rule) => in_media(r, '(prefers-reduced-motion: reduce)');
    expect(last_value('*', 'animation-duration', reduce)).toBe('0.01ms !important');
    expect(last_value('*', 'animation-iteration-count', reduce)).toBe('1 !important');
    expect(last_value('*', 'transition-duration', reduce)).toBe('0.01ms !important');
    expect(last_value('*', 'scroll-behavior', reduce)).toBe('auto !important');
    expect(last_value('.loading-line', 'animation', reduce)).toBe('none !important');
    expect(last_value('.browser-tab.is-busy::after', 'opacity', reduce)).toBe('1');
  });
});
