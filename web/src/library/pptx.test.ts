import { describe, expect, it } from 'vitest';
import { pptx_text_of, slide_xml_text } from './pptx';

describe('the text of a slide part', () => {
  it.each([
    ['runs of one paragraph join; each paragraph is a line', '<a:p><a:r><a:t>Why </a:t></a:r><a:r><a:t>tides</a:t></a:r></a:p><a:p><a:r><a:t>Gravity</a:t></a:r></a:p>', 'Why tides\nGravity'],
    ['empty paragraphs make no lines', '<a:p><a:endParaRPr/></a:p><a:p><a:r><a:t xml:space="preserve">  x  </a:t></a:r></a:p>', 'x'],
    // A notes page names its slide's number in a field; that is not text of the notes.
    ['fields are not runs', '<a:p><a:fld id="1" type="slidenum"><a:t>3</a:t></a:fld></a:p><a:p><a:r><a:t>Note</a:t></a:r></a:p>', 'Note'],
    ['references are decoded once', '<a:p><a:r><a:t>a &amp;lt; b &#x41;</a:t></a:r></a:p>', 'a &lt; b A'],
  ])('%s', (_name, xml, text) => {
    expect(slide_xml_text(xml)).toBe(text);
  });

  it('the deck text names every slide, with a placeholder and the notes', () => {
    expect(pptx_text_of([{ number: 1, text: '', notes: 'Say hi' }, { number: 2, text: 'B', notes: '' }])).toBe(
      '## Slide 1\n(no text on this slide)\nNOTES: Say hi\n\n## Slide 2\nB',
    );
  });
});
