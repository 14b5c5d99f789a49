// Mathematics as readable plain text ("(a / b)", "sqrt(x)", "x-hat", ">=") for exported
// documents, where LaTeX source would be unreadable. On screen, mathematics is typeset
// instead. Pure; nothing throws.

/** Commands that read differently from their name; every other command reads as its name. */
export const LATEX_WORDS: Readonly<Record<string, string>> = {
  nabla: 'grad',
  partial: 'd',
  prod: 'product',
  int: 'integral',
  infty: 'infinity',
  times: 'x',
  cdot: '*',
  pm: '+/-',
  ge: '>=',
  geq: '>=',
  le: '<=',
  leq: '<=',
  neq: '!=',
  ne: '!=',
  approx: '~=',
  equiv: '=',
  leftarrow: '<-',
  rightarrow: '->',
  forall: 'for all',
  ldots: '...',
  dots: '...',
  quad: ' ',
  qquad: '  ',
};

const WRAPPERS = ['mathbf', 'mathrm', 'mathcal', 'mathit', 'boldsymbol', 'text', 'textbf', 'operatorname'];
const ACCENTS = ['hat', 'bar', 'vec'];
// Six passes resolve six levels of nesting, inside out; deeper nesting keeps its outer commands.
const PASSES = 6;

function repeatUntilStable(text: string, step: (text: string) => string): string {
  let current = text;
  for (let pass = 0; pass < PASSES; pass++) {
    const next = step(current);
    if (next === current) break;
    current = next;
  }
  return current;
}

/** Replaces every "\name{argument}" whose argument holds no braces, inside out. */
export function replace_latex_command(text: string, name: string, transform: (argument: string) => string): string {
  const pattern = new RegExp(`\\\\${name}\\{([^{}]*)\\}`, 'g');
  return repeatUntilStable(text, (t) => t.replace(pattern, (_whole, argument: string) => transform(argument)));
}

const CASES = /\\begin\{cases\}([\s\S]*?)\\end\{cases\}/g;
const ENVIRONMENT = /\\(?:begin|end)\{[A-Za-z*]+\}/g;
const FRACTION = /\\frac\{([^{}]*)\}\{([^{}]*)\}/g;
// A double backslash is a row break, never the start of a command.
const COMMAND = /\\\\|\\([A-Za-z]+)/g;

const casesRows = (inside: string): string =>
  inside
    .split('\\\\')
    .map((row) => row.replace(/&/g, ' ').trim())
    .filter(Boolean)
    .join('; ');

export function latex_to_text(formula: string): string {
  let t = formula.replace(CASES, (_whole, inside: string) => casesRows(inside));
  t = t.replace(ENVIRONMENT, ' ');
  t = repeatUntilStable(t, (s) => s.replace(FRACTION, (_whole, a: string, b: string) => `(${a} / ${b})`));
  t = replace_latex_command(t, 'sqrt', (x) => `sqrt(${x})`);
  for (const name of WRAPPERS) t = replace_latex_command(t, name, (x) => x);
  for (const name of ACCENTS) t = replace_latex_command(t, name, (x) => `${x}-${name}`);
  t = t.replace(COMMAND, (whole, name?: string) => name === undefined ? whole : Object.hasOwn(LATEX_WORDS, name) ? LATEX_WORDS[name] : name);
  return t
    .replace(/\\\\/g, '; ')
    .replace(/\\[,;:!> ]/g, ' ')
    .replace(/\\([%$&_#{}])/g, '$1')
    .replace(/[{}]/g, '')
    .replace(/\\/g, '')
    .replace(/\s*&\s*/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

const DISPLAY_MATH = /\$\$([\s\S]+?)\$\$/g;
const INLINE_MATH = /\$([^$\n]+)\$/g;

/** Every formula of the text in plain form; the rest of the text is left alone. */
export function math_to_text(text: string): string {
  if (!text.includes('$')) return text;
  return text
    .replace(DISPLAY_MATH, (_whole, inside: string) => latex_to_text(inside))
    .replace(INLINE_MATH, (_whole, inside: string) => latex_to_text(inside));
}

/** The name the lesson-view family knows it by. */
export const math_to_plain_text = math_to_text;
