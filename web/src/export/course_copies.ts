// The two fallback copies of a course that need no document library: Markdown and JSON.

import type { Course } from '../model/workspace';
import { strip_study_block } from '../text/study_block';

export const MARKDOWN_MIME = 'text/markdown;charset=utf-8';
export const JSON_MIME = 'application/json;charset=utf-8';
export const MARKDOWN_HELP_LABEL = 'Need help opening .md files?';
export const MARKDOWN_HELP_TEXT =
  'Notepad or VS Code: raw text. Obsidian or Notion: rendered layout. A browser Markdown extension also works.';

export function course_markdown(course: Course): string {
  const lines = [`# ${course.topic.trim() || 'Untitled topic'}`, ''];
  if (course.modules.length === 0) {
    lines.push('_No modules saved yet._', '');
  } else {
    for (const module of [...course.modules].sort((a, b) => a.number - b.number)) {
      const n = module.number;
      const lesson = strip_study_block(module.messages.find((m) => m.role === 'assistant')?.content ?? '');
      lines.push(`## Module ${n}: ${module.title.trim() || `Module ${n}`}`, '', lesson || '_No lesson text yet._', '');
      const quiz = course.plan?.modules.find((m) => m.moduleId === n)?.checkpointQuiz ?? [];
      if (quiz.length === 0) continue;
      lines.push('### Checkpoint', '');
      quiz.forEach((q, k) => {
        lines.push(`${k + 1}. ${q.question}`);
        q.options.forEach((option, i) => lines.push(`   - ${option}${i === q.correctIndex ? ' (correct)' : ''}`));
        lines.push('');
      });
    }
  }
  return `${lines.join('\n').replace(/\n{3,}/g, '\n\n').trim()}\n`;
}

export function course_json(course: Course): string {
  return `${JSON.stringify(course, null, 2)}\n`;
}
