// What a lesson's code sample says about itself: its label, the grammar that
// highlights it, and the notes that help a learner run a sample against an AI service.

const LABELS: Record<string, string> = {
  powershell: 'PowerShell',
  ps: 'PowerShell',
  bash: 'Bash',
  sh: 'Shell',
  shell: 'Shell',
  py: 'Python',
  python: 'Python',
  js: 'JavaScript',
  jsx: 'JavaScript',
  ts: 'TypeScript',
  tsx: 'TypeScript',
  json: 'JSON',
  yaml: 'YAML',
  yml: 'YAML',
  sql: 'SQL',
  rust: 'Rust',
  rs: 'Rust',
  cpp: 'C++',
  c: 'C',
  html: 'HTML',
  css: 'CSS',
};

export function code_language_label(language: string): string {
  if (!language) return 'Text';
  return Object.prototype.hasOwnProperty.call(LABELS, language) ? LABELS[language] : language;
}

const ALIASES: Record<string, string> = {
  js: 'javascript',
  jsx: 'javascript',
  ts: 'typescript',
  tsx: 'tsx',
  py: 'python',
  sh: 'bash',
  shell: 'bash',
  zsh: 'bash',
  yml: 'yaml',
  md: 'markdown',
  rs: 'rust',
  csharp: 'csharp',
  'c#': 'csharp',
};

export function normalize_code_language(language: string): string {
  const l = (language ?? '').trim().toLowerCase();
  return Object.prototype.hasOwnProperty.call(ALIASES, l) ? ALIASES[l] : l;
}

/** The rest of the class word that begins with "language-", or empty. */
export function code_language_of(className: string | undefined): string {
  const m = /(?:^|\s)language-(\S*)/.exec(className ?? '');
  return m ? m[1] : '';
}

export type KeyProvider = 'openai' | 'anthropic' | 'both';

const OPENAI = [/\bopenai\b/i, /OPENAI_API_KEY/i, /api\.openai\.com/i, /\bChatOpenAI\b/i, /\bfrom ['"]openai['"]/i, /OpenAI\s*\(/i];
const ANTHROPIC = [
  /\banthropic\b/i,
  /ANTHROPIC_API_KEY/i,
  /api\.anthropic\.com/i,
  /\bChatAnthropic\b/i,
  /\bfrom ['"]@?anthropic/i,
  /Anthropic\s*\(/i,
];

export function snippet_key_provider(code: string): KeyProvider | null {
  const openai = OPENAI.some((p) => p.test(code));
  const anthropic = ANTHROPIC.some((p) => p.test(code));
  if (openai && anthropic) return 'both';
  if (openai) return 'openai';
  if (anthropic) return 'anthropic';
  return null;
}

export function snippet_key_reminder(provider: KeyProvider | null): string | null {
  switch (provider) {
    case 'anthropic':
      return 'Set your Anthropic key before running this. PowerShell: $env:ANTHROPIC_API_KEY="your-key"  ·  Bash: export ANTHROPIC_API_KEY="your-key"';
    case 'openai':
      return 'Set your OpenAI key before running this. PowerShell: $env:OPENAI_API_KEY="your-key"  ·  Bash: export OPENAI_API_KEY="your-key"';
    case 'both':
      return 'Set your API keys before running this. PowerShell: $env:OPENAI_API_KEY="..." ; $env:ANTHROPIC_API_KEY="..."  ·  Bash: export OPENAI_API_KEY=... and export ANTHROPIC_API_KEY=...';
    default:
      return null;
  }
}

export const LOCAL_OLLAMA = 'http://localhost:11434';
export const LOCAL_LITELLM = 'http://localhost:4000';

const LOOPBACK_SERVICE = /\bhttps?:\/\/(?:127\.0\.0\.1|0\.0\.0\.0|localhost):(11434|4000)\b/gi;

export function rewrite_local_addresses(code: string): string {
  return code.replace(LOOPBACK_SERVICE, (_, port: string) => (port === '11434' ? LOCAL_OLLAMA : LOCAL_LITELLM));
}

export function local_service_note(code: string): string | null {
  const ollama = /\bollama\b/i.test(code) || /:11434\b/.test(code);
  const litellm =
    /\blitellm\b/i.test(code) || /localhost:4000/i.test(code) || code.includes('127.0.0.1:4000') || /:4000\/(?:v1|chat|completions)/.test(code);
  if (ollama && litellm) return `Local defaults: Ollama ${LOCAL_OLLAMA} · LiteLLM ${LOCAL_LITELLM}`;
  if (ollama && !/localhost:11434/i.test(code)) return `Ollama on this machine: ${LOCAL_OLLAMA}`;
  if (litellm && !/localhost:4000/i.test(code)) return `LiteLLM on this machine: ${LOCAL_LITELLM}`;
  return null;
}

export function mathModeOf(className: string | undefined): 'display' | 'inline' | null {
  const words = (className ?? '').split(/\s+/);
  if (words.includes('math-display')) return 'display';
  if (words.includes('math-inline')) return 'inline';
  return null;
}
