import { describe, expect, it } from 'vitest';
import { latex_to_text, math_to_text, replace_latex_command } from './latex_text';

describe('latex_to_text', () => {
  it.each([
    ['a fraction', '\\frac{a}{b}', '(a / b)'],
    ['the square root of a fraction, the fraction first', '\\sqrt{\\frac{1}{2}}', 'sqrt((1 / 2))'],
    // Fractions repeat inside out like the other commands, so a nested one resolves whole.
    ['a fraction over a fraction', '\\frac{\\frac{a}{b}}{c}', '((a / b) / c)'],
    ['a comparison from the table', 'x \\geq 0', 'x >= 0'],
    ['Greek letters by name', '\\alpha + \\beta', 'alpha + beta'],
    ['a command outside the table', '\\log x', 'log x'],
    ['an accent on a command', '\\hat{\\theta}', 'theta-hat'],
    ['a wrapper', '\\mathbf{v}', 'v'],
    ['bar and vec', '\\bar{x} + \\vec{F}', 'x-bar + F-vec'],
    ['a cases environment', 'f(x) = \\begin{cases} 1 & x > 0 \\\\ 0 & x \\le 0 \\end{cases}', 'f(x) = 1 x > 0; 0 x <= 0'],
    ['another environment', '\\begin{pmatrix} a & b \\end{pmatrix}', 'a b'],
    ['an escaped percent sign', '50\\%', '50%'],
    ['escaped braces, removed afterwards', '\\{1, 2\\}', '1, 2'],
    ['a row break between letters', 'a\\\\b', 'a; b'],
    ['spacing commands', 'a\\,b\\;c\\quad d', 'a b c d'],
    ['a name that is also an object property', '\\constructor', 'constructor'],
    ['arrows and dots', 'a \\rightarrow b \\leftarrow c \\ldots', 'a -> b <- c ...'],
  ])('reads %s', (_name, formula, expected) => {
    expect(latex_to_text(formula)).toBe(expected);
  });

  it('resolves six levels of one command and leaves the seventh', () => {
    let nested = 'x';
    for (let i = 0; i < 7; i++) nested = `\\sqrt{${nested}}`;
    expect(replace_latex_command(nested, 'sqrt', (x) => `sqrt(${x})`)).toBe(`\\sqrt{${'sqrt('.repeat(6)}x${')'.repeat(6)}}`);
  });
});

describe('math_to_text', () => {
  it.each([
    ['an inline fraction', 'so $\\frac{a}{b}$ holds', 'so (a / b) holds'],
    ['text without dollar signs', 'Costs 5 dollars.', 'Costs 5 dollars.'],
    ['a single unmatched dollar sign', 'It costs $5 today.', 'It costs $5 today.'],
    ['two dollar signs across a line break', 'a $x\ny$ b', 'a $x\ny$ b'],
    // Display formulas go first, so one is never read as two empty inline formulas.
    ['a display formula across lines', 'see $$\\alpha\n+ \\beta$$ here', 'see alpha + beta here'],
    ['a display then an inline formula', '$$x^2$$ and $\\pi$', 'x^2 and pi'],
  ])('reads %s', (_name, text, expected) => {
    expect(math_to_text(text)).toBe(expected);
  });
});
