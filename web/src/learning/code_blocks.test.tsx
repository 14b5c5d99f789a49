import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CodeBlock, CodeElement, render_math_html } from './code_blocks';
import {
  code_language_label,
  local_service_note,
  mathModeOf,
  normalize_code_language,
  rewrite_local_addresses,
  snippet_key_provider,
  snippet_key_reminder,
} from './code_text';
import { highlight_code } from './highlight';

afterEach(cleanup);

describe('languages', () => {
  it.each([
    ['ps', 'PowerShell', 'ps'],
    ['zsh', 'zsh', 'bash'],
    ['', 'Text', ''],
    ['c#', 'c#', 'csharp'],
    ['tsx', 'TypeScript', 'tsx'],
    ['yml', 'YAML', 'yaml'],
    ['cpp', 'C++', 'cpp'],
  ])('%s is labelled %s and highlighted as %s', (language, label, grammar) => {
    expect(code_language_label(language)).toBe(label);
    expect(normalize_code_language(` ${language.toUpperCase()} `)).toBe(grammar);
  });

  it('highlights with the grammar of the language, loading it on demand, and falls back to JavaScript', async () => {
    expect(await highlight_code('x = 1', '')).toBeNull();
    const csharp = await highlight_code('public class A { }', 'c#');
    expect(csharp).toContain('<span class="token keyword">public</span>');
    const tsx = await highlight_code('const a: number = <b>1</b>;', 'tsx');
    expect(tsx).toContain('<span class="token builtin">number</span>');
    // No PowerShell grammar: "function" is a JavaScript keyword, "$env" is not a Python one.
    const ps = await highlight_code('function go { $env:X = "1" }', 'ps');
    expect(ps).toContain('<span class="token keyword">function</span>');
    const python = await highlight_code('def f(): return "<tag>"', 'py');
    expect(python).toContain('<span class="token keyword">def</span>');
    expect(python).toContain('&lt;tag>');
  });
});

describe('snippet notes', () => {
  it.each([
    ['from openai import OpenAI\nclient = OpenAI()', 'openai'],
    ['import anthropic\nc = anthropic.Anthropic()', 'anthropic'],
    ["import Anthropic from '@anthropic-ai/sdk'", 'anthropic'],
    ['llm = ChatOpenAI(); other = ChatAnthropic()', 'both'],
    ['fetch("https://api.openai.com/v1/chat/completions")', 'openai'],
    ['os.environ["OPENAI_API_KEY"]', 'openai'],
    ['print("hello")', null],
  ])('%s needs the %s key', (code, provider) => {
    expect(snippet_key_provider(code)).toBe(provider);
  });

  it('words the key reminders', () => {
    expect(snippet_key_reminder('openai')).toBe(
      'Set your OpenAI key before running this. PowerShell: $env:OPENAI_API_KEY="your-key"  ·  Bash: export OPENAI_API_KEY="your-key"',
    );
    expect(snippet_key_reminder('both')).toBe(
      'Set your API keys before running this. PowerShell: $env:OPENAI_API_KEY="..." ; $env:ANTHROPIC_API_KEY="..."  ·  Bash: export OPENAI_API_KEY=... and export ANTHROPIC_API_KEY=...',
    );
    expect(snippet_key_reminder(null)).toBeNull();
  });

  it.each([
    ['requests.post("http://127.0.0.1:11434/api/chat")', 'requests.post("http://localhost:11434/api/chat")', null],
    ['url = "HTTPS://0.0.0.0:4000/v1"', 'url = "http://localhost:4000/v1"', null],
    ['port 114345 stays: http://127.0.0.1:114345', 'port 114345 stays: http://127.0.0.1:114345', null],
    ['# talk to Ollama first', '# talk to Ollama first', 'Ollama on this machine: http://localhost:11434'],
    ['base = "http://127.0.0.1:4000"', 'base = "http://localhost:4000"', null],
    ['proxy = "my-host:4000/v1"', 'proxy = "my-host:4000/v1"', 'LiteLLM on this machine: http://localhost:4000'],
    ['ollama and litellm', 'ollama and litellm', 'Local defaults: Ollama http://localhost:11434 · LiteLLM http://localhost:4000'],
  ])('%s', (code, shown, note) => {
    expect(rewrite_local_addresses(code)).toBe(shown);
    expect(local_service_note(rewrite_local_addresses(code))).toBe(note);
  });
});

