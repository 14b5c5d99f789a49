import { describe, expect, it } from 'vitest';
import { decode_html_entities, html_to_text, parse_html_attributes, parse_html_tree } from './html_text';

describe('html_to_text', () => {
  const F = '```';
  it.each([
    [
      'a paragraph with an entity, then a list with a nested list',
      '<p>Salt &amp; pepper</p><ul><li>Main<ul><li>Inner</li></ul></li></ul>',
      'Salt & pepper\n\n- Main\n   - Inner',
    ],
    // The first row is the header even when it holds td cells; a pipe in a cell is escaped.
    ['a table without th cells', '<table><tr><td>a|b</td><td>c</td></tr><tr><td>1</td></tr></table>', '| a\\|b | c |\n| --- | --- |\n| 1 |  |'],
    ['rows inside thead and tbody', '<table><thead><tr><th>H</th></tr></thead><tbody><tr><td>v</td></tr></tbody></table>', '| H |\n| --- |\n| v |'],
    ['a table without rows', '<table><caption>x</caption></table>', ''],
    ['headings of each level', '<h1>One</h1><h3>Three <b>bold</b></h3>', '# One\n\n### Three **bold**'],
    ['an ordered list from its start', '<ol start="4"><li>four</li><li>five</li></ol>', '4. four\n5. five'],
    ['a start that is not a number', '<ol start="x"><li>a</li></ol>', '1. a'],
    ['emphasis, code, a picture and a link', '<p><em>so</em> <code>x</code> <img alt="cat"> <a href="/y">here</a></p>', '*so* `x` (cat) here'],
    ['empty emphasis', '<p>a<strong> </strong>b</p>', 'ab'],
    ['a line break', '<p>one<br>two</p>', 'one\ntwo'],
    ['a quote of two paragraphs', '<blockquote><p>a</p><p>b</p></blockquote>', '> a\n> \n> b'],
    ['code kept as written', '<pre>\n  if (a &lt; b)\n    go()\n</pre>', `${F}\n  if (a < b)\n    go()\n${F}`],
    ['a rule between paragraphs', '<p>a</p><hr><p>b</p>', 'a\n\n---\n\nb'],
    ['a block inside a paragraph reads inline', '<p>a<div>b\nc</div>d</p>', 'a b c d'],
    ['loose text around blocks', 'lead <p>mid</p> tail', 'lead\n\nmid\n\ntail'],
    ['comments go', '<!-- hidden <p>no</p> --><p>1 &lt; 2</p>', '1 < 2'],
    ['a closing tag without an opener is ignored', '<p>a</span>b</p>', 'ab'],
    ['a closing tag closes what is inside it', '<div><p>a<b>b</div><p>c</p>', 'a**b**\n\nc'],
    ['a doctype is text', '<!DOCTYPE html><p>x</p>', '<!DOCTYPE html>\n\nx'],
    ['white space runs collapse', '<p>  a \n\t b  </p>', 'a b'],
    // Paragraphs, list items, cells and rows left open end where the next one of their kind starts.
    ['paragraphs left open', '<p>one<b>bold<p>two', 'one**bold**\n\ntwo'],
    ['list items left open, a nested list kept', '<ul><li>a<ul><li>in</ul><li>b<p>c</ul>', '- a\n   - in\n- b c'],
    ['cells and rows left open', '<table><tr><th>a<td>b<tr><td>c</table>', '| a | b |\n| --- | --- |\n| c |  |'],
    ['a paragraph inside a quote inside a paragraph stays', '<p>a<blockquote><p>b</blockquote>c</p>', 'a b c'],
  ])('%s', (_name, html, text) => {
    expect(html_to_text(html)).toBe(text);
  });
});

describe('pages the converter must survive', () => {
  const lines = (count: number, line: string, gap: string) => Array.from({ length: count }, () => line).join(gap);
  it.each([
    ['8,000 paragraphs never closed', '<p>Some <i>text</i>. '.repeat(8000), lines(8000, 'Some *text*.', '\n\n')],
    ['8,000 list items never closed', `<ul>${'<li>item'.repeat(8000)}</ul>`, lines(8000, '- item', '\n')],
    // Past the depth limit the content joins the deepest element, so nothing is lost.
    ['20,000 divs never closed', '<div>x'.repeat(20_000), lines(20_000, 'x', '\n\n')],
    ['20,000 spans never closed', '<span>x'.repeat(20_000), 'x'.repeat(20_000)],
  ])('%s: converted whole, without running out of stack', (_name, html, text) => {
    expect(html_to_text(html)).toBe(text);
  });
});

describe('the parts of the converter', () => {
  it.each([
    ['&#x41;&#66;', 'AB'], // hexadecimal and decimal references
    ['&unknown; &#0; &#x110000;', '&unknown; &#0; &#x110000;'], // kept as written
    ['&AMP;&Lt;&nbsp;&hellip;', '&< …'], // named references in any case
    ['&constructor;', '&constructor;'], // not a table entry, even as an object property
  ])('decodes %s', (text, expected) => {
    expect(decode_html_entities(text)).toBe(expected);
  });

  it('reads attributes quoted, unquoted and bare; a later repeat wins', () => {
    const attrs = parse_html_attributes(` HREF="a&amp;b" alt='x y' width=3 hidden data-x="1" data-x="2" __proto__="p"`);
    expect(Object.entries(attrs)).toEqual([['href', 'a&b'], ['alt', 'x y'], ['width', '3'], ['hidden', ''], ['data-x', '2'], ['__proto__', 'p']]);
  });

  it('builds the tree: void and self-closing tags take no children', () => {
    expect(parse_html_tree('<P>a<br>b<img src="x"/>c</p>')).toEqual([
      { tag: 'p', attrs: {}, children: [{ text: 'a' }, { tag: 'br', attrs: {}, children: [] }, { text: 'b' }, { tag: 'img', attrs: { src: 'x' }, children: [] }, { text: 'c' }] },
    ]);
  });
});
