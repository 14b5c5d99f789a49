// Office files are XML 1.0, which cannot hold C0 control characters other than tab, line feed
// and carriage return, nor unpaired surrogates, nor U+FFFE and U+FFFF; office programs refuse
// a file holding one. They do arrive: a model's JSON "\frac" or "\beta" decodes to a form feed
// or a backspace. Every text the Word, PowerPoint and Excel builders write passes through here.

const NOT_XML = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** The text without the characters XML 1.0 cannot hold. */
export function xml_text(text: string): string {
  return text.replace(NOT_XML, '');
}
