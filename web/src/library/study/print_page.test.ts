import { describe, expect, it } from 'vitest';
import { print_html } from './print_page';
import { bullets, doc, heading, item, numbered, para, sample_essay, text } from './testing/essay';

const body = (html: string): string => html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>')).trim();

describe('the print page', () => {
  it.each([
    ['runs wrap code, strong, em, u and the drafted span, innermost first', doc(para(text('a<b', 'code', 'bold', 'italic', 'underline', 'aiDraft'))), '<p><span class="ai"><u><em><strong><code>a&lt;b</code></strong></em></u></span></p>\n<p class="note">Written with Tessellon. 1 of 1 words (100%) were drafted by an AI tutor and are marked in the text.</p>'],
    ['nested bullets are d1 and d2 with a bullet sign', doc(bullets(item(para(text('o')), bullets(item(para(text('i'))))))), '<p class="li d1">• o</p>\n<p class="li d2">• i</p>'],
    ['ordered items carry no number', doc(numbered(item(para(text('one'))))), '<p class="li d1">one</p>'],
    ['depths past 3 print as d3', doc(bullets(item(bullets(item(bullets(item(bullets(item(para(text('deep'))))))))))), '<p class="li d3">• deep</p>'],
    ['code, pictures and headings are text', doc(heading(2, '<h>'), { type: 'codeBlock', content: [text('</pre><script>x()</script>')] }, { type: 'image', attrs: { src: 'x', alt: '<img onerror=x>' } }), '<h2>&lt;h&gt;</h2>\n<pre>&lt;/pre&gt;&lt;script&gt;x()&lt;/script&gt;</pre>\n<p class="fig">[Image: &lt;img onerror=x&gt;]</p>'],
    ['an empty paragraph is left out', doc(para(text('a')), para(), para(text('b'))), '<p>a</p>\n<p>b</p>'],
  ])('%s', (_name, input, expected) => {
    expect(body(print_html(input))).toBe(expected);
  });

  it('titles the page with the escaped document title', () => {
    const html = print_html(doc(heading(1, 'A </title><script>x()</script> & b')));
    expect(html).toContain('<title>A &lt;/title&gt;&lt;script&gt;x()&lt;/script&gt; &amp; b</title>');
    expect(html.startsWith('<!doctype html>')).toBe(true);
    expect(html).toContain('<meta charset="utf-8">');
  });

  it('ends with the notice when the tutor drafted words, and has none otherwise', () => {
    expect(body(print_html(sample_essay())).split('\n').at(-1)).toBe(
      '<p class="note">Written with Tessellon. 120 of 480 words (25%) were drafted by an AI tutor and are marked in the text.</p>',
    );
    expect(print_html(doc(para(text('mine'))))).not.toContain('class="note"');
  });

  it('prints header rows with th cells', () => {
    expect(body(print_html(sample_essay()))).toContain('<table><tr><th>Moon</th><th>Sun</th></tr><tr><td>pulls</td><td>also pulls</td></tr></table>');
  });
});
