// The text of a PowerPoint deck, slide by slide with its speaker notes, read straight from the
// package's slide parts. XML's five named references are among the HTML ones decoded here.

import { decode_html_entities } from '../text/html_text';
import { open_bounded_zip } from './zip_limit';

export interface PptxSlide {
  number: number;
  text: string;
  notes: string;
}

export interface PptxText {
  slides: PptxSlide[];
  text: string;
}

/**
 * One line per paragraph that holds text, made of its text runs. Fields (the slide number,
 * the date) are not runs: a notes page carries its slide's number in one.
 */
export function slide_xml_text(xml: string): string {
  const lines: string[] = [];
  for (const [, body] of xml.matchAll(/<a:p\b[^>]*>([\s\S]*?)<\/a:p>/g)) {
    const runs = body!.replace(/<a:fld\b[\s\S]*?<\/a:fld>/g, '');
    let line = '';
    for (const [, run] of runs.matchAll(/<a:r\b[^>]*>([\s\S]*?)<\/a:r>/g))
      for (const [, t] of run!.matchAll(/<a:t(?:\s[^>]*)?>([^<]*)<\/a:t>/g)) line += decode_html_entities(t!);
    if (line.trim()) lines.push(line.trim());
  }
  return lines.join('\n');
}

export function pptx_text_of(slides: readonly PptxSlide[]): string {
  return slides
    .map((s) => `## Slide ${s.number}\n${s.text || '(no text on this slide)'}${s.notes ? `\nNOTES: ${s.notes}` : ''}`)
    .join('\n\n');
}

export async function extractPptx(bytes: Uint8Array): Promise<PptxText> {
  const zip = await open_bounded_zip(bytes);
  const slides: PptxSlide[] = [];
  for (const name of Object.keys(zip.files)) {
    const m = /^ppt\/slides\/slide(\d+)\.xml$/.exec(name);
    if (!m) continue;
    const number = Number(m[1]);
    const notes_file = zip.file(`ppt/notesSlides/notesSlide${number}.xml`);
    slides.push({
      number,
      text: slide_xml_text(await zip.file(name)!.async('string')),
      notes: notes_file ? slide_xml_text(await notes_file.async('string')) : '',
    });
  }
  slides.sort((a, b) => a.number - b.number);
  return { slides, text: pptx_text_of(slides) };
}
