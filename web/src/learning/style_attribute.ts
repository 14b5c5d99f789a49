// Inline styles written by the model: declarations that could run script, bind
// behaviour or place an element outside its lesson are dropped one at a time; the rest become a style object for the view.

export type StyleObject = Record<string, string>;

const UNSAFE_VALUE = /javascript:|expression\s*\(|-moz-binding|url\s*\(\s*['"]?\s*javascript/i;
const PROPERTY_NAME = /^[A-Za-z][A-Za-z0-9-]*$/;

interface Declaration {
  name: string;
  property: string;
  value: string;
}

const camel = (name: string) => name.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase());

/** The declarations that survive, in order, with their camel-case property names. */
function declarations(text: string): Declaration[] {
  const out: Declaration[] = [];
  for (const piece of text.split(';')) {
    const colon = piece.indexOf(':');
    if (colon < 0) continue;
    const name = piece.slice(0, colon).trim();
    const value = piece.slice(colon + 1).trim();
    if (!name || !value || UNSAFE_VALUE.test(value)) continue;
    // Fixed, absolute or sticky placement would lift the model's text out of its lesson,
    // over the window's own controls.
    if (name.toLowerCase() === 'position' && !/^(static|relative)$/i.test(value)) continue;
    const property = camel(name);
    if (PROPERTY_NAME.test(property)) out.push({ name, property, value });
  }
  return out;
}

export function parse_style_attribute(value: unknown): StyleObject | null {
  if (typeof value === 'object' && value !== null) return value as StyleObject;
  if (typeof value !== 'string' || value === '') return null;
  const style: StyleObject = {};
  for (const d of declarations(value)) style[d.property] = d.value;
  return style;
}

/** The same filter kept as style text, for elements the renderer styles itself. */
export function clean_style_text(text: string): string {
  return declarations(text)
    .map((d) => `${d.name}: ${d.value}`)
    .join('; ');
}
