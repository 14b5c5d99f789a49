// @vitest-environment node
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { describe, expect, it } from 'vitest';
import { is_complete_pdf, win_ansi_text, wrap } from './pdf';
import { xml_text } from './xml_text';

describe('win_ansi_text', () => {
  it.each([
    ['typographic quotes and dashes', '‘a’ “b” – — • … → ←', '\'a\' "b" - - - ... -> <-'],
    ['Latin-1 letters', 'Café ñ ß', 'Café ñ ß'],
    ['an emoji, one character', 'Tides 😀!', 'Tides ?!'],
    ['other scripts and symbols', 'Привет ∑', '?????? ?'],
    ['a form feed and a backspace', 'a\fb\bc', 'a?b?c'],
    ['tab and line ends', 'a\tb\r\nc', 'a\tb\r\nc'],
  ])('maps %s', (_name, text, expected) => {
    expect(win_ansi_text(text)).toBe(expected);
  });
});

describe('the standard fonts', () => {
  it('draw every character the mapping keeps', async () => {
    const doc = await PDFDocument.create();
    const page = doc.addPage();
    const all = Array.from({ length: 0x10000 }, (_, c) => String.fromCharCode(c)).join('');
    const kept = win_ansi_text(all).replace(/[\t\n\r?]/g, '');
    expect(new Set(kept).size).toBe(0x7e - 0x20 + 0xff - 0xa0 + 1); // printable ASCII but "?", and Latin-1
    for (const name of [StandardFonts.Helvetica, StandardFonts.HelveticaBold, StandardFonts.HelveticaOblique, StandardFonts.Courier]) {
      const font = await doc.embedFont(name);
      expect(() => page.drawText(kept, { font, size: 8 })).not.toThrow();
    }
  });
});

describe('wrap', async () => {
  const font = await (await PDFDocument.create()).embedFont(StandardFonts.Helvetica);
  const code = await (await PDFDocument.create()).embedFont(StandardFonts.Courier);
  const width = (text: string) => font.widthOfTextAtSize(text, 11);

  it('fills lines greedily within the width', () => {
    const lines = wrap('the moon pulls the sea '.repeat(20), font, 11, 200);
    expect(lines.length).toBeGreaterThan(3);
    for (const line of lines) expect(width(line)).toBeLessThanOrEqual(200);
    for (const [i, line] of lines.slice(0, -1).entries()) expect(width(`${line} ${lines[i + 1].split(' ')[0]}`)).toBeGreaterThan(200);
  });

  it('breaks lines exactly where measuring every candidate line whole would', async () => {
    const bold = await (await PDFDocument.create()).embedFont(StandardFonts.HelveticaBold);
    // Measures each candidate whole: the plain definition the builder's shortcut must match.
    const reference = (text: string, f: typeof font, size: number, limit: number) => {
      const lines: string[] = [];
      let current = '';
      for (const word of text.split(' ')) {
        const candidate = current ? `${current} ${word}` : word;
        if (f.widthOfTextAtSize(candidate, size) <= limit) current = candidate;
        else {
          lines.push(current);
          current = word;
        }
      }
      return [...lines, current];
    };
    // Words full of kerning pairs (AV, Ty, Yo, "L ", "A "), at many widths.
    const words = ['AVA', 'Type', 'Yo.', 'WAVY', 'LT', 'A', 'To', 'r.', 'F,', 'P.', 'Vw', 'y', 'LYAV'];
    const text = Array.from({ length: 400 }, (_, i) => words[(i * 7 + (i >> 3)) % words.length]).join(' ');
    for (const [f, size] of [[font, 11], [bold, 16], [font, 9]] as const) {
      for (let limit = 60; limit <= 500; limit += 7.3) expect(wrap(text, f, size, limit)).toEqual(reference(text, f, size, limit));
    }
  });

  it.each([
    ['an empty text', '', ['']],
    ['an empty line between two', 'a\n\nb', ['a', '', 'b']],
    ['a carriage return alone', 'a\rb', ['a', 'b']],
    ['white space runs', '  a \t  b  ', ['a b']],
  ])('keeps %s', (_name, text, expected) => {
    expect(wrap(text, font, 11, 500)).toEqual(expected);
  });

  it('breaks a word wider than the width into pieces that fit', () => {
    const lines = wrap(`x ${'w'.repeat(300)} y`, font, 11, 500);
    expect(lines.join('').replace(/ /g, '')).toBe(`x${'w'.repeat(300)}y`);
    for (const line of lines) expect(width(line)).toBeLessThanOrEqual(500);
  });

  it('keeps the indentation of code lines and drops it on continued lines', () => {
    expect(wrap('    return  1', code, 8, 484, true)).toEqual(['    return  1']);
    const long = wrap(`  call(${'arg, '.repeat(40)})`, code, 8, 484, true);
    expect(long[0].startsWith('  call(')).toBe(true);
    expect(long[1].startsWith('arg,')).toBe(true);
  });
});

describe('is_complete_pdf', () => {
  const bytes = (text: string) => new TextEncoder().encode(text);
  it.each([
    ['a whole file', `%PDF-1.7\n${'x'.repeat(100)}\n%%EOF\n`, true],
    ['a file cut before its end mark', `%PDF-1.7\n${'x'.repeat(100)}`, false],
    ['an end mark too far from the end', `%PDF-1.7\n%%EOF${'x'.repeat(60)}`, false],
    ['a file without its header', `PDF-1.7 ${'x'.repeat(20)}%%EOF`, false],
    ['a file shorter than 16 bytes', '%PDF-%%EOF', false],
  ])('judges %s', (_name, text, whole) => {
    expect(is_complete_pdf(bytes(text))).toBe(whole);
  });
});

describe('xml_text', () => {
  it.each([
    ['C0 controls but tab, line feed and carriage return', 'a\u0000b\bc\fd\te\nf\rg\u001fh', 'abcd\te\nf\rgh'],
    ['unpaired surrogates', 'a\uD800b\uDC00c', 'abc'],
    ['paired surrogates', 'a😀b', 'a😀b'],
    ['the two non-characters', 'a\uFFFEb\uFFFF', 'ab'],
    ['markup characters, left for the writer to escape', '& < > " \'', '& < > " \''],
  ])('leaves out %s', (_name, text, expected) => {
    expect(xml_text(text)).toBe(expected);
  });
});
