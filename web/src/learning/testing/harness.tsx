// A page for the browser tests and the rendering benchmark: the real lesson view with
// the real style sheet, driven from the test through `window.lessonHarness`. It is
// built on its own (tests/browser/lib/lesson_harness.mjs) and is no part of the program.

import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { apply_theme, type ThemeId } from '../../app/theme';
import '../../styles/index.css';
import LessonContent, { renderMermaidForPrint, type LessonContentProps } from '../LessonContent';
import { load_markdown_renderer } from '../markdown_block';

type HarnessProps = Partial<Omit<LessonContentProps, 'omitPictures'>> & { omitPictures?: string[] };

const root = createRoot(document.getElementById('root')!);
let props: LessonContentProps = { content: '', theme: 'light', className: 'lesson-body' };

function draw(next: HarnessProps): void {
  const { omitPictures, ...rest } = next;
  props = { ...props, ...rest, ...(omitPictures ? { omitPictures: new Set(omitPictures) } : {}) };
  flushSync(() => root.render(<LessonContent {...props} />));
}

apply_theme('light');

const harness = {
  render: draw,
  setTheme(theme: ThemeId): void {
    apply_theme(theme);
    draw({ theme });
  },
  /** The floor of the benchmark: the same text as plain paragraphs. */
  plain(text: string): void {
    flushSync(() =>
      root.render(
        <div className="lesson-body">
          {text.split(/\n\s*\n/).map((paragraph, i) => (
            <p key={i}>{paragraph}</p>
          ))}
        </div>,
      ),
    );
  },
  loadMarkdown: () => load_markdown_renderer().then(() => true),
  renderMermaidForPrint,
};

Object.assign(window, { lessonHarness: harness });
