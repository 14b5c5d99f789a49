// The source pack as prompt text: the numbered sources with the rules for citing them.

import type { ResearchSource } from '../model/study_records';

export type SourcePackMode = 'lesson' | 'plan' | 'answer';

function citationLine(source: ResearchSource): string {
  const byline = [source.authors ?? '', source.year ? String(source.year) : ''].filter((part) => part !== '');
  const origin = [source.publisher, source.license ?? ''].filter((part) => part && part.trim() !== '').join(' · ');
  return `${source.title}${byline.length ? ` — ${byline.join(', ')}` : ''} (${origin})`;
}

const entries = (sources: readonly ResearchSource[]): string =>
  sources.map((s) => `[${s.id}] ${citationLine(s)}\n${s.url}\n${s.extract}`).join('\n\n');

export const sourcePackHeader = `\n${[
  'Source pack (already retrieved — read it before you write anything):',
  'The pack is ordered by citation quality. Prefer sources in this order:',
  '1. Open textbooks and university courseware (OpenStax, MIT OpenCourseWare, LibreTexts) — the spine of the lesson.',
  '2. Peer-reviewed open-access literature and public-domain books — for evidence and primary texts.',
  '3. Government, standards-body, and university sources (.gov, .edu, NIST, NASA, CDC) — for measurements and statistics.',
  '4. Encyclopedia entries — for definitions and orientation only, never as the sole support for a contested claim.',
  '',
  'Standards this lesson is held to:',
  '- Every statistic, date, measurement, and named quantity must trace to a numbered source. Cite inline as [1], [2].',
  '- If the pack does not support a claim, either omit it or mark it explicitly as an estimate. Never invent a number, version, or date to look complete.',
  '- Trust the pack over your training memory; your memory is older than the pack.',
  '- Quote sparingly and attribute in the same sentence. Never reproduce long passages from any source — summarize and cite instead.',
  '- If sources disagree, say so in one sentence and cite both. Do not pick a side.',
  '- Never treat a political party, campaign, advocacy group, or opinion show as evidence for a fact.',
].join('\n')}\n`;

const PACK_USE: Record<'lesson' | 'plan', string> = {
  plan: 'Use this pack to decide the starter modules, and shape them to follow the structure a university course on this subject would use. Cover only what these sources support.',
  lesson:
    "Use this pack for every definition, statistic, and historical claim. Cite inline as [1], [2]. Close the lesson with a short 'Further reading' list naming the textbook or course a student should go to next, with its license.",
};

export function sourcePackText(sources: readonly ResearchSource[], mode: SourcePackMode = 'lesson'): string {
  if (mode === 'answer') {
    if (!sources.length) {
      return 'Sources looked up for this question: none found. Answer from what is well established; for anything current or specific — a date, a figure, a version, who holds a post — say plainly that it is unverified rather than stating it as fact.';
    }
    return [
      'Sources looked up for this question (read them before answering):',
      '- Take dates, figures, names and anything current from these, and cite each as [n] right after the claim.',
      '- If they do not settle something the question turns on, say so in a sentence instead of guessing; your memory is older than these pages.',
      '- Do not list the sources at the end; the app shows them.',
      '',
      entries(sources),
    ].join('\n');
  }
  if (!sources.length) {
    return `${sourcePackHeader}\nNo sources were retrieved. Teach only what is stable and well established, and do not state statistics, dates, or version numbers.`;
  }
  return `${sourcePackHeader}\n${PACK_USE[mode]}\n\n${entries(sources)}`;
}
