// A page for the browser tests and the rendering benchmark: the real lesson view with
// the real style sheet, driven from the test through `window.lessonHarness`. It is
// built on its own (tests/browser/lib/lesson_harness.mjs) and is no part of the program.

import { useRef } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { apply_theme, type ThemeId } from '../../app/theme';
import '../../styles/index.css';
import LessonContent, { renderMermaidForPrint, type LessonContentProps } from '../LessonContent';
import { load_markdown_renderer } from '../markdown_block';
import { FindBar } from '../FindBar';
import { SearchPalette } from '../SearchPalette';
import type { Course, GeneralChat } from '../../model/workspace';

type HarnessProps = Partial<Omit<LessonContentProps, 'omitPictures'>> & { omitPictures?: string[] };

const root = createRoot(document.getElementById('root')!);
let props: LessonContentProps = { content: '', theme: 'light', className: 'lesson-body' };

let with_find = false;

/** The lesson under a find bar that searches it again as it grows, as the learning window has it. */
function FindStage({ lesson }: { lesson: LessonContentProps }) {
  const stage = useRef<HTMLDivElement | null>(null);
  const draft = useRef<HTMLElement | null>(null);
  return (
    <div ref={stage} className="main-stage">
      <FindBar rootRef={stage} draftRef={draft} draft="" contentKey={String(lesson.content.length)} />
      <LessonContent {...lesson} />
    </div>
  );
}

function draw(next: HarnessProps): void {
  const { omitPictures, ...rest } = next;
  props = { ...props, ...rest, ...(omitPictures ? { omitPictures: new Set(omitPictures) } : {}) };
  flushSync(() => root.render(with_find ? <FindStage lesson={props} /> : <LessonContent {...props} />));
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
  /** Later renders put the lesson under a find bar (opened with Ctrl+F as the learner does). */
  withFind(): void {
    with_find = true;
  },
  /** The search palette over a library, for the search benchmark. */
  palette(courses: Course[], chats: GeneralChat[]): void {
    const none = (): void => {};
    flushSync(() =>
      root.render(<SearchPalette mode="search" bindings={{}} courses={courses} chats={chats} onRun={none} onOpenHit={none} onClose={none} />),
    );
  },
  renderMermaidForPrint,
};

Object.assign(window, { lessonHarness: harness });
