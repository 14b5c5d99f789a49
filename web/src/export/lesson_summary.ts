// A document as short plain text for the small local model's prompts.

import type { ExportBlock, LessonExportDocument } from './document';

const SUMMARY_LIMIT = 6000;

function block_text(block: ExportBlock): string {
  switch (block.type) {
    case 'paragraph':
    case 'heading':
    case 'quote':
      return block.text;
    case 'list':
      return block.items.join('; ');
    case 'image':
      return block.caption;
    default:
      return '';
  }
}

export function lesson_summary_text(document: LessonExportDocument): string {
  const body = document.sections
    .map((s) => `${s.title}: ${s.blocks.map(block_text).filter(Boolean).join(' ')}`)
    .join('\n')
    .slice(0, SUMMARY_LIMIT);
  return `Title: ${document.title}\n${document.subtitle ?? ''}\n${body}`;
}