describe('CodeBlock and CodeElement', () => {
  it('shows and copies the code with canonical local addresses, with its notes and label', async () => {
    const writes: string[] = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t: string) => void writes.push(t) }, configurable: true });
    const { container } = render(
      <CodeBlock source={'from openai import OpenAI\nOpenAI(base_url="http://127.0.0.1:11434/v1")'} className="language-py" />,
    );
    expect([...container.querySelectorAll('.lesson-snippet-note')].map((p) => p.textContent)).toEqual([
      snippet_key_reminder('openai'),
    ]);
    expect(container.querySelector('.lesson-code-lang')!.textContent).toBe('Python');
    expect(container.querySelector('pre.lesson-code code.language-py')!.textContent).toContain('http://localhost:11434/v1');
    const copy = screen.getByRole('button', { name: 'Copy this code block' });
    await act(async () => fireEvent.click(copy));
    expect(writes).toEqual(['from openai import OpenAI\nOpenAI(base_url="http://localhost:11434/v1")']);
    expect(copy.textContent).toBe('Copied');
  });

  it('reports a refused clipboard for 1600 ms', async () => {
    vi.useFakeTimers();
    try {
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('no')) }, configurable: true });
      render(<CodeBlock source="one line" />);
      const copy = screen.getByRole('button', { name: 'Copy this line' });
      await act(async () => fireEvent.click(copy));
      expect([copy.textContent, copy.className]).toEqual(['Could not copy', 'lesson-code-copy is-failed']);
      act(() => vi.advanceTimersByTime(1599));
      expect(copy.textContent).toBe('Could not copy');
      act(() => vi.advanceTimersByTime(1));
      expect(copy.textContent).toBe('Copy');
    } finally {
      vi.useRealTimers();
    }
  });

  it('tells inline code, code blocks and formulas apart', () => {
    const { container } = render(
      <div>
        <CodeElement>single line</CodeElement>
        <CodeElement className="language-js">one()</CodeElement>
        <CodeElement>{'two\nlines\n'}</CodeElement>
        <CodeElement className="language-math math-inline">x^2</CodeElement>
        <CodeElement className="language-math math-display">{'\\frac{a}{b}\n'}</CodeElement>
      </div>,
    );
    expect(container.querySelector('code.lesson-inline-code')!.textContent).toBe('single line');
    expect([...container.querySelectorAll('figure.lesson-code-wrap code')].map((c) => c.textContent)).toEqual(['one()', 'two\nlines']);
    expect([...container.querySelectorAll('.lesson-math')].map((m) => [m.tagName, m.className, m.textContent])).toEqual([
      ['SPAN', 'lesson-math is-pending is-inline', 'x^2'],
      ['DIV', 'lesson-math is-pending is-display', '\\frac{a}{b}'],
    ]);
    expect([mathModeOf('language-math math-display'), mathModeOf('math-inline x'), mathModeOf('math-inlined')]).toEqual([
      'display',
      'inline',
      null,
    ]);
  });
});

describe('render_math_html', () => {
  it('typesets TeX, shows a TeX error as KaTeX marks it, and gives none for blank text', async () => {
    expect(await render_math_html('x^2', false)).toContain('class="katex"');
    expect(await render_math_html('\\frac{1}{2}', true)).toContain('katex-display');
    expect(await render_math_html('\\frac{1}{', false)).toContain('katex-error');
    expect(await render_math_html('   ', true)).toBeNull();
  });
});
