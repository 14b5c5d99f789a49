// Syntax highlighting with Prism, loaded with the first code block that needs it; each
// extra grammar loads when a block first asks for its language.

import type PrismType from 'prismjs';
import { normalize_code_language } from './code_text';

type Prism = typeof PrismType;

// Grammar files expect the highlighter as a global and extend grammars loaded before them.
const GRAMMARS: Record<string, { needs?: string[]; load: () => Promise<unknown> }> = {
  python: { load: () => import('prismjs/components/prism-python.js') },
  typescript: { load: () => import('prismjs/components/prism-typescript.js') },
  jsx: { load: () => import('prismjs/components/prism-jsx.js') },
  tsx: { needs: ['jsx', 'typescript'], load: () => import('prismjs/components/prism-tsx.js') },
  bash: { load: () => import('prismjs/components/prism-bash.js') },
  rust: { load: () => import('prismjs/components/prism-rust.js') },
  json: { load: () => import('prismjs/components/prism-json.js') },
  yaml: { load: () => import('prismjs/components/prism-yaml.js') },
  go: { load: () => import('prismjs/components/prism-go.js') },
  java: { load: () => import('prismjs/components/prism-java.js') },
  csharp: { load: () => import('prismjs/components/prism-csharp.js') },
  markdown: { load: () => import('prismjs/components/prism-markdown.js') },
  sql: { load: () => import('prismjs/components/prism-sql.js') },
};
const ON_DEMAND = new Set(['python', 'typescript', 'tsx', 'bash', 'rust', 'json', 'yaml', 'go', 'java', 'csharp', 'markdown', 'sql']);

let core: Promise<Prism> | null = null;
const loaded = new Map<string, Promise<void>>();

function load_core(): Promise<Prism> {
  core ??= (async () => {
    // Without these the highlighter would restyle every code element of the page on load.
    const g = globalThis as { Prism?: Partial<Prism> };
    g.Prism ??= {};
    g.Prism.manual = true;
    g.Prism.disableWorkerMessageHandler = true;
    const module = await import('prismjs');
    return (module.default ?? module) as Prism;
  })();
  core.catch(() => {
    core = null;
  });
  return core;
}

function load_grammar(name: string): Promise<void> {
  let pending = loaded.get(name);
  if (!pending) {
    const entry = GRAMMARS[name];
    pending = (async () => {
      for (const need of entry.needs ?? []) await load_grammar(need);
      await entry.load();
    })();
    pending.catch(() => loaded.delete(name));
    loaded.set(name, pending);
  }
  return pending;
}

/**
 * The highlighter escapes the code and wraps its tokens in spans with class names (and, for
 * character entities, a title). The result is inserted into the page as markup, so anything
 * else in it means the code was not escaped: then the caller shows the plain text.
 */
export function is_token_markup(html: string): boolean {
  const body = new DOMParser().parseFromString(`<!doctype html><body>${html}`, 'text/html').body;
  return [...body.querySelectorAll('*')].every(
    (el) => el.namespaceURI === 'http://www.w3.org/1999/xhtml' && el.localName === 'span' && [...el.attributes].every((a) => a.name === 'class' || a.name === 'title'),
  );
}

export async function highlight_code(code: string, language: string): Promise<string | null> {
  const name = normalize_code_language(language);
  if (!name) return null;
  try {
    const prism = await load_core();
    if (ON_DEMAND.has(name)) await load_grammar(name);
    const grammar = prism.languages[name] ?? prism.languages.javascript;
    const html = prism.highlight(code, grammar, prism.languages[name] ? name : 'javascript');
    return is_token_markup(html) ? html : null;
  } catch {
    return null;
  }
}
