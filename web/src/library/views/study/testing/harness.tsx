// A page for the study editor's benchmark: the study window's editor, saving through a stand-in
// desktop shell, and a bare TipTap editor, each on a document of a given number of words,
// driven from the benchmark through `window.studyEditorHarness`. Built on its own
// (bench/study_window/study_keys.mjs); no part of the program.
import { EditorContent, useEditor } from '@tiptap/react';
import StarterKit from '@tiptap/starter-kit';
import type { ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import type { StudyNode } from '../../../study/document';
import { default_sidecar } from '../../../study/document';
import { StudyEditor } from '../StudyEditor';
import '../../../../styles/index.css';

Object.defineProperty(window, '__TESSELLON__', {
  value: Object.freeze({
    windowLabel: 'tessellon-study',
    invoke: (cmd: string) => Promise.resolve(cmd === 'write_study_file' ? Date.now() : null),
    on: () => () => {},
  }),
});

const WORDS = ['the', 'tide', 'rises', 'because', 'moon', 'pulls', 'water', 'across', 'Earth', 'and', 'gravity', 'weakens'];

/** A document of `words` words in paragraphs of 100, every tenth paragraph under a heading. */
function essay(words: number): StudyNode {
  const content: StudyNode[] = [];
  for (let p = 0; p * 100 < words; p += 1) {
    if (p % 10 === 0) content.push({ type: 'heading', attrs: { level: 2 }, content: [{ type: 'text', text: `Part ${p / 10 + 1}` }] });
    const n = Math.min(100, words - p * 100);
    const text = Array.from({ length: n }, (_, i) => WORDS[(p * 7 + i) % WORDS.length]).join(' ');
    content.push({ type: 'paragraph', content: [{ type: 'text', text }] });
  }
  return { type: 'doc', content };
}

function Bare({ doc }: { doc: StudyNode }) {
  const editor = useEditor({ extensions: [StarterKit], content: doc, immediatelyRender: true, editorProps: { attributes: { class: 'study-prose' } } });
  return <EditorContent editor={editor} />;
}

let root: Root | null = null;

function mount(node: ReactNode): Promise<void> {
  root?.unmount();
  root = createRoot(document.getElementById('root')!);
  root.render(node);
  return new Promise((ready) => {
    const check = (): void => (document.querySelector('.study-prose') ? ready() : void setTimeout(check, 20));
    check();
  });
}

const harness = {
  study: (words: number) =>
    mount(
      <div className="study-window">
        <StudyEditor document={{ id: 'Bench.tesdoc', title: 'Bench', doc: essay(words), sidecar: default_sidecar(), readable: true }} on_dirty={() => {}} />
      </div>,
    ),
  bare: (words: number) => mount(<Bare doc={essay(words)} />),
  /** Puts the caret at the end of the middle paragraph and starts timing keys: keydown to the frame after it. */
  arm: (): void => {
    const prose = document.querySelector('.study-prose') as HTMLElement;
    const blocks = prose.querySelectorAll('p');
    const middle = blocks[Math.floor(blocks.length / 2)];
    const range = document.createRange();
    range.selectNodeContents(middle);
    range.collapse(false);
    prose.focus();
    const selection = window.getSelection()!;
    selection.removeAllRanges();
    selection.addRange(range);
    const times: number[] = [];
    Object.assign(window, { __keyTimes: times });
    prose.addEventListener(
      'keydown',
      (event) => {
        const start = event.timeStamp;
        // The frame that follows the key paints its effect; the message after it runs once it has.
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => times.push(performance.now() - start);
          channel.port2.postMessage(0);
        });
      },
      true,
    );
  },
  times: (): number[] => (window as unknown as { __keyTimes: number[] }).__keyTimes,
};

Object.assign(window, { studyEditorHarness: harness });
