// The feedback card of a graded piece of work: the tutor writes it as a fenced "grade" block
// of JSON inside its answer.

import { is_plain_object } from '../model/settings_store';
import { AiCautionNote } from './ai_caution';

export interface Grade {
  verdict: string;
  reasoning: string;
  strengths: string[];
  issues: string[];
  suggestedFixes?: string;
}

const GRADE_FENCE = /^[ \t]*```[ \t]*([^\s`]*)[^\n]*\n([\s\S]*?)^[ \t]*```/gm;

const texts = (value: unknown): string[] =>
  Array.isArray(value)
    ? value.filter((v): v is string => typeof v === 'string' && v.trim() !== '').map((v) => v.trim())
    : [];

const trimmed = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

/** The first closed block whose info word is "grade"; none unless it holds a verdict and reasoning. */
export function parse_grade_block(text: string): Grade | null {
  for (const match of text.matchAll(GRADE_FENCE)) {
    if (match[1].toLowerCase() !== 'grade') continue;
    let parsed: unknown;
    try {
      parsed = JSON.parse(match[2].trim());
    } catch {
      return null;
    }
    if (!is_plain_object(parsed)) return null;
    const verdict = trimmed(parsed.verdict);
    const reasoning = trimmed(parsed.reasoning);
    if (!verdict || !reasoning) return null;
    const grade: Grade = { verdict, reasoning, strengths: texts(parsed.strengths), issues: texts(parsed.issues) };
    const fixes = trimmed(parsed.suggestedFixes);
    if (fixes) grade.suggestedFixes = fixes;
    return grade;
  }
  return null;
}

export function GradeCard({ grade }: { grade: Grade }) {
  return (
    <section className="grade-card" aria-label="Grade">
      <p className="grade-card-verdict">{grade.verdict}</p>
      <h4 className="grade-card-heading">Why</h4>
      <p className="grade-card-text">{grade.reasoning}</p>
      {grade.strengths.length > 0 && (
        <>
          <h4 className="grade-card-heading">What's working</h4>
          <ul className="grade-card-list">
            {grade.strengths.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ul>
        </>
      )}
      {grade.issues.length > 0 && (
        <>
          <h4 className="grade-card-heading">Issues</h4>
          <ul className="grade-card-list">
            {grade.issues.map((s, i) => (
              <li key={i}>{s}</li>
            ))}
          </ul>
        </>
      )}
      {grade.suggestedFixes && (
        <>
          <h4 className="grade-card-heading">Suggested fixes</h4>
          <p className="grade-card-text">{grade.suggestedFixes}</p>
        </>
      )}
      <AiCautionNote className="grade-card-caution">
        This is a model's opinion, not a mark. It can miss real mistakes and invent ones that are not there — take it as a
        second reader, not as a grade.
      </AiCautionNote>
    </section>
  );
}
