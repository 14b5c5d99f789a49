// The study document as a print-ready page, and printing it from a hidden frame, from whose
// print dialog the learner can also save a PDF.
import type { StudyNode } from './document';
import { block_plain_text, export_blocks, type ExportRun, type StudyExportBlock } from './export_blocks';
import { drafting_notice } from './export_names';
import { document_title } from './formats';

export const NO_PRINT_VIEW = 'This system could not open a print view.';
const PRINT_DELAY_MS = 60;
const FRAME_LIFETIME_MS = 60_000;

const PRINT_STYLE = `@page { margin: 2.2cm; }
body { font: 12pt/1.6 Georgia, "Times New Roman", serif; color: #111; margin: 0; }
h1 { font-size: 20pt; } h2 { font-size: 16pt; } h3 { font-size: 13pt; }
p { margin: 0 0 0.7em; }
p.li { margin: 0 0 0.3em; }
p.d2 { margin-left: 1.6em; } p.d3 { margin-left: 3.2em; }
blockquote { border-left: 2px solid #bbb; margin: 0 0 0.7em 0.5em; padding-left: 1em; color: #444; }
pre { background: #f4f4f4; font: 10pt/1.45 Consolas, monospace; padding: 0.6em 0.8em; white-space: pre-wrap; overflow-wrap: anywhere; }
table { border-collapse: collapse; width: 100%; font-size: 11pt; margin: 0 0 0.7em; }
th, td { border: 1px solid #999; padding: 0.25em 0.4em; text-align: left; vertical-align: top; }
th { background: #eee; }
p.fig { text-align: center; font-style: italic; color: #555; }
span.ai { background: #e8f1f5; box-shadow: inset 0 -1px 0 #7fa8b8; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
p.note { font-size: 9.5pt; font-style: italic; color: #555; border-top: 1px solid #ccc; padding-top: 0.5em; margin-top: 2em; }`;

/** Text as HTML text: nothing in a document becomes markup on the print page. */
function escaped(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function run_html(run: ExportRun): string {
  let html = escaped(run.text);
  if (run.code) html = `<code>${html}</code>`;
  if (run.bold) html = `<strong>${html}</strong>`;
  if (run.italic) html = `<em>${html}</em>`;
  if (run.underline) html = `<u>${html}</u>`;
  if (run.ai) html = `<span class="ai">${html}</span>`;
  return html;
}

const runs_html = (runs: readonly ExportRun[]): string => runs.map(run_html).join('');

function block_html(block: StudyExportBlock): string {
  switch (block.type) {
    case 'heading':
      return `<h${block.level}>${runs_html(block.runs)}</h${block.level}>`;
    case 'list-item':
      return `<p class="li d${Math.min(block.depth, 3)}">${block.ordered ? '' : '• '}${runs_html(block.runs)}</p>`;
    case 'quote':
      return `<blockquote>${runs_html(block.runs)}</blockquote>`;
    case 'code':
      return `<pre>${escaped(block.text)}</pre>`;
    case 'rule':
      return '<hr>';
    case 'image':
      return `<p class="fig">${escaped(block_plain_text(block))}</p>`;
    case 'table': {
      const rows = block.rows.map((row) => {
        const cell = row.header ? 'th' : 'td';
        return `<tr>${row.cells.map((runs) => `<${cell}>${runs_html(runs)}</${cell}>`).join('')}</tr>`;
      });
      return `<table>${rows.join('')}</table>`;
    }
    case 'paragraph':
      return `<p>${runs_html(block.runs)}</p>`;
  }
}

/** The print page of a study document: a whole HTML page in UTF-8. */
export function print_html(doc: StudyNode): string {
  const notice = drafting_notice(doc);
  const body = export_blocks(doc).map(block_html);
  if (notice !== null) body.push(`<p class="note">${escaped(notice)}</p>`);
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>${escaped(document_title(doc))}</title>
<style>${PRINT_STYLE}</style></head>
<body>
${body.join('\n')}
</body></html>`;
}

/** Opens the print dialog on the document's print page, from a hidden frame of this page. */
export async function print_document(doc: StudyNode): Promise<void> {
  const frame = document.createElement('iframe');
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  frame.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0;';
  document.body.append(frame);
  const view = frame.contentWindow;
  if (!view) {
    frame.remove();
    throw new Error(NO_PRINT_VIEW);
  }
  view.document.open();
  view.document.write(print_html(doc));
  view.document.close();
  await new Promise((resolve) => setTimeout(resolve, PRINT_DELAY_MS));
  view.focus();
  view.print();
  setTimeout(() => frame.remove(), FRAME_LIFETIME_MS);
}
