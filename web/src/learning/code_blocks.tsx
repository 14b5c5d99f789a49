// Code samples and formulas: a framed, highlighted code block with its language and a
// copy button; typeset mathematics; and the choice between them for Markdown's code.

import { useEffect, useState, type ReactNode } from 'react';
import {
  code_language_label,
  code_language_of,
  local_service_note,
  mathModeOf,
  rewrite_local_addresses,
  snippet_key_provider,
  snippet_key_reminder,
} from './code_text';
import { highlight_code } from './highlight';
import { element_text, run_when_idle, use_lazy_visibility } from './lazy_drawing';

type Katex = typeof import('katex');

let katex: Promise<Katex> | null = null;

export function load_katex(): Promise<Katex> {
  katex ??= (async () => {
    const [module] = await Promise.all([import('katex'), import('katex/dist/katex.min.css')]);
    return (module.default ?? module) as Katex;
  })();
  katex.catch(() => {
    katex = null;
  });
  return katex;
}

export async function render_math_html(tex: string, display: boolean): Promise<string | null> {
  const source = (tex ?? '').trim();
  if (!source) return null;
  try {
    const k = await load_katex();
    // The formula is the model's text: commands that make links, classes, ids, styles or
    // pictures stay unrendered (trust off), sizes and macro expansion are bounded.
    return k.renderToString(source, {
      displayMode: display,
      throwOnError: false,
      output: 'html',
      trust: false,
      strict: 'ignore',
      maxSize: 20,
      maxExpand: 1000,
    });
  } catch {
    return null;
  }
}

/** Runs `work` once the block is near the screen and the page idle; a late answer after a change is dropped. */
function use_idle_result<T>(visible: boolean, work: (() => Promise<T | null>) | null, deps: unknown[]): T | null {
  const [result, setResult] = useState<T | null>(null);
  useEffect(() => {
    setResult(null);
    if (!visible || !work) return;
    let live = true;
    const cancel = run_when_idle(() => {
      void work().then((value) => {
        if (live) setResult(value);
      });
    });
    return () => {
      live = false;
      cancel();
    };
  }, [visible, ...deps]);
  return result;
}

export function MathView({ tex, display }: { tex: string; display: boolean }) {
  const { ref, visible } = use_lazy_visibility<HTMLElement>();
  const html = use_idle_result(visible, () => render_math_html(tex, display), [tex, display]);
  const mode = display ? 'is-display' : 'is-inline';
  const Tag = display ? 'div' : 'span';
  if (html) return <Tag ref={ref} className={`lesson-math ${mode}`} dangerouslySetInnerHTML={{ __html: html }} />;
  return (
    <Tag ref={ref} className={`lesson-math is-pending ${mode}`}>
      {tex}
    </Tag>
  );
}

type CopyState = 'idle' | 'done' | 'failed';

export function CopyCodeButton({ text }: { text: string }) {
  const [state, setState] = useState<CopyState>('idle');
  useEffect(() => {
    if (state === 'idle') return;
    const timer = setTimeout(() => setState('idle'), 1600);
    return () => clearTimeout(timer);
  }, [state]);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setState('done');
    } catch {
      setState('failed');
    }
  };
  return (
    <button
      type="button"
      className={state === 'failed' ? 'lesson-code-copy is-failed' : 'lesson-code-copy'}
      aria-label={text.includes('\n') ? 'Copy this code block' : 'Copy this line'}
      onClick={() => void copy()}
    >
      {state === 'done' ? 'Copied' : state === 'failed' ? 'Could not copy' : 'Copy'}
    </button>
  );
}

export function CodeBlock({ source, className }: { source: string; className?: string }) {
  const shown = rewrite_local_addresses(source);
  const reminder = snippet_key_reminder(snippet_key_provider(shown));
  const note = local_service_note(shown);
  const language = code_language_of(className);
  const { ref, visible } = use_lazy_visibility<HTMLElement>();
  const html = use_idle_result(visible, () => highlight_code(shown, language), [shown, language]);
  return (
    <figure ref={ref} className="lesson-code-wrap">
      {reminder && <p className="lesson-snippet-note">{reminder}</p>}
      {note && <p className="lesson-snippet-note">{note}</p>}
      <div className="lesson-code-bar">
        <span className="lesson-code-lang">{code_language_label(language)}</span>
        <CopyCodeButton text={shown} />
      </div>
      <pre className="lesson-code">
        {html !== null ? (
          <code className={className} dangerouslySetInnerHTML={{ __html: html }} />
        ) : (
          <code className={className}>{shown}</code>
        )}
      </pre>
    </figure>
  );
}

/** Markdown's code element: a formula, a code block or inline code. */
export function CodeElement({ className, children }: { className?: string; children?: ReactNode }) {
  const raw = element_text(children);
  const text = raw.endsWith('\n') ? raw.slice(0, -1) : raw;
  const mode = mathModeOf(className);
  if (mode) return <MathView tex={text} display={mode === 'display'} />;
  if (/(?:^|\s)language-/.test(className ?? '') || text.includes('\n')) return <CodeBlock source={text} className={className} />;
  return <code className="lesson-inline-code">{text}</code>;
}
